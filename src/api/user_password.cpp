// POST "/user/password/token", POST "/user/password/reset" and POST "/user/password".
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_current.h"
#include "models/accounts/user_password.h"
#include "http/answer.h"
#include "api/account.h"
#include "handler/handler.h"
#include "handler/binder.h"

namespace tarvolo::routes::v1 {

namespace {
// Shared by the reset and the change, so both report success in the same words.
constexpr const char* kPasswordUpdated = "The password was updated successfully.";
}

// Refuses in a fixed order: an unreadable body gives 400, then input that breaks the validation
// rules, then whatever error the model returns. No logged-in caller is looked up.
web::ErrorPtr UserRequestResetPasswordToken(Request& req, db::Executor& db) {
  models::PasswordTokenRequest in;
  if (!handler::BindBody(in, req).ok()) return NewHTTPError(400, "No username provided.");
  // A null answer means the input passed, and only then is the database asked.
  if (auto refused = handler::ValidationAnswer(in)) return refused;
  if (auto err = models::RequestUserPasswordResetToken(db, in)) return handler::HandleHTTPError(err);
  return req.JSON(200, nlohmann::ordered_json{{"message", "Token was sent."}});
}

// Works from the body alone. Unlike UserChangePassword it reads no current user and asks for no
// old password.
web::ErrorPtr UserResetPassword(Request& req, db::Executor& db) {
  models::PasswordReset in;
  if (!handler::BindBody(in, req).ok()) return NewHTTPError(400, "No password provided.");
  if (auto err = models::UserPasswordReset(db, in)) return handler::HandleHTTPError(err);
  return req.JSON(200, nlohmann::ordered_json{{"message", kPasswordUpdated}});
}

web::ErrorPtr UserChangePassword(Request& req, db::Executor& db) {
  auto caller = models::GetCurrentUser(req);
  if (!caller.ok()) return NewHTTPError(500, "Error getting current user.");
  UserPassword in;
  if (!handler::BindBody(in, req).ok()) return NewHTTPError(400, "No password provided.");
  models::UserLogin login;
  // The name comes from the current user, not from the body, so the old password is checked
  // against the caller's own account.
  login.Username = caller.value.Username;
  login.Password = in.OldPassword;
  auto checked = models::CheckUserCredentials(db, login);
  // Returning here on a failed check is what keeps UpdateUserPassword from running without the
  // right old password.
  if (!checked.ok()) return handler::HandleHTTPError(checked.err);
  if (auto err = models::UpdateUserPassword(db, caller.value, in.NewPassword)) return handler::HandleHTTPError(err);
  return req.JSON(200, nlohmann::ordered_json{{"message", kPasswordUpdated}});
}

}  // namespace tarvolo::routes::v1
