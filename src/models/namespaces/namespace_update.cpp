// Changing and deleting a namespace.
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/tasks/task.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

web::ErrorPtr Namespace::Update() {
  if (Name.empty()) return MakeErr<ErrNamespaceNameCannotBeEmpty>(ID, int64_t{0});
  auto stored = GetNamespaceByID(ID);
  if (!stored.ok()) return stored.err;
  // Owner id 0 (a body without "owner") keeps the stored owner; another id transfers the namespace.
  OwnerID = stored.value.OwnerID;
  if (Owner.ID != 0 && Owner.ID != OwnerID) {
    auto next = GetUserByID(Owner.ID);
    if (!next.ok()) return next.err;
    OwnerID = next.value.ID;
  }
  std::vector<std::string> columns{"name", "owner_id"};
  if (!Description.empty()) columns.push_back("description");
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  auto changed = e->Update(*this, db::Cond::Eq("id", stored.value.ID), columns);
  if (!changed.ok()) return changed.err;
  // The answer shows the owner as stored, never the owner object the client sent.
  auto owner = GetUserByID(OwnerID);
  Owner = owner.ok() ? owner.value : User{};
  return owner.err;
}

web::ErrorPtr Namespace::Delete() {
  auto stored = GetNamespaceByID(ID);
  if (!stored.ok()) return stored.err;
  const int64_t id = stored.value.ID;
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  auto err = e->Transaction([id](db::Executor& tx) -> web::ErrorPtr {
    auto gone = tx.Delete(Namespace::Desc(), db::Cond::Eq("id", id));
    if (!gone.ok()) return gone.err;
    auto lists = tx.QueryInts("SELECT `id` FROM `list` WHERE `namespace_id` = ?", {id});
    if (!lists.ok()) return lists.err;
    auto tasks = tx.Delete(ListTask::Desc(), db::Cond::In("list_id", lists.value));
    if (!tasks.ok()) return tasks.err;
    auto rows = tx.Delete(List::Desc(), db::Cond::In("id", lists.value));
    return rows.err;
  });
  if (err) return err;
  metrics::UpdateCount(-1, "namespacecount");
  return nullptr;
}

}  // namespace tarvolo::models
