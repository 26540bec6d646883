// POST "/register" and POST "/user/confirm".
#include "db/json.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_register.h"
#include "http/answer.h"
#include "api/account.h"
#include "handler/handler.h"
#include "handler/binder.h"

namespace tarvolo::routes::v1 {

web::ErrorPtr RegisterUser(Request& req, db::Executor& db) {
  models::APIUserPassword in;
  auto bound = handler::BindBody(in, req);
  // Both tests are needed: a JSON null binds without an error but leaves the record empty.
  if (!bound.ok() || !bound.value) return NewHTTPError(400, "No or invalid user model provided.");
  // Runs before CreateUser, so input that breaks a declared rule is answered without touching the
  // database.
  if (auto refused = handler::ValidationAnswer(in)) return refused;
  in.ID = 0;  // the database assigns it
  auto user = models::CreateUser(db, in.APIFormat());
  if (!user.ok()) return handler::HandleHTTPError(user.err);
  return req.JSON(200, db::ToJSON(user.value));
}

web::ErrorPtr UserConfirmEmail(Request& req, db::Executor& db) {
  models::EmailConfirm in;
  // Unlike registration, this tests only ok(), so a null body goes on with an empty record and
  // UserEmailConfirm decides about it.
  if (!handler::BindBody(in, req).ok()) return NewHTTPError(400, "No token provided.");
  if (auto err = models::UserEmailConfirm(db, in)) return handler::HandleHTTPError(err);
  return req.JSON(200, nlohmann::ordered_json{{"message", "The email was confirmed successfully."}});
}

}  // namespace tarvolo::routes::v1
