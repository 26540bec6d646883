// Counters and the active-user list kept in Redis through the shared client (red::GetRedis()),
// and the gauges that a scrape reads from them. All functions are thread-safe; each uses the
// shared client as it is at the moment of the call.
#pragma once

#include "base/error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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

// The users seen by this process since the last merge, kept in memory: a request only notes its
// caller here (no Redis, a lock held for one map update), and Flush merges the marks into the
// stored list. Several servers share that list, so the merge keeps every entry it did not mark
// and never sets a LastSeen back; it runs as one optimistic transaction (WATCH ... EXEC) and
// starts again when another writer came between its read and its write.
class ActiveUserMarks {
 public:
  void Mark(int64_t user_id, std::chrono::system_clock::time_point now);
  // Sets LastSeen of every stored entry of a marked user to its mark when that is later, appends
  // the users not stored yet, and forgets the marks. On failure (Redis, a stored list that does
  // not decode) the marks are kept for the next merge and the error returned.
  web::ErrorPtr Flush();

 private:
  std::mutex mu_;  // held for a map update only
  std::unordered_map<int64_t, std::chrono::system_clock::time_point> marks_;
  std::mutex flush_mu_;  // one merge at a time: merges of one process never conflict
};

// The marks of this process, which the active-user step of the requests fills.
ActiveUserMarks& ProcessActiveUsers();
// ProcessActiveUsers().Mark; never fails, the error value stays for the callers' shape.
web::ErrorPtr MarkUserActive(int64_t user_id, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// ProcessActiveUsers().Flush().
web::ErrorPtr FlushActiveUsers();

// Merges a set of marks every `every` on a thread of its own, and a last time when it is
// destroyed; failures are logged at ERROR. Made by the server start when metrics are on.
inline constexpr std::chrono::seconds kActiveUsersMergeInterval{3};
class ActiveUsersMerger {
 public:
  explicit ActiveUsersMerger(ActiveUserMarks& marks = ProcessActiveUsers(),
                             std::chrono::milliseconds every = kActiveUsersMergeInterval);
  ~ActiveUsersMerger();
  ActiveUsersMerger(const ActiveUsersMerger&) = delete;
  ActiveUsersMerger& operator=(const ActiveUsersMerger&) = delete;

 private:
  ActiveUserMarks& marks_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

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
