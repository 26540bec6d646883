// Changing and deleting a namespace.
#include "metrics/metrics.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/tasks/task.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

web::ErrorPtr Namespace::Update(OpContext& ctx) {
  // After CanUpdate the name is already merged, so an empty one here means the stored name was
  // empty too.
  if (Name.empty()) return MakeErr<ErrNamespaceNameCannotBeEmpty>(ID, int64_t{0});
  auto stored = GetNamespaceByID(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  // Owner id 0 (a body without "owner") keeps the stored owner; another id transfers the namespace.
  OwnerID = stored.value.OwnerID;
  // An id equal to the stored owner is no transfer and skips the lookup. With stored owner 3, a
  // request with 7 must find user 7 before OwnerID changes.
  if (Owner.ID != 0 && Owner.ID != OwnerID) {
    auto next = GetUserByID(ctx.db, Owner.ID);
    if (!next.ok()) return next.err;
    OwnerID = next.value.ID;
  }
  // Only the fields listed here are written. Description joins them just when it is non-empty, so
  // an update without one leaves the column as it is.
  auto fields = db::FieldsOf<Namespace>(&Namespace::Name, &Namespace::OwnerID);
  if (!Description.empty()) fields.push_back(&db::FieldOf<Namespace>(&Namespace::Description));
  auto changed = ctx.db.Update(*this, db::Cond::Eq("id", stored.value.ID), fields);
  if (!changed.ok()) return changed.err;
  // The answer shows the owner as stored, never the owner object the client sent.
  auto owner = GetUserByID(ctx.db, OwnerID);
  Owner = owner.ok() ? owner.value : User{};
  return owner.err;
}

// Loads the namespace with its owner first, so an unknown id or a missing owner ends the call
// before anything is deleted.
web::ErrorPtr Namespace::Delete(OpContext& ctx) {
  auto stored = GetNamespaceByID(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  const int64_t id = stored.value.ID;
  // All deletes share one transaction, so the namespace does not go without its lists and tasks.
  auto err = ctx.db.Transaction([id](db::Executor& tx) -> web::ErrorPtr {
    auto gone = tx.Delete(Namespace::Desc(), db::Cond::Eq("id", id));
    if (!gone.ok()) return gone.err;
    // The ids must be read while the list rows still exist: tasks point to a list, not to a
    // namespace, and are found only through these ids.
    auto lists = tx.QueryInts("SELECT `id` FROM `list` WHERE `namespace_id` = ?", {id});
    if (!lists.ok()) return lists.err;
    auto tasks = tx.Delete(ListTask::Desc(), db::Cond::In("list_id", lists.value));
    if (!tasks.ok()) return tasks.err;
    return tx.Delete(List::Desc(), db::Cond::In("id", lists.value)).err;
  });
  if (err) return err;
  ctx.AfterCommit([] { metrics::UpdateCount(-1, "namespacecount"); });
  return nullptr;
}

}  // namespace tarvolo::models
