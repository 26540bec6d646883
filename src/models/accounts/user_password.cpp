/*
 * Changes passwords, either directly for a known user ID or through a mailed reset token. A reset
 * request stores the digest of a fresh random token and mails the token itself; the reset digests
 * what it is given, finds the row, hashes the new password and then updates that row. Mail goes
 * out after the update has succeeded, and only when mailer.enabled is set.
 */
#include "models/accounts/user_password.h"

#include "config/config.h"
#include "db/value.h"
#include "mail/mail.h"
#include "models/error.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_get.h"
#include "utils/random.h"

namespace tarvolo::models {

const db::Descriptor& PasswordReset::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<PasswordReset>("PasswordReset", "", {
      F("Token", &PasswordReset::Token).Json("token").NoColumn(),
      F("NewPassword", &PasswordReset::NewPassword).Json("new_password").NoColumn(),
  });
  return d;
}

const db::Descriptor& PasswordTokenRequest::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<PasswordTokenRequest>("PasswordTokenRequest", "", {
      F("Email", &PasswordTokenRequest::Email).Json("email").NoColumn().Valid("email,length(0|250)"),
  });
  return d;
}

web::ErrorPtr UpdateUserPassword(db::Executor& db, const User& u, std::string_view new_password) {
  if (new_password.empty()) return MakeErr<ErrNoUsernamePassword>();
  // Reading first lets an unknown ID fail before the slow bcrypt hash is computed.
  auto user = GetUserByID(db, u.ID);
  if (!user.ok()) return user.err;
  auto hash = HashPassword(new_password);
  if (!hash.ok()) return hash.err;
  User changed;
  changed.Password = hash.value;
  // Only the named column is meant to be taken from `changed`, whose other fields are blank.
  auto n = db.Update(changed, db::Cond::Eq("id", user.value.ID), &User::Password);
  return n.err;
}

web::ErrorPtr RequestUserPasswordResetToken(db::Executor& db, const PasswordTokenRequest& r) {
  if (r.Email.empty()) return MakeErr<ErrUserDoesNotExist>(int64_t{0});
  User pattern;
  pattern.Email = r.Email;
  // GetUser would empty the address, which the mail below needs.
  auto user = GetUserWithEmail(db, pattern);
  if (!user.ok()) return user.err;
  const std::string token = utils::MakeRandomString(kAccountTokenLength);
  User changed;
  // The row holds one reset digest, so a new request overwrites the last one and the token mailed
  // earlier stops working.
  changed.PasswordResetToken = TokenDigest(token);
  auto n = db.Update(changed, db::Cond::Eq("id", user.value.ID), &User::PasswordResetToken);
  if (!n.ok()) return n.err;
  if (config::GetBool("mailer.enabled")) {
    mail::SendMailWithTemplate(user.value.Email, "Reset your password on Tarvolo", "reset-password",
                               AccountMailData(user.value, token));
  }
  return nullptr;
}

web::ErrorPtr UserPasswordReset(db::Executor& db, const PasswordReset& r) {
  if (r.NewPassword.empty()) return MakeErr<ErrNoUsernamePassword>();
  if (r.Token.empty()) return MakeErr<ErrInvalidPasswordResetToken>(std::string());
  // One condition serves both the read and the update, so both test the same digest.
  const db::Cond holds_token = db::Cond::Eq("password_reset_token", db::Secret(TokenDigest(r.Token)));
  User user;
  db::Query q;
  q.where = holds_token;
  q.hooks = false;  // the mail goes to the stored address
  auto found = db.Get(user, q);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrInvalidPasswordResetToken>(r.Token);
  auto hash = HashPassword(r.NewPassword);
  if (!hash.ok()) return hash.err;
  User changed;
  // PasswordResetToken stays empty in `changed`; naming it in the update clears the stored digest
  // together with the password change, which uses the token up.
  changed.Password = hash.value;
  // The token condition again: of two racing resets only one finds it still there.
  auto n = db.Update(changed, db::Cond::Eq("id", user.ID) && holds_token, &User::Password, &User::PasswordResetToken);
  if (!n.ok()) return n.err;
  // Zero rows means the digest was used or replaced while the hash was being computed, so this
  // password was not stored and no mail is sent.
  if (n.value == 0) return MakeErr<ErrInvalidPasswordResetToken>(r.Token);
  if (config::GetBool("mailer.enabled")) {
    mail::SendMailWithTemplate(user.Email, "Your password on Tarvolo was changed", "password-changed", AccountMailData(user));
  }
  return nullptr;
}

}  // namespace tarvolo::models
