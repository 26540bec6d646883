// The operations and rights of a label.
#include <memory>
#include <vector>

#include "models/access/tasks.h"
#include "models/accounts/user_get.h"
#include "models/error.h"
#include "models/labels/label.h"

namespace tarvolo::models {

namespace {

web::Result<bool> IsLabelOwner(OpContext& ctx, int64_t label_id) {
  auto stored = getLabelByIDSimple(ctx.db, label_id);
  if (!stored.ok()) return stored.err;
  return ctx.caller.ID != 0 && stored.value.CreatedByID == ctx.caller.ID;
}

}  // namespace

web::ErrorPtr Label::Create(OpContext& ctx) {
  ID = 0;
  CreatedByID = ctx.caller.ID;
  CreatedBy = std::make_shared<User>(ctx.caller);
  return ctx.db.Insert(*this);
}

web::ErrorPtr Label::Update(OpContext& ctx) {
  // An empty field keeps the stored value.
  std::vector<const db::Field*> fields;
  if (!Title.empty()) fields.push_back(&db::FieldOf<Label>(&Label::Title));
  if (!Description.empty()) fields.push_back(&db::FieldOf<Label>(&Label::Description));
  if (!HexColor.empty()) fields.push_back(&db::FieldOf<Label>(&Label::HexColor));
  if (auto r = ctx.db.Update(*this, db::Cond::Eq("id", ID), fields); !r.ok()) return r.err;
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
  auto creator = GetUserByID(ctx.db, CreatedByID);
  if (!creator.ok()) return creator.err;
  CreatedBy = std::make_shared<User>(std::move(creator.value));
  return nullptr;
}

web::Result<Records> Label::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  LabelRowsOptions o;
  o.own_labels_of = ctx.caller.ID;
  o.tasks = TopTasksVisibleTo(ctx.caller.ID, "label_task.task_id");
  o.search = std::string(search);
  o.page = page;
  auto rows = FindLabelRows(ctx.db, o);
  if (!rows.ok()) return rows.err;
  return RecordsOrNull(std::move(rows.value));
}

web::Result<bool> Label::CanCreate(OpContext&) { return true; }
web::Result<bool> Label::CanRead(OpContext& ctx) { return hasAccessToLabel(ctx.db, ctx.caller.ID, ID); }
web::Result<bool> Label::CanUpdate(OpContext& ctx) { return IsLabelOwner(ctx, ID); }
web::Result<bool> Label::CanDelete(OpContext& ctx) { return IsLabelOwner(ctx, ID); }

}  // namespace tarvolo::models
