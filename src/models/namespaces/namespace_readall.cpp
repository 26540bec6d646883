// The namespace listing and the reads of lists it needs. A page costs a fixed number of
// statements: namespaces, their owners, their lists, the shared lists, then tasks and list owners.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db/attach.h"
#include "models/access/access.h"
#include "models/engine.h"
#include "models/namespaces/namespace.h"
#include "models/tasks/task.h"

namespace tarvolo::models {

namespace {

web::Result<std::vector<List>> ListsWhere(db::Executor& db, db::Cond where) {
  db::Query q;
  q.where = std::move(where);
  q.order_by = db::QuoteName("list.id");
  return db.Find<List>(q);
}

}  // namespace

// Works on pointers, so lists held in different containers can be filled in one call. Tasks are
// matched by their ListID, owners by the list's OwnerID.
web::ErrorPtr AddListDetails(db::Executor& db, std::vector<List*> lists) {
  if (auto err = db::AttachMany(db, lists, &List::ID, &List::Tasks, &ListTask::ListID)) return err;
  return db::AttachOne(db, lists, &List::OwnerID, &List::Owner);
}

// The pointers stay valid because the vector does not grow while the details are attached.
web::ErrorPtr AddListDetails(db::Executor& db, std::vector<List>& lists) {
  std::vector<List*> all;
  for (List& l : lists) all.push_back(&l);
  return AddListDetails(db, std::move(all));
}

web::Result<std::vector<List>> GetListsByNamespaceID(db::Executor& db, int64_t namespace_id, const User& caller) {
  // For the pseudo namespace the condition depends on the caller; for a stored one the caller
  // plays no part, which is why the read right has to be checked beforehand.
  auto lists = ListsWhere(db, namespace_id == kPseudoNamespaceID ? ListsSharedWith(caller.ID, "list")
                                                                  : db::Cond::Eq("namespace_id", namespace_id));
  if (!lists.ok()) return lists.err;
  if (auto err = AddListDetails(db, lists.value)) return err;
  return lists;
}

web::Result<Records> Namespace::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  const int64_t me = ctx.caller.ID;
  db::Query visible;
  // Both conditions are part of the query, so limit and offset count only rows the caller may see
  // and the search matches.
  visible.where = NamespacesVisibleTo(me, Need::Read, "namespaces") && db::Cond::Contains("namespaces.name", search);
  std::tie(visible.limit, visible.offset) = getLimitFromPageIndex(page);
  auto rows = ctx.db.Find<Namespace>(visible);
  if (!rows.ok()) return rows.err;
  // Read before the result is built, because it decides whether a slot is kept at the front.
  // Neither the search nor the page narrows it.
  auto shared = ListsWhere(ctx.db, ListsSharedWith(me, "list"));
  if (!shared.ok()) return shared.err;

  // The pseudo namespace heads the page when any list is shared with the caller one by one.
  std::vector<NamespaceWithLists> result(shared.value.empty() ? 0 : 1);
  // Rows go behind the reserved slot: three rows and at least one shared list give four elements,
  // one more than the page's rows. Only the Namespace part is assigned, so Lists stays null until
  // something is attached.
  for (Namespace& n : rows.value) static_cast<Namespace&>(result.emplace_back()) = std::move(n);
  // Pointers are taken only now that result has its final size; a later emplace_back could move
  // the elements and leave them dangling.
  std::vector<NamespaceWithLists*> stored;
  for (NamespaceWithLists& n : result) {
    if (n.ID != kPseudoNamespaceID) stored.push_back(&n);
  }
  if (auto err = db::AttachOne(ctx.db, stored, &Namespace::OwnerID, &Namespace::Owner)) return err;
  if (auto err = db::AttachMany(ctx.db, stored, &Namespace::ID, &NamespaceWithLists::Lists, &List::NamespaceID)) {
    return err;
  }
  if (!shared.value.empty()) {
    NamespaceWithLists& pseudo = result.front();
    // Copies the shared instance into the Namespace part of the slot, since the owner set below
    // differs per caller.
    static_cast<Namespace&>(pseudo) = PseudoNamespace();
    pseudo.Owner.ID = me;
    pseudo.Owner.Username = ctx.caller.Username;
    pseudo.Lists.emplace();
    for (List& l : shared.value) {
      l.NamespaceID = kPseudoNamespaceID;  // in memory only
      pseudo.Lists->push_back(std::make_shared<List>(std::move(l)));
    }
  }
  // Gathers the lists of the whole page, shared ones included, so tasks and list owners are
  // fetched together instead of once per namespace. The raw pointers refer to lists that result
  // keeps alive until the call below is done.
  std::vector<List*> lists;
  for (NamespaceWithLists& n : result) {
    if (n.Lists) {
      for (auto& l : *n.Lists) lists.push_back(l.get());
    }
  }
  if (auto err = AddListDetails(ctx.db, std::move(lists))) return err;
  return RecordsOf(std::move(result));
}

}  // namespace tarvolo::models
