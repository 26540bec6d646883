// The operations and rights of a label.
#include <memory>
#include <vector>

#include "models/access/tasks.h"
#include "models/accounts/user_get.h"
#include "models/error.h"
#include "models/labels/label.h"
#include "models/labels/label_query.h"

namespace tarvolo::models {

web::Result<Label> getLabelByIDSimple(db::Executor& db, int64_t id) {
  Label l;
  auto found = db.GetByID(l, id);
  if (!found.ok()) return found.err;
  // A missing row is not a read failure: the read succeeds with false, and only here does that
  // become a typed error, which carries status 404.
  if (!found.value) return MakeErr<ErrLabelDoesNotExist>(id);
  return l;
}

web::Result<bool> hasAccessToLabel(db::Executor& db, int64_t user_id, int64_t label_id) {
  // The inner parentheses are needed: && binds tighter than ||, so without them one visible task
  // with some label would grant access to every label_id.
  const db::Cond c = db::Cond::Eq("labels.id", label_id) &&
                     (db::Cond::Eq("labels.created_by_id", user_id) ||
                      TopTasksVisibleTo(user_id, "label_task.task_id"));
  // LEFT JOIN keeps a label that no task carries, which its creator must still reach. A label on
  // several tasks yields several rows, and one is enough for the answer.
  auto rows = db.QueryInts("SELECT 1 FROM `labels` LEFT JOIN `label_task` ON `label_task`.`label_id` = `labels`.`id`"
                           " WHERE " + c.Sql() + " LIMIT 1",
                           c.Args());
  if (!rows.ok()) return rows.err;
  // An unknown label gives no row, so the answer is false and not an error.
  return !rows.value.empty();
}

namespace {

web::Result<bool> IsLabelOwner(OpContext& ctx, int64_t label_id) {
  auto stored = getLabelByIDSimple(ctx.db, label_id);
  if (!stored.ok()) return stored.err;
  // The test for 0 keeps a caller without an ID from owning a label whose creator is stored as 0.
  return ctx.caller.ID != 0 && stored.value.CreatedByID == ctx.caller.ID;
}

}  // namespace

web::ErrorPtr Label::Create(OpContext& ctx) {
  // ID and creator are overwritten, so values sent with the request do not count.
  ID = 0;
  CreatedByID = ctx.caller.ID;
  CreatedBy = std::make_shared<User>(ctx.caller);
  return ctx.db.Insert(*this);
}

web::ErrorPtr Label::Update(OpContext& ctx) {
  // An empty field keeps the stored value.
  std::vector<const db::Field*> fields;
  // Only the listed fields are passed to the update. With just Title set, description and color
  // stay as stored; for the same reason a text can be changed here but not cleared.
  if (!Title.empty()) fields.push_back(&db::FieldOf<Label>(&Label::Title));
  if (!Description.empty()) fields.push_back(&db::FieldOf<Label>(&Label::Description));
  if (!HexColor.empty()) fields.push_back(&db::FieldOf<Label>(&Label::HexColor));
  if (auto r = ctx.db.Update(*this, db::Cond::Eq("id", ID), fields); !r.ok()) return r.err;
  // Reads the row back, so that the fields left out above and the creator are filled in too.
  return ReadOne(ctx);
}

web::ErrorPtr Label::Delete(OpContext& ctx) {
  auto r = ctx.db.Delete(Label::Desc(), db::Cond::Eq("id", ID));
  return r.ok() ? nullptr : r.err;
}

web::ErrorPtr Label::ReadOne(OpContext& ctx) {
  auto stored = getLabelByIDSimple(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  *this = std::move(stored.value);
  // CreatedByID is the stored value by now, because the assignment above replaced the whole
  // object. If this lookup fails, the label fields have already been replaced.
  auto creator = GetUserByID(ctx.db, CreatedByID);
  if (!creator.ok()) return creator.err;
  CreatedBy = std::make_shared<User>(std::move(creator.value));
  return nullptr;
}

web::Result<Records> Label::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  LabelByTaskIDsOptions o;
  o.User = ctx.caller;
  o.GetUnusedLabels = true;
  o.TaskIDsQuery = TopTaskIDsVisibleTo(ctx.caller.ID);
  o.Search = std::string(search);
  o.Page = page;
  auto rows = getLabelsByTaskIDs(ctx.db, o);
  if (!rows.ok()) return rows.err;
  return RecordsOrNull(std::move(rows.value));
}

// For an unknown ID, CanRead answers false, while CanUpdate and CanDelete return
// ErrLabelDoesNotExist, since they load the label first.
web::Result<bool> Label::CanCreate(OpContext&) { return true; }
web::Result<bool> Label::CanRead(OpContext& ctx) { return hasAccessToLabel(ctx.db, ctx.caller.ID, ID); }
web::Result<bool> Label::CanUpdate(OpContext& ctx) { return IsLabelOwner(ctx, ID); }
web::Result<bool> Label::CanDelete(OpContext& ctx) { return IsLabelOwner(ctx, ID); }

}  // namespace tarvolo::models
