// Counters and the active-user list kept in Redis through the shared client (red::GetRedis()),
// and the gauges that a scrape reads from them. All functions are thread-safe; each uses the
// shared client as it is at the moment of the call.
#pragma once

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvolo::metrics {

// Counter keys.
inline constexpr const char* ListCountKey = "listcount";
inline constexpr const char* UserCountKey = "usercount";
inline constexpr const char* NamespaceCountKey = "namespacecount";
inline constexpr const char* TaskCountKey = "taskcount";
inline constexpr const char* TeamCountKey = "teamcount";
inline constexpr const char* ActiveUsersKey = "activeusers";

// A user counts as active when seen less than this many seconds before the moment of counting.
inline constexpr int64_t SecondsUntilInactive = 60;

struct ActiveUser {
  int64_t UserID = 0;
  std::chrono::system_clock::time_point LastSeen;
};

// A missing key is 0 without error; text that is not a decimal 64-bit integer is 0 and an error.
web::Result<int64_t> GetCount(const std::string& key);
web::ErrorPtr SetCount(int64_t count, const std::string& key);
// Adds amount atomically (INCRBY) when service.enablemetrics is set; failures are logged. A
// stored value that is not a number is logged and replaced by amount.
void UpdateCount(int64_t amount, const std::string& key);

// A missing key is an empty list; bytes that do not decode are an error, never a crash.
web::Result<std::vector<ActiveUser>> GetActiveUsers();
web::ErrorPtr SetActiveUsers(const std::vector<ActiveUser>& users);
// Sets LastSeen of every entry of the user to now, or appends one; the read and the write back
// are serialised within the process, so concurrent requests never drop each other's entry.
web::ErrorPtr MarkUserActive(int64_t user_id, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The number of entries seen less than SecondsUntilInactive before now.
int64_t CountActive(const std::vector<ActiveUser>& users, std::chrono::system_clock::time_point now);

// Encoding of the active-user list (MessagePack), exposed for tests.
std::string EncodeActiveUsers(const std::vector<ActiveUser>& users);
web::Result<std::vector<ActiveUser>> DecodeActiveUsers(const std::string& bytes);

// The body of a scrape in the Prometheus text exposition format 0.0.4: the six gauges, computed
// now, then the process metrics. Served with MetricsContentType.
std::string RenderMetrics();
inline constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace tarvolo::metrics
