// The label query: labels together with the tasks that carry them.
//
// Reads run on the executor given (a transaction's or the engine's) and change nothing. Two
// statements serve any number of labels and tasks (the grouped label rows, then their creators),
// except that an explicit TaskIDs list too long for one statement is read in chunks and paged in
// memory, so that the result is the same as one statement's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine.h"
#include "models/labels/label.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

// One row of the label query: the task of the link ("TaskID" first, 0 when the row has no link)
// and the label itself, flat beside it, with CreatedBy filled (null when the creator is gone).
struct labelWithTaskID : Label {
  int64_t TaskID = 0;

  TARVOLO_RECORD()
};

struct LabelByTaskIDsOptions {
  models::User User;             // read only with GetUnusedLabels
  std::string Search;            // part of the title; empty matches every title
  int64_t Page = 0;              // by getLimitFromPageIndex: 0 the first page, negative all rows
  std::vector<int64_t> TaskIDs;  // the tasks whose labels are wanted; empty matches no link
  bool GetUnusedLabels = false;  // also every label User created, linked or not
  // When not empty, stands in for TaskIDs: a SELECT of one column of task identifiers, written in
  // code with bound parameters (never outside text), so that whole lists take one statement.
  db::Cond TaskIDsQuery;
};

// Rows ordered by label, then task; equal links of one label to one task give one row.
web::Result<std::vector<labelWithTaskID>> getLabelsByTaskIDs(db::Executor& on, const LabelByTaskIDsOptions& opts);

}  // namespace tarvolo::models
