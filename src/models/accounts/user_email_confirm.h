// Address confirmation, and the digests under which the account tokens are stored.
//
// Confirmation and reset tokens are 400 random letters that only the mail carries; the row keeps
// their SHA-256 digest (TokenDigest), and a submitted token is looked up by its digest. Using a
// token is one conditional UPDATE, so each works exactly once even under racing requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

inline constexpr size_t kAccountTokenLength = 400;

struct EmailConfirm : db::Record {
  std::string Token;
  TARVOLO_RECORD()
};

// The 64 lower-case hex digits of SHA-256 over the token: what the `users` row stores.
std::string TokenDigest(std::string_view token);

// The data of the account mails: only what the templates show ("User.Username", "Token").
nlohmann::json AccountMailData(const User& u, const std::string& token = "");

// Activates the account holding the token; ErrInvalidEmailConfirmToken for an empty or unknown one.
web::ErrorPtr UserEmailConfirm(db::Executor& db, const EmailConfirm& c);

}  // namespace tarvolo::models
