// Tasks (table `tasks`) and their assigned users (table `task_assignees`).
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "models/labels/label.h"
#include "models/accounts/user.h"

namespace tarvolo::models {

struct ListTask : db::Record {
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
};

// The record's name is spelled this way.
struct ListTaskAssginee : db::Record {
  int64_t ID = 0;
  int64_t TaskID = 0;
  int64_t UserID = 0;
  int64_t Created = 0;

  TARVOLO_RECORD()
};

}  // namespace tarvolo::models
