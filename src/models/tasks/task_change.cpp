// Creating, changing and deleting one task, and the task rights.
#include "db/merge.h"
#include "metrics/metrics.h"
#include "models/access/access.h"
#include "models/accounts/user_get.h"
#include "models/error.h"
#include "models/tasks/task_read.h"
#include "models/tasks/task.h"
#include "models/tasks/task_internal.h"

namespace tarvolo::models {

namespace {

// A null result means the list exists; a failed lookup and a missing list come back as different
// errors.
web::ErrorPtr RequireList(db::Executor& db, int64_t list_id) {
  auto exists = ListExists(db, list_id);
  if (!exists.ok()) return exists.err;
  return exists.value ? nullptr : MakeErr<ErrListDoesNotExist>(list_id);
}

// The answer is the task as stored, never request values that were not stored.
web::ErrorPtr ReadBack(db::Executor& db, ListTask& into) {
  // Only the ID of the record is used, so it must be set before the call; a failed read leaves the
  // record as it was.
  auto stored = GetListTaskByID(db, into.ID);
  if (!stored.ok()) return stored.err;
  into = std::move(stored.value);
  return nullptr;
}

// The amount is captured by value because the callback runs after this function has returned.
void CountTasks(OpContext& ctx, int64_t amount) {
  ctx.AfterCommit([amount] { metrics::UpdateCount(amount, metrics::TaskCountKey); });
}

}  // namespace

web::ErrorPtr ListTask::Create(OpContext& ctx) {
  // Drops an identifier bound from the request; the insert supplies the new one, which the
  // assignee links and ReadBack then use.
  ID = 0;
  if (Text.empty()) return MakeErr<ErrListTaskCannotBeEmpty>();
  if (auto err = RequireList(ctx.db, ListID)) return err;
  auto creator = GetUserByID(ctx.db, ctx.caller.ID);
  if (!creator.ok()) return creator.err;
  CreatedByID = creator.value.ID;
  if (auto err = ctx.db.Insert(*this)) return err;
  if (auto err = updateTaskAssignees(ctx.db, ID, ListID, std::nullopt, Assignees)) return err;
  CountTasks(ctx, 1);
  return ReadBack(ctx.db, *this);
}

web::ErrorPtr ListTask::Update(OpContext& ctx) {
  auto loaded = GetListTaskByID(ctx.db, ID);
  if (!loaded.ok()) return loaded.err;
  ListTask& stored = loaded.value;
  // Runs before the merge, so a change it makes to either record reaches the merged row.
  if (auto err = updateDone(stored, *this)) return err;
  if (auto err = updateTaskAssignees(ctx.db, stored.ID, stored.ListID, stored.Assignees, Assignees)) return err;

  // Starts from the stored values and lays the non-empty request values over them. With a stored
  // Text "Buy milk" and Priority 3, a request with empty Text and Priority 0 keeps the text and
  // ends with Priority 0.
  ListTask merged = stored;
  db::MergeNonEmpty(merged, *this);
  if (RemindersUnix && !RemindersUnix->empty()) merged.RemindersUnix = RemindersUnix;
  // The identifier and list come from the stored row, so an update cannot move a task to another
  // list.
  merged.ID = stored.ID;
  merged.ListID = stored.ListID;
  // The only two fields an update can clear.
  if (!Done) merged.Done = false;
  if (Priority == 0) merged.Priority = 0;
  if (auto err = WriteTaskColumns(ctx.db, merged)) return err;
  ID = stored.ID;
  return ReadBack(ctx.db, *this);
}

web::ErrorPtr ListTask::Delete(OpContext& ctx) {
  // A missing task is refused here, before subtasks or links are touched.
  auto stored = getTaskByIDSimple(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  const db::Cond of_task = db::Cond::Eq("task_id", ID);
  // Subtasks would otherwise vanish from every top-level read for good.
  ListTask orphan;
  // The blank record's ParentTaskID is 0, so deleting task 12 turns parent_task_id 12 into 0 on
  // its subtasks.
  if (auto r = ctx.db.Update(orphan, db::Cond::Eq("parent_task_id", ID), &ListTask::ParentTaskID); !r.ok()) return r.err;
  if (auto r = ctx.db.Delete(ListTaskAssginee::Desc(), of_task); !r.ok()) return r.err;
  if (auto r = ctx.db.Delete(LabelTask::Desc(), of_task); !r.ok()) return r.err;
  if (auto r = ctx.db.Delete(ListTask::Desc(), db::Cond::Eq("id", ID)); !r.ok()) return r.err;
  CountTasks(ctx, -1);
  return nullptr;
}

web::Result<bool> ListTask::CanCreate(OpContext& ctx) {
  if (auto err = RequireList(ctx.db, ListID)) return err;
  return CanWriteList(ctx, ListID);
}

web::Result<bool> ListTask::CanUpdate(OpContext& ctx) {
  // The right is judged on the stored row's list, whatever ListID the request carries.
  auto stored = getTaskByIDSimple(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  return CanWriteList(ctx, stored.value.ListID);
}

web::Result<bool> ListTask::CanDelete(OpContext& ctx) { return CanUpdate(ctx); }

web::Result<bool> ListTask::CanRead(OpContext& ctx) {
  // The record is overwritten even on failure, when it becomes blank with ID 0; a caller that
  // needs the identifier later must keep its own copy.
  auto stored = getTaskByIDSimple(ctx.db, ID);
  *this = stored.ok() ? stored.value : ListTask{};
  if (!stored.ok()) return stored.err;
  return CanReadList(ctx, ListID);
}

}  // namespace tarvolo::models
