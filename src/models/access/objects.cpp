/*
 * Looks up a namespace's owner, removes shares ahead of object deletes, and inserts a bare
 * namespace row. Both share deletes run the same helper, first on the user share table and then on
 * the team one, with names taken from the ShareKind constants. The two statements are separate, so
 * only the caller's transaction keeps them together.
 */
#include "models/access/objects.h"

#include <ctime>

#include "models/error.h"
#include "models/access/share_tables.h"

namespace tarvolo::models {

namespace {

constexpr int64_t kMemoryOnlyNamespace = -1;

web::ErrorPtr DeleteOf(db::Executor& tx, const ShareKind& k, const std::vector<int64_t>& ids) {
  const db::Cond where = db::Cond::In(ObjectColumn(k.object), ids);
  // A condition that can match nothing ends here as success, without sending a statement.
  if (where.IsNever()) return nullptr;
  return tx.Exec("DELETE FROM " + db::QuoteName(k.table) + " WHERE " + where.Sql(), where.Args(), {k.table}).err;
}

}  // namespace

web::Result<int64_t> NamespaceOwner(db::Executor& db, int64_t namespace_id) {
  if (namespace_id == 0) return MakeErr<ErrNamespaceDoesNotExist>(int64_t{0});
  // Answered before the query, because -1 has no row and would otherwise come out as
  // ErrNamespaceDoesNotExist.
  if (namespace_id == kMemoryOnlyNamespace) return int64_t{0};
  auto owner = db.QueryInts("SELECT " + db::QuoteName("owner_id") + " FROM " + db::QuoteName("namespaces") +
                                " WHERE " + db::QuoteName("id") + " = ?",
                            {namespace_id});
  if (!owner.ok()) return owner.err;
  if (owner.value.empty()) return MakeErr<ErrNamespaceDoesNotExist>(namespace_id);
  return owner.value.front();
}

web::ErrorPtr DeleteListShares(db::Executor& tx, const std::vector<int64_t>& list_ids) {
  // A failure here skips the team shares, and one in the next delete leaves the user shares
  // already gone until the transaction rolls back.
  if (auto err = DeleteOf(tx, kListUser, list_ids)) return err;
  return DeleteOf(tx, kTeamList, list_ids);
}

web::ErrorPtr DeleteNamespaceShares(db::Executor& tx, const std::vector<int64_t>& namespace_ids) {
  if (auto err = DeleteOf(tx, kNamespaceUser, namespace_ids)) return err;
  return DeleteOf(tx, kTeamNamespace, namespace_ids);
}

web::ErrorPtr InsertNamespaceRow(db::Executor& db, int64_t owner_id, const std::string& name,
                                 const std::string& description) {
  // One clock reading fills both columns, so a new row starts with created equal to updated.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto r = db.Exec("INSERT INTO " + db::QuoteName("namespaces") + " (" + db::QuoteName("name") + "," +
                       db::QuoteName("description") + "," + db::QuoteName("owner_id") + "," + db::QuoteName("created") +
                       "," + db::QuoteName("updated") + ") VALUES (?,?,?,?,?)",
                   {name, description, owner_id, now, now}, {"namespaces"});
  return r.err;
}

}  // namespace tarvolo::models
