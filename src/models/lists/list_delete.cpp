// Deleting lists with everything that hangs on them.
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "models/access/access.h"
#include "models/access/objects.h"
#include "models/labels/label.h"
#include "models/lists/list.h"
#include "models/tasks/task.h"

namespace tarvolo::models {

web::Result<ListsRemoved> DeleteListsWhere(db::Executor& tx, const std::vector<int64_t>& ids) {
  ListsRemoved removed;
  // With no ids, both counts stay zero and no statement runs.
  if (ids.empty()) return removed;
  // The links of the lists' tasks, selected by a subquery over `tasks` while those rows exist.
  const db::Cond of_lists = db::Cond::In("list_id", ids);
  const db::Cond of_tasks = db::Cond::Raw(db::QuoteName("task_id") + " IN (SELECT " + db::QuoteName("id") + " FROM " +
                                              db::QuoteName("tasks") + " WHERE " + of_lists.Sql() + ")",
                                          of_lists.Args());
  // Both link tables must be emptied before the tasks: the subquery finds links through `tasks`,
  // so with those rows gone it would match nothing and leave the links behind.
  for (const db::Descriptor* links : {&ListTaskAssginee::Desc(), &LabelTask::Desc()}) {
    auto gone = tx.Delete(*links, of_tasks);
    if (!gone.ok()) return gone.err;
  }
  auto tasks = tx.Delete(ListTask::Desc(), of_lists);
  if (!tasks.ok()) return tasks.err;
  if (auto err = DeleteListShares(tx, ids)) return err;
  auto lists = tx.Delete(List::Desc(), db::Cond::In("id", ids));
  if (!lists.ok()) return lists.err;
  // Only list and task rows are counted, not links or shares.
  removed.lists = lists.value;
  removed.tasks = tasks.value;
  return removed;
}

web::ErrorPtr List::Delete(OpContext& ctx) {
  ListsRemoved removed;
  auto err = ctx.db.Transaction([&](db::Executor& tx) -> web::ErrorPtr {
    // A missing list ends the transaction with its error before anything is deleted.
    if (auto missing = GetSimpleByID(tx)) return missing;
    auto r = DeleteListsWhere(tx, {ID});
    if (!r.ok()) return r.err;
    removed = r.value;
    return nullptr;
  });
  if (err) return err;
  // The counts are captured by value, so the callback does not depend on this frame. Deleting a
  // list with 3 tasks moves the list counter by -1 and the task counter by -3.
  ctx.AfterCommit([removed] {
    metrics::UpdateCount(-removed.lists, metrics::ListCountKey);
    if (removed.tasks != 0) metrics::UpdateCount(-removed.tasks, metrics::TaskCountKey);
  });
  return nullptr;
}

}  // namespace tarvolo::models
