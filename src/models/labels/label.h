// Labels (table `labels`) and their links to tasks (table `label_task`).
//
// A user sees a label that the user created or that a top-level task of a readable list carries;
// only the creator changes or deletes it. A link needs write on the task's list (and, to attach,
// the right to see the label). Rights on tasks and lists are asked of models/access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "models/operation.h"
#include "web/web.h"

namespace tarvolo::models {

struct Label : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::string HexColor;
  int64_t CreatedByID = 0;
  db::Ref<User> CreatedBy;  // no column; null until filled
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()

  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  web::ErrorPtr ReadOne(OpContext& ctx) override;
  web::ErrorPtr Update(OpContext& ctx) override;

  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanRead(OpContext& ctx) override;
  web::Result<bool> CanUpdate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
};

struct LabelTask : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  int64_t TaskID = 0;
  int64_t LabelID = 0;
  int64_t Created = 0;

  TARVOLO_RECORD()

  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;

  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
};

// Replaces the labels of a task by the ones named (only their "id" counts); not stored.
struct LabelTaskBulk : db::Record, CRUDable, Rights {
  db::RefList<Label> Labels;
  int64_t TaskID = 0;

  TARVOLO_RECORD()

  web::ErrorPtr Create(OpContext& ctx) override;
  web::Result<bool> CanCreate(OpContext& ctx) override;
};

// The stored label, or ErrLabelDoesNotExist(id).
web::Result<Label> getLabelByIDSimple(db::Executor& db, int64_t id);

// Whether the user created label `label_id` or a top-level task of a readable list carries it.
web::Result<bool> hasAccessToLabel(db::Executor& db, int64_t user_id, int64_t label_id);

}  // namespace tarvolo::models
