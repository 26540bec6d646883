// Giving many tasks of one list the same new values in one request (POST "/tasks/bulk"): a body
// is one task object plus "task_ids". The whole request runs in the handler's transaction.
#pragma once

#include <cstddef>
#include <vector>

#include "db/descriptor.h"
#include "models/tasks/task.h"

namespace tarvolo::models {

// The most tasks one request may change; more is refused as invalid data.
inline constexpr size_t kMaxBulkTasks = 1000;

struct BulkTask : ListTask {
  db::IntList IDs;              // "task_ids"
  std::vector<ListTask> Tasks;  // loaded by the rights check; never JSON

  TARVOLO_RECORD()

  // The tasks named by IDs with their creators (ErrListTaskDoesNotExist for an identifier below
  // 1, before any read; identifiers that name no task are skipped).
  web::ErrorPtr GetTasksByIDs(db::Executor& db);
  // GetTasksByIDs, then: none found ErrBulkTasksNeedAtLeastOne; lists differ
  // ErrBulkTasksMustBeInSameList.
  web::ErrorPtr checkIfTasksAreOnTheSameList(db::Executor& db);

  // Per task, on a copy of the request: repeat rule, assignees added, merge, write. The request
  // record is answered as bound.
  web::ErrorPtr Update(OpContext& ctx) override;
  bool Transactional(Action a) const override { return a == Action::Update; }
  // Write on the one list of the tasks.
  web::Result<bool> CanUpdate(OpContext& ctx) override;
};

}  // namespace tarvolo::models
