// A named group of lists (table `namespaces`), its listing element and the pseudo namespace of
// the lists shared with the caller.
//
// Namespace offers the record operations and rights checks, so the generic handler serves it;
// the rights themselves are decided by models/access. Records are owned by one request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/lists/list.h"
#include "models/access/access.h"
#include "models/user.h"
#include "models/operation.h"
#include "web/web.h"

namespace tarvolo::models {

struct Namespace : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  std::string Name;
  std::string Description;
  int64_t OwnerID = 0;
  User Owner;  // no column
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()

  // Identifier 0: ErrNamespaceDoesNotExist; -1: the pseudo namespace, no read; otherwise the
  // stored row with this record's non-empty fields written over it (ErrNamespaceDoesNotExist
  // when there is none).
  web::ErrorPtr GetSimpleByID(db::Executor& db);
  // Loads the stored row into the record (the request's non-empty fields merged over it when
  // `merge`), then decides on the stored row: the owner passes, else models/access. The pseudo
  // namespace answers no. An error always comes with "no".
  web::Result<bool> checkRight(OpContext& ctx, Need need, bool merge = false);

  // CRUDable
  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  web::ErrorPtr ReadOne(OpContext& ctx) override;
  web::ErrorPtr Update(OpContext& ctx) override;

  // Rights: each loads the stored row into the record first (CanUpdate merges the request's
  // non-empty fields over it), then decides on the stored row.
  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
  web::Result<bool> CanRead(OpContext& ctx) override;
  web::Result<bool> CanUpdate(OpContext& ctx) override;
  web::Result<bool> CanWrite(OpContext& ctx) override;
  web::Result<bool> IsAdmin(OpContext& ctx) override;
};

// One element of the namespace listing: the namespace flat, plus its lists (null when none).
struct NamespaceWithLists : Namespace {
  db::RefList<List> Lists;

  TARVOLO_RECORD()
};

inline constexpr int64_t kPseudoNamespaceID = -1;

// The in-memory namespace (-1, "Shared Lists") made once at start; hand out copies.
const Namespace& PseudoNamespace();

// The stored row alone, without merging and without its owner (0 and -1 as in GetSimpleByID).
web::Result<Namespace> LoadStoredNamespace(db::Executor& db, int64_t id);

// The namespace with its owner filled in (ErrUserDoesNotExist when the owner is gone, so -1 fails).
web::Result<Namespace> GetNamespaceByID(db::Executor& db, int64_t id);

// The lists of a namespace, or for -1 those shared with `caller` one by one (directly or through
// a team), with owners and tasks. No rights check: check the namespace's read right first.
web::Result<std::vector<List>> GetListsByNamespaceID(db::Executor& db, int64_t namespace_id, const User& caller);

// Inserts `ns` as a new namespace of `owner` on `db` (also inside a transaction); an empty name is
// ErrNamespaceNameCannotBeEmpty. Counts nothing: the caller adds to "namespacecount" once the
// write is durable.
web::ErrorPtr InsertNamespace(db::Executor& db, Namespace& ns, const User& owner);

}  // namespace tarvolo::models
