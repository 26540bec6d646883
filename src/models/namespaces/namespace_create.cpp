// Creating a namespace.
#include "metrics/metrics.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

web::ErrorPtr InsertNamespace(db::Executor& on, Namespace& ns, const User& owner) {
  if (ns.Name.empty()) return MakeErr<ErrNamespaceNameCannotBeEmpty>(int64_t{0}, owner.ID);
  ns.ID = 0;  // always a new row
  ns.Owner = owner;
  ns.OwnerID = owner.ID;
  return on.Insert(ns);
}

web::ErrorPtr Namespace::Create(web::Auth& a) {
  auto caller = getUserWithError(a);
  if (!caller.ok()) return caller.err;
  if (Name.empty()) return MakeErr<ErrNamespaceNameCannotBeEmpty>(int64_t{0}, caller.value.ID);
  auto owner = GetUserByID(caller.value.ID);
  if (!owner.ok()) return owner.err;
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  if (auto err = InsertNamespace(*e, *this, owner.value)) return err;
  metrics::UpdateCount(1, "namespacecount");
  return nullptr;
}

}  // namespace tarvolo::models
