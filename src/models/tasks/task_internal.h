// Steps shared by the task units; not for other modules.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/engine.h"
#include "models/error.h"
#include "models/operation.h"
#include "models/tasks/task.h"
#include "web/web.h"

namespace tarvolo::models {

// A value the request cannot have: 400 with the code and message of invalid request data.
struct ErrTaskValueOutOfRange final : TypedError {
  int64_t TaskID = 0;
  explicit ErrTaskValueOutOfRange(int64_t task_id) : TaskID(task_id) {}
  std::string Message() const override;
  web::HTTPError HTTPError() const override;
};

// The repeat rule: when `stored` is not done, `request` marks it done and the stored interval is
// above 0, the stored due date and reminders that are set (not 0) move forward by one interval
// and `request` is no longer done. A due date or reminder list in `request` equal to the stored
// one (the task sent back as read) yields to the move; a different one still wins in the merge.
// A move past the 64-bit range is ErrTaskValueOutOfRange and changes neither record. True in
// `fired` when the rule applied.
web::ErrorPtr updateDone(ListTask& stored, ListTask& request, bool* fired = nullptr);

// Writes the ten changeable columns of `task` to its row (and stamps `updated`).
web::ErrorPtr WriteTaskColumns(db::Executor& db, ListTask& task);
// The same columns of `task` written to every row of `ids` in one statement.
web::ErrorPtr WriteTaskColumnsTo(db::Executor& db, ListTask& task, const std::vector<int64_t>& ids);

// The list of a stored task; ErrListDoesNotExist when the task or its list is missing.
web::Result<int64_t> AssigneeListOfTask(db::Executor& db, int64_t task_id);

// What one transaction has already found true about assignees of one list: the tasks of a bulk
// update share their list, so its users are checked once, not once per task.
struct AssigneeChecks {
  int64_t list_id = 0;
  bool list_exists = false;
  std::set<int64_t> readers;  // existing users who may read the list
};

// Makes the task's stored assignees the users of `wanted` (each once): the links of users who stay
// are kept untouched, the others removed, the missing ones added after the checks of
// addNewAssigneeByID. What is stored now is read afresh under a lock of the task's row (`current`
// may be older than a concurrent change); a null `current` (a new task, the bulk update) only adds. Removals come
// first; the first failing addition ends it. `checks`, when given, holds what earlier calls in the
// same transaction found about `list_id`.
web::ErrorPtr updateTaskAssignees(db::Executor& db, int64_t task_id, int64_t list_id,
                                  const db::RefList<User>& current, const db::RefList<User>& wanted,
                                  AssigneeChecks* checks = nullptr);

// Links the user to the task after checking that the account exists (ErrUserDoesNotExist) and
// may read the list (ErrUserDoesNotHaveAccessToList); an existing link is kept and nothing is
// added. `link`, when given, receives the stored link.
web::ErrorPtr addNewAssigneeByID(db::Executor& db, int64_t task_id, int64_t list_id, int64_t user_id,
                                 ListTaskAssginee* link = nullptr);

// Write on the list of the task (the rule of the task and assignee routes).
web::Result<bool> canWriteTaskList(OpContext& ctx, int64_t task_id);

}  // namespace tarvolo::models
