// Bearer tokens: HS256-signed JSON Web Tokens in compact form, and the token step.
//
// Signing writes the header {"alg":"HS256","typ":"JWT"} and the claims as given. Verifying
// pins the algorithm to HS256, compares the signature in constant time, then checks the claims:
// "exp" (when present) not passed, "iat"/"nbf" (when present) not in the future, "id" an integer
// number, "username" a text, "email"/"avatar" texts when present. Stateless and thread-safe;
// the key is the bytes of service.JWTSecret, read once when the step is made.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "http/router.h"
#include "web/web.h"

namespace tarvolo::routes {

inline constexpr int64_t kTokenLifetimeSeconds = 72 * 3600;
// The context key under which the token step stores the verified claims (a JSON object).
inline constexpr const char* kUserContextKey = "user";

// The claims of a login token in their order: "username", "email", "id", "exp" (now + 72 h) and
// "avatar" (lower-case hex MD5 of the email bytes).
nlohmann::ordered_json LoginClaims(std::string_view username, std::string_view email, int64_t id, int64_t now_unix);

web::Result<std::string> SignToken(const nlohmann::ordered_json& claims, std::string_view key);

// The verified claims, or an error whose text says why (for logs and tests only).
web::Result<nlohmann::json> VerifyToken(std::string_view token, std::string_view key, int64_t now_unix);

// Reads "Authorization: Bearer <token>". Refuses with 400 {"message":"missing or malformed jwt"}
// when the header is shorter than 8 characters or does not begin with "Bearer" (the character
// after the scheme is skipped whatever it is), and 401 {"message":"invalid or expired jwt"} when
// verification fails. On success the claims go into the context under "user".
Middleware TokenStep(std::string key);

}  // namespace tarvolo::routes
