// All persisted records, and the fixed list of them in table-creation order.
#pragma once

#include <memory>
#include <vector>

#include "models/label.h"
#include "models/list.h"
#include "models/namespace.h"
#include "models/right.h"
#include "models/shares.h"
#include "models/task.h"
#include "models/team.h"
#include "models/user.h"

namespace tarvolo::models {

// Fresh, empty instances of the thirteen records: User, List, ListTask, Team, TeamMember,
// TeamList, TeamNamespace, Namespace, ListUser, NamespaceUser, ListTaskAssginee, Label, LabelTask.
std::vector<std::unique_ptr<db::Record>> GetTables();

}  // namespace tarvolo::models
