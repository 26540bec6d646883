// The user shares of lists (table `users_list`) and namespaces (table `users_namespace`).
#pragma once

#include <cstdint>

#include "db/descriptor.h"
#include "models/right.h"

namespace tarvolo::models {

struct ListUser : db::Record {
  int64_t ID = 0;
  int64_t UserID = 0;
  int64_t ListID = 0;
  models::Right Right = RightRead;
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()
};

struct NamespaceUser : db::Record {
  int64_t ID = 0;
  int64_t UserID = 0;
  int64_t NamespaceID = 0;
  models::Right Right = RightRead;
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()
};

}  // namespace tarvolo::models
