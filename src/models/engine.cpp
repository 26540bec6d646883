/*
 * Builds the database engine for requests, attaches the query cache chosen in the configuration,
 * and turns page numbers into limit and offset. Only a failure to create the engine is returned as
 * an error. An unknown cache type is logged and the engine goes out without a cache.
 */
#include "models/engine.h"

#include <chrono>
#include <limits>

#include "config/config.h"
#include "db/cache.h"
#include "db/db.h"
#include "log/log.h"

namespace tarvolo::models {
web::Result<std::shared_ptr<db::Engine>> OpenRequestEngine() {
  auto e = db::CreateDBEngine();
  if (!e.ok()) {
    log::Critical("Could not connect to db: {}", e.err->Message());
    return e.err;
  }
  std::shared_ptr<db::Engine> engine = e.value;
  if (!config::GetBool("cache.enabled")) return engine;
  const std::string type = config::GetString("cache.type");
  if (type == "redis") {
    db::RedisCacheOptions o;
    o.host = config::GetString("redis.host");
    o.password = config::GetString("redis.password");
    // The server's default database is shared: the keys name the setting and the database.
    o.scope = "tarvolo:cache:" + config::GetString("redis.db") + ":" + engine->Identity();
    o.log = log::GetLogWriter("database");
    engine->SetCache(db::MakeRedisCache(std::move(o)));
  } else if (type == "memory") {
    const int64_t max = config::GetInt("cache.maxelementsize");
    // A negative setting becomes 0 here; cast directly to size_t it would turn into a huge size.
    engine->SetCache(db::MakeMemoryCache(max > 0 ? static_cast<size_t>(max) : 0, std::chrono::hours(1)));
  } else {
    log::Info("Did not find a valid cache type. Caching disabled. Please refer to the docs for poosible cache types.");
  }
  return engine;
}

std::pair<int64_t, int64_t> getLimitFromPageIndex(int64_t page) {
  if (page < 0) return {0, 0};
  const int64_t limit = config::GetInt("service.pagecount");
  // Pages 0 and 1 start at offset 0. Leaving here for a limit of 0 also protects the division
  // below.
  if (page <= 1 || limit <= 0) return {limit, 0};
  const int64_t pages_before = page - 1;
  // Tested by division because the signed product itself must not overflow. With a limit of 50,
  // page 3 has 2 pages before it and gives {50, 100}.
  if (pages_before > std::numeric_limits<int64_t>::max() / limit) return {limit, std::numeric_limits<int64_t>::max()};
  return {limit, limit * pages_before};
}

}  // namespace tarvolo::models
