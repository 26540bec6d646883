// What goes with a team: its shares of lists and namespaces.
#pragma once

#include <cstdint>

#include "db/engine.h"
#include "web/web.h"

namespace tarvolo::models {

// Deletes every list and namespace share of the team (run it in the team's delete transaction).
web::ErrorPtr DeleteTeamShares(db::Executor& db, int64_t team_id);

}  // namespace tarvolo::models
