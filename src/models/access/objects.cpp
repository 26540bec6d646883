#include "models/access/objects.h"

#include "models/error.h"
#include "models/shares/shares.h"

namespace tarvolo::models {

namespace {

constexpr int64_t kMemoryOnlyNamespace = -1;

web::ErrorPtr DeleteOf(db::Executor& tx, const db::Descriptor& share, const char* column,
                       const std::vector<int64_t>& ids) {
  auto gone = tx.Delete(share, db::Cond::In(column, ids));
  return gone.err;
}

}  // namespace

web::Result<int64_t> NamespaceOwner(db::Executor& db, int64_t namespace_id) {
  if (namespace_id == 0) return MakeErr<ErrNamespaceDoesNotExist>(int64_t{0});
  if (namespace_id == kMemoryOnlyNamespace) return int64_t{0};
  auto owner = db.QueryInts("SELECT " + db::QuoteName("owner_id") + " FROM " + db::QuoteName("namespaces") +
                                " WHERE " + db::QuoteName("id") + " = ?",
                            {namespace_id});
  if (!owner.ok()) return owner.err;
  if (owner.value.empty()) return MakeErr<ErrNamespaceDoesNotExist>(namespace_id);
  return owner.value.front();
}

web::ErrorPtr DeleteListShares(db::Executor& tx, const std::vector<int64_t>& list_ids) {
  if (auto err = DeleteOf(tx, ListUser::Desc(), ObjectColumn(Object::List), list_ids)) return err;
  return DeleteOf(tx, TeamList::Desc(), ObjectColumn(Object::List), list_ids);
}

web::ErrorPtr DeleteNamespaceShares(db::Executor& tx, const std::vector<int64_t>& namespace_ids) {
  if (auto err = DeleteOf(tx, NamespaceUser::Desc(), ObjectColumn(Object::Namespace), namespace_ids)) return err;
  return DeleteOf(tx, TeamNamespace::Desc(), ObjectColumn(Object::Namespace), namespace_ids);
}

}  // namespace tarvolo::models
