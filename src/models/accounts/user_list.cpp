#include "models/accounts/user_list.h"

#include "models/engine.h"

namespace tarvolo::models {

web::Result<std::vector<User>> ListUsers(std::string_view search) {
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  db::Query q;
  if (!search.empty()) q.where = db::Cond::Contains("username", search);
  return e->Find<User>(q);
}

}  // namespace tarvolo::models
