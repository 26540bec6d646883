// The account and token endpoints: handlers of their own, registered by RegisterRoutes
// (routes/routes.cpp). Public: Login, RegisterUser, UserRequestResetPasswordToken,
// UserResetPassword, UserConfirmEmail. Behind the token step: CheckToken, UserShow,
// UserChangePassword, UserList.
//
// Each that reads or writes the database is called with the request database
// (handler::WithDatabase). Each binds its own request record from a JSON or form body (handler/binder.h), answers a
// binding failure with its own 400 message, and hands typed errors to handler::HandleHTTPError.
// The handlers that hash or compare passwords (bcrypt, cost 14) run on the worker that serves the
// request, behind the limiter inside models' password helpers.
#pragma once

#include <string>

#include "db/descriptor.h"
#include "db/engine.h"
#include "http/request.h"
#include "web/web.h"

namespace tarvolo::routes::v1 {

// The login answer: {"token": the signed token}.
struct Token : db::Record {
  std::string Token;
  TARVOLO_RECORD()
};

// The password change request: {"old_password", "new_password"}.
struct UserPassword : db::Record {
  std::string OldPassword;
  std::string NewPassword;
  TARVOLO_RECORD()
};

web::ErrorPtr Login(Request& req, db::Executor& db);
web::ErrorPtr RegisterUser(Request& req, db::Executor& db);
web::ErrorPtr UserRequestResetPasswordToken(Request& req, db::Executor& db);
web::ErrorPtr UserResetPassword(Request& req, db::Executor& db);
web::ErrorPtr UserConfirmEmail(Request& req, db::Executor& db);
web::ErrorPtr CheckToken(Request& req);
web::ErrorPtr UserShow(Request& req, db::Executor& db);
web::ErrorPtr UserChangePassword(Request& req, db::Executor& db);
web::ErrorPtr UserList(Request& req, db::Executor& db);

}  // namespace tarvolo::routes::v1
