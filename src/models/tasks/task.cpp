/*
 * Describes the task record and the task-to-user link record for the database and request layers:
 * columns, JSON keys, path and query parameters, and validation. Each descriptor is a
 * function-local static, built on the first call and returned by reference afterwards.
 */
#include "models/tasks/task.h"

namespace tarvolo::models {

// CreatedByID and ListID have no JSON key here; ListID is bound from the path parameter "list".
// The query names "startdate" and "enddate" belong to the two Sort fields, which have no column,
// and not to the stored dates. BulkTask extends this descriptor, so a field added here shows up
// there too.
const db::Descriptor& ListTask::Desc() {
  using db::F;
  using T = ListTask;
  static const db::Descriptor d = db::MakeDescriptor<T>("ListTask", "tasks", {
      F("ID", &T::ID).Json("id").PK().Param("listtask"),
      F("Text", &T::Text).Json("text").Sql("varchar(250)").NotNull().Valid("runelength(3|250)"),
      F("Description", &T::Description).Json("description").Sql("varchar(250)").Valid("runelength(0|250)"),
      F("Done", &T::Done).Json("done").Index(),
      F("DueDateUnix", &T::DueDateUnix).Json("dueDate").Sql("int(11)").Index(),
      F("RemindersUnix", &T::RemindersUnix).Json("reminderDates"),
      F("CreatedByID", &T::CreatedByID).Sql("int(11)").NotNull(),
      F("ListID", &T::ListID).Sql("int(11)").Index().NotNull().Param("list"),
      F("RepeatAfter", &T::RepeatAfter).Json("repeatAfter").Sql("int(11)").Index(),
      F("ParentTaskID", &T::ParentTaskID).Json("parentTaskID").Sql("int(11)").Index(),
      F("Priority", &T::Priority).Json("priority").Sql("int(11)"),
      F("StartDateUnix", &T::StartDateUnix).Json("startDate").Sql("int(11)").Index().Query("-"),
      F("EndDateUnix", &T::EndDateUnix).Json("endDate").Sql("int(11)").Index().Query("-"),
      F("Assignees", &T::Assignees).Json("assignees"),
      F("Labels", &T::Labels).Json("labels"),
      F("Sorting", &T::Sorting).NoColumn().Query("sort"),
      F("StartDateSortUnix", &T::StartDateSortUnix).NoColumn().Query("startdate"),
      F("EndDateSortUnix", &T::EndDateSortUnix).NoColumn().Query("enddate"),
      F("Subtasks", &T::Subtasks).Json("subtasks"),
      F("Created", &T::Created).Json("created").Created().NotNull(),
      F("Updated", &T::Updated).Json("updated").Updated().NotNull(),
      F("CreatedBy", &T::CreatedBy).Json("createdBy").Valid("-"),
  });
  return d;
}

const db::Descriptor& ListTaskAssginee::Desc() {
  using db::F;
  using T = ListTaskAssginee;
  // The lambda lets the unique pair be set on a mutable descriptor before the const static takes
  // it over.
  static const db::Descriptor d = [] {
    db::Descriptor desc = db::MakeDescriptor<T>("ListTaskAssginee", "task_assignees", {
        F("ID", &T::ID).PK(),
        F("TaskID", &T::TaskID).Sql("int(11)").Index().NotNull().Param("listtask"),
        F("UserID", &T::UserID).Json("user_id").Sql("int(11)").Index().NotNull().Param("user"),
        F("Created", &T::Created).Json("Created").Created().NotNull(),
    });
    // One link per task and user, also when two requests assign the same user at once.
    desc.unique_together = {{"task_id", "user_id"}};
    // addNewAssigneeByID relies on this pair: if two requests both find user 7 missing from task 3
    // and both insert, the second gets a duplicate-key fault and reads back the first one's link.
    return desc;
  }();
  return d;
}

}  // namespace tarvolo::models
