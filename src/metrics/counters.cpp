/*
 * Reads, writes and increments integer counters that Redis holds as decimal text. Each operation
 * asks SharedClient for the client anew and stops when there is none. GetCount and SetCount hand
 * errors back to the caller, while UpdateCount returns nothing and logs them.
 */
#include "config/config.h"
#include "log/log.h"
#include "metrics/metrics.h"
#include "metrics/metrics_internal.h"
#include "red/redis.h"

#include <charconv>

namespace tarvolo::metrics {
web::Result<std::shared_ptr<red::Client>> SharedClient() {
  auto c = red::GetRedis();
  if (!c) return web::MakeError("redis is not enabled");
  return c;
}

web::Result<int64_t> GetCount(const std::string& key) {
  auto c = SharedClient();
  if (!c.ok()) return c.err;
  auto v = c.value->Get(key);
  if (!v.ok()) return v.err;
  if (!v.value) return int64_t{0};
  const std::string& s = *v.value;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it cannot use: "12x" gives 12 with end at the x, so
  // only the comparison of end rejects it.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return web::MakeError("counter " + key + " holds \"" + s + "\", which is not a 64-bit integer");
  }
  return n;
}

web::ErrorPtr SetCount(int64_t count, const std::string& key) {
  auto c = SharedClient();
  if (!c.ok()) return c.err;
  return c.value->Set(key, std::to_string(count));
}

void UpdateCount(int64_t amount, const std::string& key) {
  if (!config::GetBool("service.enablemetrics")) return;
  auto c = SharedClient();
  if (!c.ok()) {
    log::Error("{}", c.err->Message());
    return;
  }
  auto r = c.value->Command({"INCRBY", key, std::to_string(amount)});
  if (!r.ok()) {
    log::Error("{}", r.err->Message());
    return;
  }
  // An error reply from the server arrives in an ok result, so r.ok() alone does not prove the
  // increment.
  if (r.value.kind != red::Reply::Kind::Error) return;
  log::Error("counter {}: {}", key, r.value.str);
  // A value that is no number counts as 0; an overflow keeps the stored count.
  if (r.value.str.find("overflow") != std::string::npos) return;
  if (auto e = c.value->Set(key, std::to_string(amount))) log::Error("{}", e->Message());
}

}  // namespace tarvolo::metrics
