// POST "/login" and POST "/tokenTest".
#include <chrono>
#include <cstdio>

#include "config/config.h"
#include "db/json.h"
#include "models/accounts/user_credentials.h"
#include "http/answer.h"
#include "api/account.h"
#include "http/token.h"
#include "handler/handler.h"
#include "handler/binder.h"

namespace tarvolo::routes::v1 {

web::ErrorPtr Login(Request& req, db::Executor& db) {
  models::UserLogin login;
  // Only ok() is tested, so a body that bound nothing goes on with an empty name and password, and
  // CheckUserCredentials refuses it.
  if (!handler::BindBody(login, req).ok()) return NewHTTPError(400, "Please provide a username and password.");
  auto user = models::CheckUserCredentials(db, login);
  if (!user.ok()) return handler::HandleHTTPError(user.err);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The claims come from the user the credential check returned, not from what the client typed.
  auto claims = LoginClaims(user.value.Username, user.value.Email, user.value.ID, now);
  auto signed_token = SignToken(claims, config::GetString("service.JWTSecret"));
  if (!signed_token.ok()) return signed_token.err;
  Token answer;
  answer.Token = signed_token.value;
  return req.JSON(200, db::ToJSON(answer));
}

web::ErrorPtr CheckToken(Request& req) {
  // Only verified tokens get this far (the route sits behind the token step).
  std::fputs("true\n", stdout);
  // Without the flush the line could sit in the buffer when stdout is no terminal.
  std::fflush(stdout);
  // 418 is the regular answer here, the one status the route table declares for this path.
  return req.JSON(418, nlohmann::ordered_json{{"message", "\xF0\x9F\x8D\xB5"}});
}

}  // namespace tarvolo::routes::v1
