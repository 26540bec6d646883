// Links of labels to tasks: one at a time, the labels of one task, and the set replacement.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "models/access/access.h"
#include "models/access/tasks.h"
#include "models/error.h"
#include "models/labels/label.h"
#include "models/labels/label_query.h"

namespace tarvolo::models {

namespace {

// Whether the caller may write the list of task `task_id` (ErrListTaskDoesNotExist when missing).
web::Result<bool> canDoLabelTask(OpContext& ctx, int64_t task_id) {
  auto list = ListOfTask(ctx.db, task_id);
  if (!list.ok()) return list.err;
  return CanWriteList(ctx, list.value);
}

db::Cond Link(int64_t task_id, int64_t label_id) {
  return db::Cond::Eq("task_id", task_id) && db::Cond::Eq("label_id", label_id);
}

// The first label, in request order, that does not exist or that the user may not see refuses
// the whole request.
web::ErrorPtr CheckAddable(db::Executor& db, int64_t user_id, const std::vector<int64_t>& ids) {
  if (ids.empty()) return nullptr;
  const db::Cond named = db::Cond::In("labels.id", ids);
  auto stored = db.QueryInts("SELECT `labels`.`id` FROM `labels` WHERE " + named.Sql(), named.Args());
  if (!stored.ok()) return stored.err;
  const db::Cond visible = named && (db::Cond::Eq("labels.created_by_id", user_id) ||
                                     TopTasksVisibleTo(user_id, "label_task.task_id"));
  auto seen = db.QueryInts("SELECT DISTINCT `labels`.`id` FROM `labels` LEFT JOIN `label_task` "
                           "ON `label_task`.`label_id` = `labels`.`id` WHERE " + visible.Sql(),
                           visible.Args());
  if (!seen.ok()) return seen.err;
  const std::set<int64_t> exists(stored.value.begin(), stored.value.end());
  const std::set<int64_t> readable(seen.value.begin(), seen.value.end());
  for (int64_t id : ids) {
    if (!exists.count(id)) return MakeErr<ErrLabelDoesNotExist>(id);
    if (!readable.count(id)) return MakeErr<ErrUserHasNoAccessToLabel>(id, user_id);
  }
  return nullptr;
}

}  // namespace

web::Result<bool> LabelTask::CanCreate(OpContext& ctx) {
  if (auto label = getLabelByIDSimple(ctx.db, LabelID); !label.ok()) return label.err;
  auto sees = hasAccessToLabel(ctx.db, ctx.caller.ID, LabelID);
  if (!sees.ok() || !sees.value) return sees;
  return canDoLabelTask(ctx, TaskID);
}

web::ErrorPtr LabelTask::Create(OpContext& ctx) {
  auto there = ctx.db.Exist(LabelTask::Desc(), Link(TaskID, LabelID));
  if (!there.ok()) return there.err;
  if (there.value) return MakeErr<ErrLabelIsAlreadyOnTask>(LabelID, TaskID);
  ID = 0;
  return ctx.db.Insert(*this);
}

web::Result<bool> LabelTask::CanDelete(OpContext& ctx) {
  auto writes = canDoLabelTask(ctx, TaskID);
  if (!writes.ok() || !writes.value) return writes;
  return ctx.db.Exist(LabelTask::Desc(), Link(TaskID, LabelID));
}

web::ErrorPtr LabelTask::Delete(OpContext& ctx) {
  auto r = ctx.db.Delete(LabelTask::Desc(), Link(TaskID, LabelID));
  return r.ok() ? nullptr : r.err;
}

web::Result<Records> LabelTask::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  auto list = ListOfTask(ctx.db, TaskID);
  if (!list.ok()) return list.err;
  auto reads = CanReadList(ctx, list.value);
  if (!reads.ok()) return reads.err;
  if (!reads.value) return MakeErr<ErrNoRightToSeeTask>(TaskID, ctx.caller.ID);
  LabelByTaskIDsOptions o;
  o.TaskIDs = {TaskID};
  o.Search = std::string(search);
  o.Page = page;
  auto rows = getLabelsByTaskIDs(ctx.db, o);
  if (!rows.ok()) return rows.err;
  return RecordsOrNull(std::move(rows.value));
}

web::Result<bool> LabelTaskBulk::CanCreate(OpContext& ctx) { return canDoLabelTask(ctx, TaskID); }

// Every label is checked before anything is written, and the writes share one transaction, so
// a refused label leaves the task's links as they were.
web::ErrorPtr LabelTaskBulk::Create(OpContext& ctx) {
  std::vector<int64_t> wanted;  // request order, each once
  if (Labels) {
    for (const auto& l : *Labels) {
      if (l && std::find(wanted.begin(), wanted.end(), l->ID) == wanted.end()) wanted.push_back(l->ID);
    }
  }
  return ctx.db.Transaction([&](db::Executor& tx) -> web::ErrorPtr {
    // Every current link, of labels that still exist.
    auto current = tx.QueryInts(
        "SELECT DISTINCT lt.`label_id` FROM `label_task` lt INNER JOIN `labels` l ON l.`id` = lt.`label_id` "
        "WHERE lt.`task_id` = ?",
        {TaskID});
    if (!current.ok()) return current.err;
    const std::set<int64_t> have(current.value.begin(), current.value.end());
    std::vector<int64_t> added;
    for (int64_t id : wanted) {
      if (!have.count(id)) added.push_back(id);
    }
    if (auto err = CheckAddable(tx, ctx.caller.ID, added)) return err;
    // Links of labels no longer named go, stale links of deleted labels with them.
    auto gone = tx.Delete(LabelTask::Desc(), db::Cond::Eq("task_id", TaskID) && db::Cond::NotIn("label_id", wanted));
    if (!gone.ok()) return gone.err;
    std::vector<LabelTask> links(added.size());
    for (size_t i = 0; i < added.size(); ++i) {
      links[i].TaskID = TaskID;
      links[i].LabelID = added[i];
    }
    return tx.InsertMany(links);
  });
}

}  // namespace tarvolo::models
