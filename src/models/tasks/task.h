// Tasks (table `tasks`) and their assigned users (table `task_assignees`).
//
// Both records offer the record operations and rights checks, so the generic handler serves
// them; the rights themselves are decided on the task's list by models/access. A change of a task
// and its assignees runs in the handler's transaction (Transactional), so a refusal half-way
// leaves nothing behind; counters move after the commit. Records are owned by one request.
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "models/labels/label.h"
#include "models/user.h"
#include "models/operation.h"

namespace tarvolo::models {

struct ListTask : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  std::string Text;
  std::string Description;
  bool Done = false;
  int64_t DueDateUnix = 0;        // 0 = none
  db::IntList RemindersUnix;      // stored as a JSON array; never filled = null
  int64_t CreatedByID = 0;
  int64_t ListID = 0;
  int64_t RepeatAfter = 0;        // seconds
  int64_t ParentTaskID = 0;       // 0 = none
  int64_t Priority = 0;
  int64_t StartDateUnix = 0;
  int64_t EndDateUnix = 0;
  db::RefList<User> Assignees;    // no column
  db::RefList<Label> Labels;      // no column
  std::string Sorting;            // query "sort"
  int64_t StartDateSortUnix = 0;  // query "startdate"
  int64_t EndDateSortUnix = 0;    // query "enddate"
  db::RefList<ListTask> Subtasks; // no column
  int64_t Created = 0;
  int64_t Updated = 0;
  User CreatedBy;                 // no column

  TARVOLO_RECORD()

  // Create: a new task in ListID by the caller, with the request's assignees. Update: the
  // request merged over the stored task (repeat rule first), assignees replaced. Delete: the
  // task, its assignee and label links; its subtasks become top-level. Create and Update leave
  // the stored task read back in the record. ReadAll: the search across the caller's lists.
  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Update(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  bool Transactional(Action a) const override { return a != Action::ReadAll; }

  // Create: write on ListID. Update, Delete: write on the stored task's list. Read: read on it
  // (the stored task is copied into the record). A missing task or list is its error, not "no".
  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanRead(OpContext& ctx) override;
  web::Result<bool> CanUpdate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
};

// The record's name is spelled this way.
struct ListTaskAssginee : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  int64_t TaskID = 0;
  int64_t UserID = 0;
  int64_t Created = 0;

  TARVOLO_RECORD()

  // Create: links UserID to TaskID (a link already there is kept and read back). Delete: removes
  // the user's links (UserID below 1: ErrUserDoesNotExist). ReadAll: the assigned users.
  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  bool Transactional(Action a) const override { return a == Action::Create; }

  // Write on the task's list (ErrListDoesNotExist when the task is missing).
  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
};

}  // namespace tarvolo::models
