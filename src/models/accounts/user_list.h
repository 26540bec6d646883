// The user search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

// Every user whose name contains `search` (all for ""), addresses empty; empty when none match.
web::Result<std::vector<User>> ListUsers(db::Executor& db, std::string_view search);

}  // namespace tarvolo::models
