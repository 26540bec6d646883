// Labels (table `labels`) and their links to tasks (table `label_task`).
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "models/accounts/user.h"

namespace tarvolo::models {

struct Label : db::Record {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::string HexColor;
  int64_t CreatedByID = 0;
  db::Ref<User> CreatedBy;  // no column; null until filled
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()
};

struct LabelTask : db::Record {
  int64_t ID = 0;
  int64_t TaskID = 0;
  int64_t LabelID = 0;
  int64_t Created = 0;

  TARVOLO_RECORD()
};

}  // namespace tarvolo::models
