// Who may read, write and administer a namespace.
#include <string>

#include "models/engine.h"
#include "models/namespaces/namespace.h"
#include "models/namespaces/namespace_internal.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

namespace {

// Whether a user or team share of the namespace reaches the user with one of the levels.
web::Result<bool> HasShare(int64_t namespace_id, int64_t user_id, std::initializer_list<Right> levels) {
  if (levels.size() == 0) return false;
  std::string in;
  db::Params params{namespace_id, user_id};
  for (Right r : levels) {
    in += in.empty() ? "?" : ",?";
    params.emplace_back(r);
  }
  params.emplace_back(namespace_id);
  params.emplace_back(user_id);
  for (Right r : levels) params.emplace_back(r);
  const std::string sql =
      "SELECT 1 FROM `users_namespace` WHERE `namespace_id` = ? AND `user_id` = ? AND `right` IN (" + in + ")"
      " UNION ALL SELECT 1 FROM `team_namespaces` tn INNER JOIN `team_members` tm ON tm.`team_id` = tn.`team_id`"
      " WHERE tn.`namespace_id` = ? AND tm.`user_id` = ? AND tn.`right` IN (" + in + ") LIMIT 1";
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  auto rows = e->QueryInts(sql, params);
  if (!rows.ok()) return rows.err;
  return !rows.value.empty();
}

}  // namespace

web::Result<bool> Namespace::checkRight(web::Auth& a, std::initializer_list<Right> levels, bool merge) {
  auto stored = LoadStoredNamespace(ID);
  if (!stored.ok()) return stored.err;
  const Namespace decided_on = stored.value;
  if (merge) MergeNonEmpty(stored.value, *this);
  static_cast<Namespace&>(*this) = stored.value;
  // The pseudo namespace has no row and no owner: nobody holds a right on it.
  if (decided_on.ID == kPseudoNamespaceID) return false;
  User caller = getUserForRights(a);
  if (caller.ID != 0 && caller.ID == decided_on.OwnerID) return true;
  return HasShare(decided_on.ID, caller.ID, levels);
}

web::Result<bool> Namespace::CanCreate(web::Auth&) { return true; }
web::Result<bool> Namespace::CanRead(web::Auth& a) { return checkRight(a, {RightRead, RightWrite, RightAdmin}); }
web::Result<bool> Namespace::CanWrite(web::Auth& a) { return checkRight(a, {RightWrite, RightAdmin}); }
web::Result<bool> Namespace::CanUpdate(web::Auth& a) { return checkRight(a, {RightAdmin}, true); }
web::Result<bool> Namespace::CanDelete(web::Auth& a) { return checkRight(a, {RightAdmin}); }
web::Result<bool> Namespace::IsAdmin(web::Auth& a) { return checkRight(a, {RightAdmin}); }

}  // namespace tarvolo::models
