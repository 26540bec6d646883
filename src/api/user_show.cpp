// GET "/user" and GET "/users".
#include "db/json.h"
#include "models/accounts/user_current.h"
#include "models/accounts/user_get.h"
#include "models/accounts/user_list.h"
#include "http/answer.h"
#include "api/account.h"
#include "handler/handler.h"

namespace tarvolo::routes::v1 {

web::ErrorPtr UserShow(Request& req, db::Executor& db) {
  auto caller = models::GetCurrentUser(req);
  if (!caller.ok()) return NewHTTPError(500, "Error getting current user.");
  auto user = models::GetUserByID(db, caller.value.ID);
  if (!user.ok()) return handler::HandleHTTPError(user.err);
  return req.JSON(200, db::ToJSON(user.value));
}

web::ErrorPtr UserList(Request& req, db::Executor& db) {
  auto users = models::ListUsers(db, req.Query("s"));
  if (!users.ok()) return handler::HandleHTTPError(users.err);
  if (users.value.empty()) return req.JSON(200, nlohmann::ordered_json(nullptr));
  // Each user is released once written, so the listing never holds every stage of all its rows.
  return req.JSONArray(200, users.value.size(), [&](std::size_t i) {
    models::User u = std::move(users.value[i]);
    return db::ToJSON(u);
  });
}

}  // namespace tarvolo::routes::v1
