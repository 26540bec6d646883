// The label rows: which labels a user may see, and which labels tasks carry.
#include <string>
#include <vector>

#include "db/attach.h"
#include "models/access/tasks.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/labels/label.h"

namespace tarvolo::models {

namespace {

// The labels joined with their links, narrowed to those the options count.
db::Cond Counted(const LabelRowsOptions& o) {
  db::Cond c = o.tasks.Empty() ? db::Cond::Never() : o.tasks;
  if (o.own_labels_of != 0) c = db::Cond::Eq("labels.created_by_id", o.own_labels_of) || c;
  return c;
}

const std::string& FromLabelsAndLinks() {
  static const std::string from =
      " FROM `labels` LEFT JOIN `label_task` ON `label_task`.`label_id` = `labels`.`id` WHERE ";
  return from;
}

}  // namespace

web::Result<Label> getLabelByIDSimple(db::Executor& db, int64_t id) {
  Label l;
  auto found = db.GetByID(l, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrLabelDoesNotExist>(id);
  return l;
}

web::Result<bool> hasAccessToLabel(db::Executor& db, int64_t user_id, int64_t label_id) {
  const db::Cond c = db::Cond::Eq("labels.id", label_id) &&
                     (db::Cond::Eq("labels.created_by_id", user_id) ||
                      TopTasksVisibleTo(user_id, "label_task.task_id"));
  auto rows = db.QueryInts("SELECT 1" + FromLabelsAndLinks() + c.Sql() + " LIMIT 1", c.Args());
  if (!rows.ok()) return rows.err;
  return !rows.value.empty();
}

web::Result<std::vector<LabelWithTaskID>> FindLabelRows(db::Executor& db, const LabelRowsOptions& o) {
  const db::Cond c = Counted(o) && db::Cond::Contains("labels.title", o.search);
  if (c.IsNever()) return std::vector<LabelWithTaskID>{};
  auto [limit, offset] = getLimitFromPageIndex(o.page);
  // One row per pair of label and task, however many equal links there are.
  const std::string sql = "SELECT DISTINCT `label_task`.`task_id`," + db::ColumnList(Label::Desc(), "labels") +
                          FromLabelsAndLinks() + c.Sql() + " ORDER BY `labels`.`id`, `label_task`.`task_id`" +
                          db::LimitText(limit, offset);
  auto rows = db.FindSQL<LabelWithTaskID>(sql, c.Args());
  if (!rows.ok()) return rows.err;
  if (auto err = db::AttachOne(db, rows.value, &Label::CreatedByID, &Label::CreatedBy)) return err;
  return rows;
}

}  // namespace tarvolo::models
