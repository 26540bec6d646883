// Who may read, write and administer a namespace.
#include "db/merge.h"
#include "models/access/access.h"
#include "models/namespaces/namespace.h"

namespace tarvolo::models {

web::Result<bool> Namespace::checkRight(OpContext& ctx, Need need, bool merge) {
  auto stored = LoadStoredNamespace(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  // The decision rests on the stored row, never on what the request carried.
  const int64_t id = stored.value.ID;
  const int64_t owner = stored.value.OwnerID;
  if (merge) db::MergeNonEmpty(stored.value, *this);
  static_cast<Namespace&>(*this) = std::move(stored.value);
  // The pseudo namespace has no row and no owner: nobody holds a right on it.
  if (id == kPseudoNamespaceID) return false;
  if (ctx.caller.ID != 0 && ctx.caller.ID == owner) return true;
  return HoldsOnNamespace(ctx.db, ctx.caller.ID, id, need);
}

web::Result<bool> Namespace::CanCreate(OpContext&) { return true; }
web::Result<bool> Namespace::CanRead(OpContext& ctx) { return checkRight(ctx, Need::Read); }
web::Result<bool> Namespace::CanWrite(OpContext& ctx) { return checkRight(ctx, Need::Write); }
web::Result<bool> Namespace::CanUpdate(OpContext& ctx) { return checkRight(ctx, Need::Admin, true); }
web::Result<bool> Namespace::CanDelete(OpContext& ctx) { return checkRight(ctx, Need::Admin); }
web::Result<bool> Namespace::IsAdmin(OpContext& ctx) { return checkRight(ctx, Need::Admin); }

}  // namespace tarvolo::models
