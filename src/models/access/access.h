// Every right on namespaces and lists, and every "what may this caller see", in one place.
//
// Sources of a right:
//   namespace: its owner (every level); a user share or a team share of it (through membership
//              in that team; the member's admin flag plays no part).
//   list:      its owner (every level); a user or team share of the list; a user or team share of
//              the list's namespace. Owning the namespace gives no right on another user's list
//              in it (the namespace owner may create lists: that is the namespace's write right).
// A share counts when its level is in the asked set (read {0,1,2}, write {1,2}, admin {2}); a
// level outside 0-2 counts for nothing.
//
// Conditions (db::Cond) embed into any query over `list` or `namespaces`: `ref` is the table's
// name or alias in that query ("l", "namespaces") and is spliced into the SQL, so it is always a
// constant of the code, never outside text. Their subqueries are driven by the caller's own
// shares and memberships over indexed columns (never an IN list built in memory), so their cost
// grows with what the caller holds, never with shares x team members. They are marked
// Uncached, so Find and Count never answer them from the query cache (a share removed elsewhere
// counts at once). MySQL refuses a subquery over the table a DELETE or UPDATE writes: select the
// ids first there.
//
// Checks (Holds*) are one statement reading at most one row, driven by the object's identifier.
// A database failure is an error value (answered 500), never a "no".
#pragma once

#include <cstdint>
#include <string_view>

#include "db/engine.h"
#include "db/value.h"
#include "models/operation.h"
#include "models/right.h"
#include "web/web.h"

namespace tarvolo::models {

// The set of levels a check asks for.
enum class Need { Read, Write, Admin };

// --- visibility, as conditions ---------------------------------------------------------------

// Namespaces the user owns or holds `need` on through a user or team share of the namespace.
db::Cond NamespacesVisibleTo(int64_t user_id, Need need, std::string_view ref);
// Lists the user owns or holds `need` on through a share of the list or of its namespace.
db::Cond ListsVisibleTo(int64_t user_id, Need need, std::string_view ref);
// Lists shared with the user one by one (a user share, or a team share reaching the user, of the
// list itself), at any level, whoever owns them.
db::Cond ListsSharedWith(int64_t user_id, std::string_view ref);

// --- one object ------------------------------------------------------------------------------

web::Result<bool> HoldsOnNamespace(db::Executor& db, int64_t user_id, int64_t namespace_id, Need need);
web::Result<bool> HoldsOnList(db::Executor& db, int64_t user_id, int64_t list_id, Need need);

// The caller of `ctx` on list `list_id` (the list checks of every record call these).
inline web::Result<bool> CanReadList(OpContext& ctx, int64_t list_id) {
  return HoldsOnList(ctx.db, ctx.caller.ID, list_id, Need::Read);
}
inline web::Result<bool> CanWriteList(OpContext& ctx, int64_t list_id) {
  return HoldsOnList(ctx.db, ctx.caller.ID, list_id, Need::Write);
}
inline web::Result<bool> IsListAdmin(OpContext& ctx, int64_t list_id) {
  return HoldsOnList(ctx.db, ctx.caller.ID, list_id, Need::Admin);
}

}  // namespace tarvolo::models
