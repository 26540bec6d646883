#include "config/config.h"
#include "log/log.h"
#include "metrics/metrics.h"
#include "red/redis.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <mutex>

namespace tarvolo::metrics {
namespace {
web::Result<std::shared_ptr<red::Client>> Client() {
  auto c = red::GetRedis();
  if (!c) return web::MakeError("redis is not enabled");
  return c;
}

// Serialises the read-change-write of the active-user list within the process.
std::mutex active_users_mu;

web::ErrorPtr SetActiveUsersLocked(const std::vector<ActiveUser>& users) {
  auto c = Client();
  if (!c.ok()) return c.err;
  return c.value->Set(ActiveUsersKey, EncodeActiveUsers(users));
}

web::Result<std::vector<ActiveUser>> GetActiveUsersLocked() {
  auto c = Client();
  if (!c.ok()) return c.err;
  auto v = c.value->Get(ActiveUsersKey);
  if (!v.ok()) return v.err;
  if (!v.value) return std::vector<ActiveUser>{};
  return DecodeActiveUsers(*v.value);
}
}  // namespace

web::Result<int64_t> GetCount(const std::string& key) {
  auto c = Client();
  if (!c.ok()) return c.err;
  auto v = c.value->Get(key);
  if (!v.ok()) return v.err;
  if (!v.value) return int64_t{0};
  const std::string& s = *v.value;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return web::MakeError("counter " + key + " holds \"" + s + "\", which is not a 64-bit integer");
  }
  return n;
}

web::ErrorPtr SetCount(int64_t count, const std::string& key) {
  auto c = Client();
  if (!c.ok()) return c.err;
  return c.value->Set(key, std::to_string(count));
}

void UpdateCount(int64_t amount, const std::string& key) {
  if (!config::GetBool("service.enablemetrics")) return;
  auto c = Client();
  if (!c.ok()) {
    log::Error("{}", c.err->Message());
    return;
  }
  auto r = c.value->Command({"INCRBY", key, std::to_string(amount)});
  if (!r.ok()) {
    log::Error("{}", r.err->Message());
    return;
  }
  if (r.value.kind != red::Reply::Kind::Error) return;
  log::Error("counter {}: {}", key, r.value.str);
  // A value that is no number counts as 0; an overflow keeps the stored count.
  if (r.value.str.find("overflow") != std::string::npos) return;
  if (auto e = c.value->Set(key, std::to_string(amount))) log::Error("{}", e->Message());
}

std::string EncodeActiveUsers(const std::vector<ActiveUser>& users) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& u : users) {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(u.LastSeen.time_since_epoch()).count();
    list.push_back({{"user_id", u.UserID}, {"last_seen_ns", ns}});
  }
  auto bytes = nlohmann::json::to_msgpack(list);
  return std::string(bytes.begin(), bytes.end());
}

web::Result<std::vector<ActiveUser>> DecodeActiveUsers(const std::string& bytes) {
  auto bad = [] { return web::MakeError("the active-user list does not decode"); };
  nlohmann::json list = nlohmann::json::from_msgpack(bytes, true, false);
  if (list.is_discarded() || !list.is_array()) return bad();
  auto int64_of = [](const nlohmann::json& o, const char* k, int64_t& out) {
    auto it = o.find(k);
    if (it == o.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = it->get<int64_t>();
    return true;
  };
  std::vector<ActiveUser> users;
  users.reserve(list.size());
  for (const auto& e : list) {
    ActiveUser u;
    int64_t ns = 0;
    if (!e.is_object() || !int64_of(e, "user_id", u.UserID) || !int64_of(e, "last_seen_ns", ns)) return bad();
    u.LastSeen = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
    users.push_back(u);
  }
  return users;
}

web::Result<std::vector<ActiveUser>> GetActiveUsers() {
  std::lock_guard lock(active_users_mu);
  return GetActiveUsersLocked();
}

web::ErrorPtr SetActiveUsers(const std::vector<ActiveUser>& users) {
  std::lock_guard lock(active_users_mu);
  return SetActiveUsersLocked(users);
}

web::ErrorPtr MarkUserActive(int64_t user_id, std::chrono::system_clock::time_point now) {
  std::lock_guard lock(active_users_mu);
  auto users = GetActiveUsersLocked();
  if (!users.ok()) return users.err;
  bool found = false;
  for (auto& u : users.value) {
    if (u.UserID == user_id) {
      u.LastSeen = now;
      found = true;
    }
  }
  if (!found) users.value.push_back({user_id, now});
  return SetActiveUsersLocked(users.value);
}

int64_t CountActive(const std::vector<ActiveUser>& users, std::chrono::system_clock::time_point now) {
  int64_t n = 0;
  for (const auto& u : users) {
    if (now - u.LastSeen < std::chrono::seconds(SecondsUntilInactive)) ++n;
  }
  return n;
}

}  // namespace tarvolo::metrics
