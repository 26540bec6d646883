// Password change and the password reset by mailed token (tokens: models/user_email_confirm.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

struct PasswordReset : db::Record {
  std::string Token;
  std::string NewPassword;
  TARVOLO_RECORD()
};

// An empty address passes its rule (and then finds no account).
struct PasswordTokenRequest : db::Record {
  std::string Email;
  TARVOLO_RECORD()
};

// Sets the password of the user with u.ID. An empty password is ErrNoUsernamePassword.
web::ErrorPtr UpdateUserPassword(db::Executor& db, const User& u, std::string_view new_password);

// Stores a fresh reset token for the account with the address (ErrUserDoesNotExist when none,
// an empty address included) and, with mailer.enabled, mails it ("reset-password").
web::ErrorPtr RequestUserPasswordResetToken(db::Executor& db, const PasswordTokenRequest& r);

// ErrNoUsernamePassword for an empty new password, ErrInvalidPasswordResetToken for an empty,
// unknown or already used token; then sets the password and, with mailer.enabled, sends
// "password-changed". The active flag is not touched.
web::ErrorPtr UserPasswordReset(db::Executor& db, const PasswordReset& r);

}  // namespace tarvolo::models
