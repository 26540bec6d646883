// Registration: a new account with its first namespace.
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

// The registration request ("id", "username", "password", "email") with its declared rules.
struct APIUserPassword : db::Record {
  int64_t ID = 0;
  std::string Username;
  std::string Password;  // plain text
  std::string Email;

  TARVOLO_RECORD()
  // The user of these four fields, the password still in plain text.
  User APIFormat() const;
};

// Refuses an empty name or password (ErrNoUsernamePassword), a taken name (ErrUsernameExists) or
// address (ErrUserEmailExists); stores the account with its password hashed (bcrypt, cost 14) and
// its first namespace, named after the user, in one transaction. With mailer.enabled the account
// stays inactive until confirmed and the mail "confirm-email" carries the token; the row keeps
// only the token's digest. The identifier of `u` is ignored: the database assigns it. Returns
// the account as stored, address empty.
web::Result<User> CreateUser(db::Executor& db, User u);

}  // namespace tarvolo::models
