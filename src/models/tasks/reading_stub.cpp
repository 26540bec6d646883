/*
 * Loads one task at two depths: the bare row, or the row with its creator and assigned users
 * filled in. The fuller read starts from the bare one, so both give the same error for an
 * identifier below 1 or without a row.
 */
#include "models/tasks/reading_stub.h"

#include "db/attach.h"
#include "models/accounts/user_get.h"
#include "models/error.h"

namespace tarvolo::models {

web::Result<ListTask> getTaskByIDSimple(db::Executor& db, int64_t id) {
  if (id < 1) return MakeErr<ErrListTaskDoesNotExist>(id);
  ListTask t;
  auto found = db.GetByID(t, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrListTaskDoesNotExist>(id);
  return t;
}

web::Result<ListTask> GetListTaskByID(db::Executor& db, int64_t id) {
  auto t = getTaskByIDSimple(db, id);
  if (!t.ok()) return t;
  // A creator that cannot be loaded fails the whole read.
  auto creator = GetUserByID(db, t.value.CreatedByID);
  if (!creator.ok()) return creator.err;
  t.value.CreatedBy = creator.value;
  auto rows = db.FindSQL<User>("SELECT " + db::ColumnList(User::Desc(), "users") +
                                   " FROM `task_assignees` INNER JOIN `users` ON `task_assignees`.`user_id` = `users`.`id`"
                                   " WHERE `task_assignees`.`task_id` = ?",
                               {id});
  if (!rows.ok()) return rows.err;
  for (User& u : rows.value) {
    // Assignees stays unset when no row matches, and updateTaskAssignees takes an unset current
    // set as add only.
    if (!t.value.Assignees) t.value.Assignees.emplace();
    t.value.Assignees->push_back(std::make_shared<User>(u));
  }
  return t;
}

}  // namespace tarvolo::models
