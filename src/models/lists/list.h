// A to-do list (table `list`).
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "models/accounts/user.h"

namespace tarvolo::models {

struct ListTask;

struct List : db::Record {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  int64_t OwnerID = 0;
  int64_t NamespaceID = 0;
  User Owner;                      // no column; filled after a load
  db::RefList<ListTask> Tasks;     // no column
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()
};

}  // namespace tarvolo::models
