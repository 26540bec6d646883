#include "models/engine.h"

#include <chrono>
#include <functional>
#include <limits>

#include "config/config.h"
#include "db/cache.h"
#include "db/db.h"
#include "log/log.h"
#include "red/redis.h"

namespace tarvolo::models {
namespace {

// The cache lives in the server's default database. That is where the shared pool points when
// redis.db is 0, and the shared pool is connected after the engine, so it is asked at each use;
// another database setting gets a pool of its own on the same server.
std::function<std::shared_ptr<red::Client>()> CacheClient() {
  if (config::GetBool("redis.enabled") && config::GetInt("redis.db") == 0) return red::GetRedis;
  red::Options o;
  o.host = config::GetString("redis.host");
  o.password = config::GetString("redis.password");
  o.connect_timeout = o.command_timeout = std::chrono::seconds(2);
  auto own = std::make_shared<red::Client>(std::move(o));
  return [own] { return own; };
}

}  // namespace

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
    o.client = CacheClient();
    // The server's default database is shared: the keys name the setting and the database.
    o.scope = "tarvolo:cache:" + config::GetString("redis.db") + ":" + engine->Identity();
    o.log = log::GetLogWriter("database");
    engine->SetCache(db::MakeRedisCache(std::move(o)));
  } else if (type == "memory") {
    const int64_t max = config::GetInt("cache.maxelementsize");
    engine->SetCache(db::MakeMemoryCache(max > 0 ? static_cast<size_t>(max) : 0, std::chrono::hours(1)));
  } else {
    log::Info("Did not find a valid cache type. Caching disabled. Please refer to the docs for poosible cache types.");
  }
  return engine;
}

std::pair<int64_t, int64_t> getLimitFromPageIndex(int64_t page) {
  if (page < 0) return {0, 0};
  const int64_t limit = config::GetInt("service.pagecount");
  if (page <= 1 || limit <= 0) return {limit, 0};
  const int64_t pages_before = page - 1;
  if (pages_before > std::numeric_limits<int64_t>::max() / limit) return {limit, std::numeric_limits<int64_t>::max()};
  return {limit, limit * pages_before};
}

}  // namespace tarvolo::models
