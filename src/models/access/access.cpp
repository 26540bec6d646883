#include "models/access/access.h"

#include <string>

#include "models/access/share_tables.h"

namespace tarvolo::models {

namespace {

int64_t Lowest(Need n) {
  switch (n) {
    case Need::Read: return RightRead;
    case Need::Write: return RightWrite;
    case Need::Admin: return RightAdmin;
  }
  return RightAdmin;
}

std::string Q(std::string_view name) { return db::QuoteName(name); }

// "s.`right` BETWEEN ? AND 2": a level outside the known ones never counts.
std::string LevelIn(std::string_view alias) {
  return Q(std::string(alias) + ".right") + " BETWEEN ? AND " + std::to_string(int64_t{RightAdmin});
}

// "s.`team_id` IN (the user's teams)" for a team share, "s.`user_id` = ?" for a user share; the
// subquery runs over the user's memberships, so a team's size never multiplies the work.
std::string SubjectIs(const ShareKind& k, std::string_view alias) {
  const std::string col = Q(std::string(alias) + "." + SubjectColumn(k.subject));
  if (k.subject == Subject::User) return col + " = ?";
  return col + " IN (SELECT " + Q("m.team_id") + " FROM " + Q("team_members") + " m WHERE " + Q("m.user_id") + " = ?)";
}

// The objects that shares of kind k give the user at a level of `need`.
db::Cond ObjectsSharedBy(const ShareKind& k, int64_t user_id, Need need, std::string_view object_column) {
  const std::string sql = Q(object_column) + " IN (SELECT " + Q(std::string("s.") + ObjectColumn(k.object)) +
                          " FROM " + Q(k.table) + " s WHERE " + SubjectIs(k, "s") + " AND " + LevelIn("s") + ")";
  return db::Cond::Raw(sql, {user_id, Lowest(need)}).Uncached();
}

std::string Column(std::string_view ref, std::string_view column) { return std::string(ref) + "." + std::string(column); }

// One branch of a check: a share of kind k on the object `target` (a list or namespace id bound
// as "?"). A namespace share asked about a list is reached through the list's namespace.
void AddProbe(std::string& sql, db::Params& params, const ShareKind& k, Object asked, int64_t id, int64_t user_id,
              Need need) {
  sql += " UNION ALL SELECT 1 FROM " + Q(k.table) + " s";
  if (k.object == Object::Namespace && asked == Object::List) {
    sql += " INNER JOIN " + Q("list") + " l ON " + Q("l.namespace_id") + " = " + Q("s.namespace_id") + " WHERE " +
           Q("l.id") + " = ?";
  } else {
    sql += " WHERE " + Q(std::string("s.") + ObjectColumn(k.object)) + " = ?";
  }
  sql += " AND " + SubjectIs(k, "s") + " AND " + LevelIn("s");
  params.insert(params.end(), {id, user_id, Lowest(need)});
}

web::Result<bool> AnyRow(db::Executor& db, const std::string& sql, const db::Params& params) {
  auto rows = db.QueryInts(sql + " LIMIT 1", params);
  if (!rows.ok()) return rows.err;
  return !rows.value.empty();
}

}  // namespace

db::Cond NamespacesVisibleTo(int64_t user_id, Need need, std::string_view ref) {
  const std::string id = Column(ref, "id");
  return db::Cond::Eq(Column(ref, "owner_id"), user_id) || ObjectsSharedBy(kNamespaceUser, user_id, need, id) ||
         ObjectsSharedBy(kTeamNamespace, user_id, need, id);
}

db::Cond ListsVisibleTo(int64_t user_id, Need need, std::string_view ref) {
  const std::string id = Column(ref, "id");
  const std::string ns = Column(ref, "namespace_id");
  return db::Cond::Eq(Column(ref, "owner_id"), user_id) || ObjectsSharedBy(kListUser, user_id, need, id) ||
         ObjectsSharedBy(kTeamList, user_id, need, id) || ObjectsSharedBy(kNamespaceUser, user_id, need, ns) ||
         ObjectsSharedBy(kTeamNamespace, user_id, need, ns);
}

db::Cond ListsSharedWith(int64_t user_id, std::string_view ref) {
  const std::string id = Column(ref, "id");
  return ObjectsSharedBy(kListUser, user_id, Need::Read, id) || ObjectsSharedBy(kTeamList, user_id, Need::Read, id);
}

web::Result<bool> HoldsOnNamespace(db::Executor& db, int64_t user_id, int64_t namespace_id, Need need) {
  std::string sql = "SELECT 1 FROM " + Q("namespaces") + " WHERE " + Q("id") + " = ? AND " + Q("owner_id") + " = ?";
  db::Params params{namespace_id, user_id};
  for (const ShareKind* k : {&kNamespaceUser, &kTeamNamespace}) {
    AddProbe(sql, params, *k, Object::Namespace, namespace_id, user_id, need);
  }
  return AnyRow(db, sql, params);
}

web::Result<bool> HoldsOnList(db::Executor& db, int64_t user_id, int64_t list_id, Need need) {
  std::string sql = "SELECT 1 FROM " + Q("list") + " WHERE " + Q("id") + " = ? AND " + Q("owner_id") + " = ?";
  db::Params params{list_id, user_id};
  for (const ShareKind* k : {&kListUser, &kTeamList, &kNamespaceUser, &kTeamNamespace}) {
    AddProbe(sql, params, *k, Object::List, list_id, user_id, need);
  }
  return AnyRow(db, sql, params);
}

}  // namespace tarvolo::models
