/*
 * Searches users by a substring of the username, or without a condition when the search text is
 * empty.
 */
#include "models/accounts/user_list.h"


namespace tarvolo::models {

web::Result<std::vector<User>> ListUsers(db::Executor& db, std::string_view search) {
  db::Query q;
  if (!search.empty()) q.where = db::Cond::Contains("username", search);
  return db.Find<User>(q);
}

}  // namespace tarvolo::models
