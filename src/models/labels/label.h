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
#include "models/accounts/user.h"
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

// One row of the label query: the task of the link that produced it (0: none) and the label.
struct LabelWithTaskID : Label {
  int64_t TaskID = 0;

  TARVOLO_RECORD()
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

// What the label rows are read for.
struct LabelRowsOptions {
  int64_t own_labels_of = 0;  // also every label this user created, linked or not; 0: none
  db::Cond tasks;             // on "label_task.task_id": the links that count; empty: none
  std::string search;         // part of the title
  int64_t page = -1;          // the paging rule; negative: every row
};

// One row per pair of label and task (a label without a counted link: TaskID 0), creators filled
// (null when gone). Two statements for any number of rows.
web::Result<std::vector<LabelWithTaskID>> FindLabelRows(db::Executor& db, const LabelRowsOptions& o);

}  // namespace tarvolo::models
