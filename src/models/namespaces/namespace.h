// A named group of lists (table `namespaces`), its listing element and the pseudo namespace of
// the lists shared with the caller.
//
// Namespace offers the record operations and rights checks, so the generic handler serves it.
// A rights check first loads the stored row into the record: CanUpdate writes the request's
// non-empty fields over it (Update works on that), every other check leaves the stored row. The
// decision itself always rests on the stored row. Records are owned by one request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/lists/list.h"
#include "models/right.h"
#include "models/accounts/user.h"
#include "web/web.h"

namespace tarvolo::models {

struct Namespace : db::Record, web::CRUDable, web::Rights {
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
  web::ErrorPtr GetSimpleByID();
  // Loads the stored row (merged when `merge`), then: the owner passes, else a user or team share
  // of the namespace with one of `levels`. An error always comes with "no".
  web::Result<bool> checkRight(web::Auth& a, std::initializer_list<Right> levels, bool merge = false);

  // CRUDable
  web::ErrorPtr Create(web::Auth& a) override;
  web::ErrorPtr Delete() override;
  web::Result<nlohmann::ordered_json> ReadAll(std::string_view search, web::Auth& a, int64_t page) override;
  web::ErrorPtr ReadOne() override;
  web::ErrorPtr Update() override;

  // Rights
  web::Result<bool> CanCreate(web::Auth& a) override;
  web::Result<bool> CanDelete(web::Auth& a) override;
  web::Result<bool> CanRead(web::Auth& a) override;
  web::Result<bool> CanUpdate(web::Auth& a) override;
  web::Result<bool> CanWrite(web::Auth& a) override;
  web::Result<bool> IsAdmin(web::Auth& a) override;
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
web::Result<Namespace> LoadStoredNamespace(int64_t id);

// The namespace with its owner filled in (ErrUserDoesNotExist when the owner is gone, so -1 fails).
web::Result<Namespace> GetNamespaceByID(int64_t id);

// Attaches to every list its owner (address empty) and its stored tasks; two reads for any number.
web::ErrorPtr AddListDetails(std::vector<List>& lists);

// The lists of a namespace, or for -1 those shared with `caller` one by one (directly or through
// a team), with owners and tasks. No rights check: check the namespace's read right first.
web::Result<std::vector<List>> GetListsByNamespaceID(int64_t namespace_id, const User& caller);

// Inserts `ns` as a new namespace of `owner` on `on` (also inside a transaction); an empty name is
// ErrNamespaceNameCannotBeEmpty. Counts nothing: the caller adds to "namespacecount" once the
// write is durable.
web::ErrorPtr InsertNamespace(db::Executor& on, Namespace& ns, const User& owner);

}  // namespace tarvolo::models
