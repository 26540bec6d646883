// Rights on a task are rights on its list: the list a task belongs to, and the top-level tasks
// a user can see, as the access module decides them.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/engine.h"
#include "db/value.h"
#include "web/web.h"

namespace tarvolo::models {

// The list of task `task_id`; an identifier below 1 or a missing task is
// ErrListTaskDoesNotExist(task_id).
web::Result<int64_t> ListOfTask(db::Executor& db, int64_t task_id);

// A SELECT of one column: the top-level tasks of the lists the user can read. A subquery over
// the visible lists, never a list built in memory.
db::Cond TopTaskIDsVisibleTo(int64_t user_id);
// `column` (a task identifier of the query, e.g. "label_task.task_id") is one of those tasks.
db::Cond TopTasksVisibleTo(int64_t user_id, std::string_view column);

}  // namespace tarvolo::models
