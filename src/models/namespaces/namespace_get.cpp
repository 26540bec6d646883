// Loading one namespace.
#include "models/engine.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/namespaces/namespace_internal.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

void MergeNonEmpty(db::Record& to, const db::Record& from) {
  for (const db::Field& f : to.Describe().fields) {
    switch (f.kind) {
      case db::Kind::Int64:
      case db::Kind::Bool:
        if (int64_t v = f.access->GetInt(from); v != 0) f.access->SetInt(to, v);
        break;
      case db::Kind::Text:
        if (const std::string& v = f.access->GetText(from); !v.empty()) f.access->SetText(to, v);
        break;
      case db::Kind::Record:
        MergeNonEmpty(*f.access->Get(to), *f.access->Get(from));
        break;
      default:
        break;
    }
  }
}

// The stored row alone: what every rights decision rests on.
web::Result<Namespace> LoadStoredNamespace(int64_t id) {
  if (id == 0) return MakeErr<ErrNamespaceDoesNotExist>(int64_t{0});
  if (id == kPseudoNamespaceID) return PseudoNamespace();
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  Namespace stored;
  auto found = e->GetByID(stored, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrNamespaceDoesNotExist>(id);
  return stored;
}

web::ErrorPtr Namespace::GetSimpleByID() {
  auto stored = LoadStoredNamespace(ID);
  if (!stored.ok()) return stored.err;
  if (ID != kPseudoNamespaceID) MergeNonEmpty(stored.value, *this);
  static_cast<Namespace&>(*this) = stored.value;
  return nullptr;
}

web::Result<Namespace> GetNamespaceByID(int64_t id) {
  auto stored = LoadStoredNamespace(id);
  if (!stored.ok()) return stored.err;
  auto owner = GetUserByID(stored.value.OwnerID);
  if (!owner.ok()) return owner.err;
  stored.value.Owner = owner.value;
  return stored;
}

web::ErrorPtr Namespace::ReadOne() {
  auto owner = GetUserByID(OwnerID);
  Owner = owner.ok() ? owner.value : User{};
  return owner.err;
}

}  // namespace tarvolo::models
