// Loading one namespace.
#include "db/merge.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/accounts/user_get.h"

namespace tarvolo::models {

web::Result<Namespace> LoadStoredNamespace(db::Executor& db, int64_t id) {
  if (id == 0) return MakeErr<ErrNamespaceDoesNotExist>(int64_t{0});
  // Returns a copy, so callers may change the result without touching the shared instance.
  if (id == kPseudoNamespaceID) return PseudoNamespace();
  Namespace stored;
  auto found = db.GetByID(stored, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrNamespaceDoesNotExist>(id);
  return stored;
}

web::ErrorPtr Namespace::GetSimpleByID(db::Executor& db) {
  auto stored = LoadStoredNamespace(db, ID);
  if (!stored.ok()) return stored.err;
  // The request is merged into the stored row, not the reverse. With "Home"/"old" stored and
  // "Work"/"" requested, the result is "Work"/"old". The pseudo namespace is left unmerged, so a
  // request cannot rename it.
  if (ID != kPseudoNamespaceID) db::MergeNonEmpty(stored.value, *this);
  static_cast<Namespace&>(*this) = std::move(stored.value);
  return nullptr;
}

web::Result<Namespace> GetNamespaceByID(db::Executor& db, int64_t id) {
  auto stored = LoadStoredNamespace(db, id);
  if (!stored.ok()) return stored.err;
  auto owner = GetUserByID(db, stored.value.OwnerID);
  if (!owner.ok()) return owner.err;
  stored.value.Owner = owner.value;
  return stored;
}

// Fills in only the owner: the other fields, OwnerID included, must already have been loaded by
// CanRead. A failed lookup clears Owner and returns the error.
web::ErrorPtr Namespace::ReadOne(OpContext& ctx) {
  auto owner = GetUserByID(ctx.db, OwnerID);
  Owner = owner.ok() ? owner.value : User{};
  return owner.err;
}

}  // namespace tarvolo::models
