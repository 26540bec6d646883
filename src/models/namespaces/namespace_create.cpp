// Creating a namespace.
#include "metrics/metrics.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

web::ErrorPtr InsertNamespace(db::Executor& db, Namespace& ns, const User& owner) {
  // Create makes the same check before it looks up the owner; this one covers callers that come
  // here directly.
  if (ns.Name.empty()) return MakeErr<ErrNamespaceNameCannotBeEmpty>(int64_t{0}, owner.ID);
  ns.ID = 0;  // always a new row
  // Owner and OwnerID are set together, over whatever the request carried, so the answer and the
  // row agree.
  ns.Owner = owner;
  ns.OwnerID = owner.ID;
  return db.Insert(ns);
}

web::ErrorPtr Namespace::Create(OpContext& ctx) {
  if (Name.empty()) return MakeErr<ErrNamespaceNameCannotBeEmpty>(int64_t{0}, ctx.caller.ID);
  // ctx.caller holds only the identifier and user name, so the full user is loaded for the answer.
  auto owner = GetUserByID(ctx.db, ctx.caller.ID);
  if (!owner.ok()) return owner.err;
  if (auto err = InsertNamespace(ctx.db, *this, owner.value)) return err;
  ctx.AfterCommit([] { metrics::UpdateCount(1, "namespacecount"); });
  return nullptr;
}

}  // namespace tarvolo::models
