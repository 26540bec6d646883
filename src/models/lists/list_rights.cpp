// Who may read, write and administer a list, and create lists in a namespace.
#include "models/access/access.h"
#include "models/access/objects.h"
#include "models/lists/list.h"

namespace tarvolo::models {

namespace {

// The stored copy of the request's list decides; the request record keeps its values.
web::Result<bool> OnStoredCopy(OpContext& ctx, int64_t id, Need need) {
  List stored;
  stored.ID = id;
  if (auto err = stored.GetSimpleByID(ctx.db)) return err;
  if (stored.isOwner(ctx.caller)) return true;
  return stored.checkRight(ctx.db, ctx.caller, need);
}

}  // namespace

web::Result<bool> List::checkRight(db::Executor& db, const User& user, Need need) const {
  return HoldsOnList(db, user.ID, ID, need);
}

web::Result<bool> List::CanRead(OpContext& ctx) {
  if (auto err = GetSimpleByID(ctx.db)) return err;  // ReadOne works on the stored list
  if (isOwner(ctx.caller)) return true;
  return checkRight(ctx.db, ctx.caller, Need::Read);
}

web::Result<bool> List::CanWrite(OpContext& ctx) { return OnStoredCopy(ctx, ID, Need::Write); }
web::Result<bool> List::CanUpdate(OpContext& ctx) { return CanWrite(ctx); }
web::Result<bool> List::IsAdmin(OpContext& ctx) { return OnStoredCopy(ctx, ID, Need::Admin); }
web::Result<bool> List::CanDelete(OpContext& ctx) { return IsAdmin(ctx); }

// Creating a list needs write on the namespace named by the path (the pseudo namespace has no
// owner and no shares: nobody may).
web::Result<bool> List::CanCreate(OpContext& ctx) {
  auto owner = NamespaceOwner(ctx.db, NamespaceID);
  if (!owner.ok()) return owner.err;
  if (ctx.caller.ID != 0 && owner.value == ctx.caller.ID) return true;
  return HoldsOnNamespace(ctx.db, ctx.caller.ID, NamespaceID, Need::Write);
}

}  // namespace tarvolo::models
