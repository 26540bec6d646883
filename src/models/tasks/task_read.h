// Reading tasks: the tasks of one list as a tree of subtasks, one task bare or completed, and the
// assignees of many tasks at once.
//
// Every read runs on the executor given and changes nothing; failures of the database or of the
// reads called are passed up unchanged. The list read takes four statements (tasks, assignees,
// labels, creators) however many tasks the list holds, and reads every label link of the list.
#pragma once

#include <cstdint>
#include <vector>

#include "db/engine.h"
#include "models/tasks/task.h"
#include "web/web.h"

namespace tarvolo::models {

// One row of the assignment read: the task, then the assigned user (its address emptied).
struct ListTaskAssigneeWithUser : User {
  int64_t TaskID = 0;

  TARVOLO_RECORD()
};

// Levels of subtasks below a top-level task. A task deeper than this is listed among the
// subtasks of its ancestor on the last level, so that every task shows exactly once and the tree
// stays shallow enough for recursive writers and destructors.
inline constexpr int kMaxSubtaskDepth = 50;

// The top-level tasks of the list, ascending by id, with assignees, labels, creators and
// subtasks (each level ascending by id); null when the list has no task. A task whose parent is
// not a task of this list, or whose parent links form a loop, is at the top level. A missing
// creator leaves CreatedBy empty.
web::Result<db::RefList<ListTask>> GetTasksByListID(db::Executor& on, int64_t listID);

// The stored row; ErrListTaskDoesNotExist(id) for an id below 1 (without a query) or no row.
web::Result<ListTask> getTaskByIDSimple(db::Executor& on, int64_t id);

// The stored row with CreatedBy (ErrUserDoesNotExist when the creator is missing), Assignees and
// Labels (every label on the task); no Subtasks. A failure of the label read comes back with
// the task as filled so far.
web::Result<ListTask> GetListTaskByID(db::Executor& on, int64_t id);

// The assignment rows of the tasks, in the order the links were made; an empty list reads
// nothing.
web::Result<std::vector<ListTaskAssigneeWithUser>> getRawTaskAssigneesForTasks(db::Executor& on,
                                                                               const std::vector<int64_t>& taskIDs);

}  // namespace tarvolo::models
