/*
 * Removes a team's shares with one DELETE on each team share table; the first failure stops the
 * loop, so earlier deletes need the caller's transaction to be undone.
 */
#include "models/access/teams.h"

#include <string>

#include "models/access/share_tables.h"

namespace tarvolo::models {

web::ErrorPtr DeleteTeamShares(db::Executor& db, int64_t team_id) {
  for (const ShareKind* k : {&kTeamList, &kTeamNamespace}) {
    auto r = db.Exec("DELETE FROM " + db::QuoteName(k->table) + " WHERE " + db::QuoteName(SubjectColumn(k->subject)) +
                         " = ?",
                     {team_id}, {k->table});
    if (!r.ok()) return r.err;
  }
  return nullptr;
}

}  // namespace tarvolo::models
