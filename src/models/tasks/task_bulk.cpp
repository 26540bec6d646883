#include "models/tasks/task_bulk.h"

#include <algorithm>
#include <vector>

#include "db/attach.h"
#include "db/merge.h"
#include "models/access/access.h"
#include "models/error.h"
#include "models/tasks/task_internal.h"

namespace tarvolo::models {

const db::Descriptor& BulkTask::Desc() {
  static const db::Descriptor d = db::ExtendFront<BulkTask>(
      ListTask::Desc(), "BulkTask", "", {db::F("IDs", &BulkTask::IDs).NoColumn().Json("task_ids")});
  return d;
}

web::ErrorPtr BulkTask::GetTasksByIDs(db::Executor& db) {
  Tasks.clear();
  if (!IDs || IDs->empty()) return nullptr;
  if (IDs->size() > kMaxBulkTasks) return MakeErr<ErrTaskValueOutOfRange>(int64_t{0});
  for (int64_t id : *IDs) {
    if (id < 1) return MakeErr<ErrListTaskDoesNotExist>(id);
  }
  std::vector<int64_t> ids = *IDs;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto tasks = db.FindIn<ListTask>("id", ids);
  if (!tasks.ok()) return tasks.err;
  Tasks = std::move(tasks.value);
  return db::AttachOne(db, Tasks, &ListTask::CreatedByID, &ListTask::CreatedBy);
}

web::ErrorPtr BulkTask::checkIfTasksAreOnTheSameList(db::Executor& db) {
  if (auto err = GetTasksByIDs(db)) return err;
  if (Tasks.empty()) return MakeErr<ErrBulkTasksNeedAtLeastOne>();
  for (const ListTask& t : Tasks) {
    if (t.ListID != Tasks.front().ListID) return MakeErr<ErrBulkTasksMustBeInSameList>(Tasks.front().ListID, t.ListID);
  }
  return nullptr;
}

web::Result<bool> BulkTask::CanUpdate(OpContext& ctx) {
  if (auto err = checkIfTasksAreOnTheSameList(ctx.db)) return err;
  return CanWriteList(ctx, Tasks.front().ListID);
}

namespace {

// The values WriteTaskColumnsTo writes; rows that would receive the same ones share a statement.
bool SameColumns(const ListTask& a, const ListTask& b) {
  return a.Text == b.Text && a.Description == b.Description && a.Done == b.Done && a.DueDateUnix == b.DueDateUnix &&
         a.RemindersUnix == b.RemindersUnix && a.RepeatAfter == b.RepeatAfter && a.ParentTaskID == b.ParentTaskID &&
         a.Priority == b.Priority && a.StartDateUnix == b.StartDateUnix && a.EndDateUnix == b.EndDateUnix;
}

struct RowGroup {
  ListTask columns;
  std::vector<int64_t> ids;
};

}  // namespace

web::ErrorPtr BulkTask::Update(OpContext& ctx) {
  const ListTask& request = *this;
  AssigneeChecks checks;
  std::vector<RowGroup> groups;
  for (ListTask& task : Tasks) {
    // Each task is judged against the request as sent, never as the previous task left it.
    ListTask wanted = request;
    bool fired = false;
    if (auto err = updateDone(task, wanted, &fired)) return err;
    // Loaded tasks carry no assignees: the named users are added, nobody is removed.
    if (auto err = updateTaskAssignees(ctx.db, task.ID, task.ListID, std::nullopt, wanted.Assignees, &checks)) {
      return err;
    }
    ListTask merged = task;
    db::MergeNonEmpty(merged, wanted);
    if (wanted.RemindersUnix && !wanted.RemindersUnix->empty()) merged.RemindersUnix = wanted.RemindersUnix;
    merged.ID = task.ID;
    merged.ListID = task.ListID;
    if (!wanted.Done || fired) merged.Done = false;
    auto same = std::find_if(groups.begin(), groups.end(), [&](const RowGroup& g) { return SameColumns(g.columns, merged); });
    if (same != groups.end()) {
      same->ids.push_back(task.ID);
    } else {
      std::vector<int64_t> ids{task.ID};
      groups.push_back({std::move(merged), std::move(ids)});
    }
  }
  // One write per set of values: the task rows of a typical bulk change take a few statements, not one each.
  for (RowGroup& g : groups) {
    if (auto err = WriteTaskColumnsTo(ctx.db, g.columns, g.ids)) return err;
  }
  return nullptr;
}

}  // namespace tarvolo::models
