// All persisted records, and the fixed list of them in table-creation order.
#pragma once

#include <memory>
#include <vector>

#include "models/labels/label.h"
#include "models/lists/list.h"
#include "models/namespaces/namespace.h"
#include "models/right.h"
#include "models/shares/shares.h"
#include "models/tasks/task.h"
#include "models/teams/team.h"
#include "models/user.h"

namespace tarvolo::models {

// Fresh, empty instances of the thirteen records: User, List, ListTask, Team, TeamMember,
// TeamList, TeamNamespace, Namespace, ListUser, NamespaceUser, ListTaskAssginee, Label, LabelTask.
std::vector<std::unique_ptr<db::Record>> GetTables();

}  // namespace tarvolo::models
