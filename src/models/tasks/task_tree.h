// Arranging the tasks of one list as a tree of subtasks, without recursion.
#pragma once

#include <memory>
#include <vector>

#include "models/tasks/task.h"

namespace tarvolo::models {

// Nests every task under its parent (ParentTaskID) when that parent is among `tasks`, is not the
// task itself and the parent links above it do not loop; the others are the top level, which is
// returned. Nesting stops at kMaxSubtaskDepth levels (task_read.h). Every level is ascending by id.
std::vector<std::shared_ptr<ListTask>> ArrangeSubtasks(std::vector<std::shared_ptr<ListTask>> tasks);

}  // namespace tarvolo::models
