/*
 * Turns a registration request into a stored account. CreateUser checks the name and then the
 * address through GetUser, hashes the password, and writes the account and its first namespace in
 * one transaction. The counters and the confirmation mail come after that transaction, so a failed
 * registration neither counts nor sends anything. A failed transaction leads back to the name
 * check, which tells a lost race from other failures.
 */
#include "models/accounts/user_register.h"

#include "config/config.h"
#include "mail/mail.h"
#include "metrics/metrics.h"
#include "models/access/objects.h"
#include "models/error.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_get.h"
#include "utils/random.h"

namespace tarvolo::models {

const db::Descriptor& APIUserPassword::Desc() {
  using db::F;
  using T = APIUserPassword;
  static const db::Descriptor d = db::MakeDescriptor<T>("APIUserPassword", "", {
      F("ID", &T::ID).Json("id").NoColumn(),
      F("Username", &T::Username).Json("username").NoColumn().Valid("length(3|250)"),
      F("Password", &T::Password).Json("password").NoColumn().Valid("length(8|250)"),
      F("Email", &T::Email).Json("email").NoColumn().Valid("email,length(0|250)"),
  });
  return d;
}

User APIUserPassword::APIFormat() const {
  User u;
  u.ID = ID;
  u.Username = Username;
  u.Password = Password;
  u.Email = Email;
  return u;
}

namespace {

// ErrUsernameExists when the name is taken; other read failures as they are.
web::ErrorPtr NameTaken(db::Executor& db, const User& u) {
  // Only the name is set, so the ID and address of u take no part in the lookup.
  User by_name;
  by_name.Username = u.Username;
  auto found = GetUser(db, by_name);
  if (found.ok()) return MakeErr<ErrUsernameExists>(u.ID, u.Username);
  // Not finding a user is the good outcome and becomes null. Any other error is passed on, so a
  // failed read is not taken for a free name.
  return IsErrUserDoesNotExist(found.err) ? nullptr : found.err;
}

}  // namespace

web::Result<User> CreateUser(db::Executor& db, User u) {
  if (u.Password.empty() || u.Username.empty()) return MakeErr<ErrNoUsernamePassword>();
  u.ID = 0;
  if (auto err = NameTaken(db, u)) return err;
  // The address is optional: an empty one skips this check.
  if (!u.Email.empty()) {
    User by_email;
    by_email.Email = u.Email;
    auto found = GetUser(db, by_email);
    if (found.ok()) return MakeErr<ErrUserEmailExists>(found.value.ID, found.value.Email);
    if (!IsErrUserDoesNotExist(found.err)) return found.err;
  }
  auto hash = HashPassword(u.Password);
  if (!hash.ok()) return hash.err;
  u.Password = hash.value;

  const bool mail_on = config::GetBool("mailer.enabled");
  std::string confirm_token;
  // Without mail no token could reach the user, so the account starts active.
  u.IsActive = !mail_on;
  if (mail_on) {
    // The plain token lives only in this local until the mail is sent; the row cannot give it
    // back.
    confirm_token = utils::MakeRandomString(kAccountTokenLength);
    u.EmailConfirmToken = TokenDigest(confirm_token);
  }
  // u comes from the caller, so a reset token it may carry is dropped before the insert.
  u.PasswordResetToken.clear();

  User stored;
  auto err = db.Transaction([&](db::Executor& tx) -> web::ErrorPtr {
    // Insert fills u.ID, which was 0 until here, and the read below depends on it. That read goes
    // through tx because the new row is not committed yet.
    if (auto insert = tx.Insert(u)) return insert;
    auto read = tx.GetByID(stored, u.ID);
    if (!read.ok()) return read.err;
    if (!read.value) return MakeErr<ErrUserDoesNotExist>(u.ID);
    return InsertNamespaceRow(tx, stored.ID, stored.Username, stored.Username + "'s namespace.");
  });
  if (err) {
    // A registration racing ours took the name between the check and the insert.
    if (auto taken = NameTaken(db, u)) return taken;
    return err;
  }
  metrics::UpdateCount(1, "usercount");
  metrics::UpdateCount(1, "namespacecount");
  if (mail_on) {
    // The address is taken from u because the account read back has an empty one.
    mail::SendMailWithTemplate(u.Email, u.Username + " + Tarvolo = <3", "confirm-email",
                               AccountMailData(stored, confirm_token));
  }
  return stored;
}

}  // namespace tarvolo::models
