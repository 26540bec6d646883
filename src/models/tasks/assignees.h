// The request that replaces a task's whole assignee set (POST ".../assignees/bulk").
#pragma once

#include <cstdint>

#include "db/descriptor.h"
#include "models/user.h"
#include "models/operation.h"

namespace tarvolo::models {

struct BulkAssignees : db::Record, CRUDable, Rights {
  db::RefList<User> Assignees;  // only each user's identifier counts
  int64_t TaskID = 0;           // path "listtask"

  TARVOLO_RECORD()

  // Makes the task's assignees the named users, each once; an empty list removes every one.
  web::ErrorPtr Create(OpContext& ctx) override;
  bool Transactional(Action a) const override { return a == Action::Create; }
  // Write on the task's list.
  web::Result<bool> CanCreate(OpContext& ctx) override;
};

}  // namespace tarvolo::models
