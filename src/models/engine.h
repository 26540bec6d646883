// The request database engine of the record operations, its optional query cache, and paging.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "db/engine.h"
#include "web/web.h"

namespace tarvolo::models {

// Makes the request engine (CreateDBEngine) and, with `cache.enabled`, its cache by
// `cache.type` ("memory" or "redis"). Logs "Could not connect to db: %v" on failure. Nothing
// keeps it: the caller hands it on (to the generic handler, handler::SetDatabase).
web::Result<std::shared_ptr<db::Engine>> OpenRequestEngine();

// Limit and offset of a page (counting from 1; 0 reads as 1); a negative page gives 0, 0
// (no limit). The offset saturates instead of overflowing.
std::pair<int64_t, int64_t> getLimitFromPageIndex(int64_t page);

}  // namespace tarvolo::models
