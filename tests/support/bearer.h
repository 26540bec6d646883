// The headers of a call as a given user: a token signed with the test servers' secret, and the
// JSON content type when the call carries a body; or HTTP basic credentials. Header-only;
// programs that include it link tarvolo_http.
#pragma once

#include <ctime>
#include <string>

#include "http/base64.h"
#include "http/token.h"
#include "models/user.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace tarvolo::testing {

inline HttpHeaders BearerHeaders(const models::User& u, bool with_body) {
  const std::string token =
      routes::SignToken(routes::LoginClaims(u.Username, "", u.ID, std::time(nullptr)), kServerJWTSecret).value;
  HttpHeaders h{{"Authorization", "Bearer " + token}};
  if (with_body) h.emplace_back("Content-Type", "application/json");
  return h;
}

// The value of an "Authorization" header with basic credentials (standard Base64, padded).
inline std::string BasicAuthorization(const std::string& name, const std::string& password) {
  std::string b = routes::Base64URLEncode(name + ":" + password);
  for (char& c : b) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b.size() % 4 != 0) b += '=';
  return "Basic " + b;
}

}  // namespace tarvolo::testing
