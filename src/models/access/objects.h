// Facts about namespaces and the removal of shares, for the areas below namespaces and shares
// (a list needs to know that its namespace exists, a list delete takes the list's shares, and a
// new account gets its first namespace).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine.h"
#include "web/web.h"

namespace tarvolo::models {

// The stored owner of a namespace: identifier 0, or no row, is ErrNamespaceDoesNotExist; the
// pseudo namespace (-1) exists only in memory and has owner 0.
web::Result<int64_t> NamespaceOwner(db::Executor& db, int64_t namespace_id);

// Every user and team share of the lists, or of the namespaces, with these identifiers. Run inside
// the transaction that deletes the objects.
web::ErrorPtr DeleteListShares(db::Executor& tx, const std::vector<int64_t>& list_ids);
web::ErrorPtr DeleteNamespaceShares(db::Executor& tx, const std::vector<int64_t>& namespace_ids);

// A new namespace row of `owner_id` (stamped now), without the checks of a namespace create: for
// the first namespace of a new account, inside the transaction that stores the account.
web::ErrorPtr InsertNamespaceRow(db::Executor& db, int64_t owner_id, const std::string& name,
                                 const std::string& description);

}  // namespace tarvolo::models
