// The namespace listing and the reads of lists it needs. A page costs a fixed number of
// statements: namespaces, their owners, their lists, the shared lists, then tasks and list owners.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/json.h"
#include "models/engine.h"
#include "models/namespaces/namespace.h"
#include "models/tasks/task.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

namespace {

std::vector<int64_t> Distinct(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Lists shared with the user one by one: a user share of the list, or a team share of it
// reaching one of the user's teams. Whoever owns them.
web::Result<std::vector<List>> SharedLists(db::Executor& on, int64_t user_id) {
  const std::string sql =
      "SELECT " + db::ColumnList(List::Desc(), "l") + " FROM `list` l WHERE l.`id` IN "
      "(SELECT `list_id` FROM `users_list` WHERE `user_id` = ?) OR l.`id` IN "
      "(SELECT tl.`list_id` FROM `team_list` tl INNER JOIN `team_members` tm ON tm.`team_id` = tl.`team_id` "
      "WHERE tm.`user_id` = ?) ORDER BY l.`id`";
  return on.FindSQL<List>(sql, {user_id, user_id});
}

}  // namespace

web::ErrorPtr AddListDetails(std::vector<List>& lists) {
  if (lists.empty()) return nullptr;
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  std::vector<int64_t> ids, owners;
  for (const List& l : lists) {
    ids.push_back(l.ID);
    owners.push_back(l.OwnerID);
  }
  auto tasks = e->FindIn<ListTask>("list_id", Distinct(ids));
  if (!tasks.ok()) return tasks.err;
  auto users = e->FindIn<User>("id", Distinct(owners));
  if (!users.ok()) return users.err;

  std::map<int64_t, const User*> owner_of;
  for (const User& u : users.value) owner_of.emplace(u.ID, &u);
  std::map<int64_t, std::vector<const ListTask*>> tasks_of;
  for (const ListTask& t : tasks.value) tasks_of[t.ListID].push_back(&t);
  for (List& l : lists) {
    if (auto o = owner_of.find(l.OwnerID); o != owner_of.end()) l.Owner = *o->second;
    if (auto t = tasks_of.find(l.ID); t != tasks_of.end()) {
      l.Tasks.emplace();
      for (const ListTask* task : t->second) l.Tasks->push_back(std::make_shared<ListTask>(*task));
    }
  }
  return nullptr;
}

web::Result<std::vector<List>> GetListsByNamespaceID(int64_t namespace_id, const User& caller) {
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  db::Query of_namespace;
  of_namespace.where = db::Cond::Eq("namespace_id", namespace_id);
  auto lists = namespace_id == kPseudoNamespaceID ? SharedLists(*e, caller.ID) : e->Find<List>(of_namespace);
  if (!lists.ok()) return lists.err;
  if (auto err = AddListDetails(lists.value)) return err;
  return lists;
}

web::Result<nlohmann::ordered_json> Namespace::ReadAll(std::string_view search, web::Auth& a, int64_t page) {
  auto caller = getUserWithError(a);
  if (!caller.ok()) return caller.err;
  const int64_t me = caller.value.ID;
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");

  std::vector<NamespaceWithLists> result(1);
  static_cast<Namespace&>(result[0]) = PseudoNamespace();
  result[0].Owner = User{};
  result[0].Owner.ID = me;
  result[0].Owner.Username = caller.value.Username;
  result[0].Lists.emplace();

  auto [limit, offset] = getLimitFromPageIndex(page);
  const std::string sql =
      "SELECT " + db::ColumnList(NamespaceWithLists::Desc(), "namespaces") + " FROM `namespaces` WHERE "
      "(`namespaces`.`owner_id` = ? OR `namespaces`.`id` IN "
      "(SELECT `namespace_id` FROM `users_namespace` WHERE `user_id` = ?) OR `namespaces`.`id` IN "
      "(SELECT tn.`namespace_id` FROM `team_namespaces` tn INNER JOIN `team_members` tm ON tm.`team_id` = tn.`team_id` "
      "WHERE tm.`user_id` = ?)) AND `namespaces`.`name` LIKE ? ORDER BY `namespaces`.`id`" +
      db::LimitText(limit, offset);
  auto page_rows = e->FindSQL<NamespaceWithLists>(sql, {me, me, me, "%" + std::string(search) + "%"});
  if (!page_rows.ok()) return page_rows.err;
  for (auto& n : page_rows.value) result.push_back(std::move(n));

  std::vector<int64_t> ns_ids, owner_ids;
  for (size_t i = 1; i < result.size(); ++i) {
    ns_ids.push_back(result[i].ID);
    owner_ids.push_back(result[i].OwnerID);
  }
  auto owners = e->FindIn<User>("id", Distinct(owner_ids));
  if (!owners.ok()) return owners.err;
  auto lists = e->FindIn<List>("namespace_id", ns_ids);
  if (!lists.ok()) return lists.err;
  auto shared = SharedLists(*e, me);
  if (!shared.ok()) return shared.err;
  if (shared.value.empty()) result.erase(result.begin());
  for (List& l : shared.value) {
    l.NamespaceID = kPseudoNamespaceID;  // in memory only
    lists.value.push_back(std::move(l));
  }
  if (auto err = AddListDetails(lists.value)) return err;

  std::map<int64_t, const User*> owner_of;
  for (const User& u : owners.value) owner_of.emplace(u.ID, &u);
  std::map<int64_t, std::vector<const List*>> lists_of;
  for (const List& l : lists.value) lists_of[l.NamespaceID].push_back(&l);

  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (NamespaceWithLists& n : result) {
    if (n.ID != kPseudoNamespaceID) {
      if (auto o = owner_of.find(n.OwnerID); o != owner_of.end()) n.Owner = *o->second;
    }
    if (auto ls = lists_of.find(n.ID); ls != lists_of.end()) {
      n.Lists.emplace();
      for (const List* l : ls->second) n.Lists->push_back(std::make_shared<List>(*l));
    }
    out.push_back(db::ToJSON(n));
  }
  return out;
}

}  // namespace tarvolo::models
