/*
 * Keeps a list, shared through a Redis key, of when users were last seen. Mark records times in
 * process memory only; Flush takes the collected marks and merges them into the stored list under
 * optimistic locking, retrying when another writer interferes. ActiveUsersMerger runs Flush
 * periodically on its own thread and once more at shutdown. Throughout, the later of two times
 * wins, so merging the same marks twice does no harm.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <random>
#include <thread>

#include "log/log.h"
#include "metrics/metrics.h"
#include "metrics/metrics_internal.h"

namespace tarvolo::metrics {

namespace {

using Marks = std::unordered_map<int64_t, std::chrono::system_clock::time_point>;

// Another writer between our read and our write: try again after a random pause, so servers that
// meet never stay in step; a merge that still loses keeps its marks for the next one.
constexpr int kMergeAttempts = 32;

// Folds two kinds of failure into one: a call that failed and a call answered with an error reply.
// A Nil reply is not a failure.
web::ErrorPtr ReplyFailure(const web::Result<red::Reply>& r) {
  if (!r.ok()) return r.err;
  if (r.value.kind == red::Reply::Kind::Error) return red::ReplyError(r.value);
  return nullptr;
}

// Takes the later time per user and keeps users without a mark. Stored {1: 10:00, 2: 10:05} with
// marks {2: 10:03, 3: 10:04} gives {1: 10:00, 2: 10:05, 3: 10:04}.
std::vector<ActiveUser> Merged(std::vector<ActiveUser> stored, const Marks& marks) {
  Marks unseen = marks;
  for (ActiveUser& u : stored) {
    auto it = marks.find(u.UserID);
    if (it == marks.end()) continue;
    u.LastSeen = std::max(u.LastSeen, it->second);
    unseen.erase(u.UserID);
  }
  for (const auto& [id, seen] : unseen) stored.push_back({id, seen});
  return stored;
}

// One optimistic round on one connection; `conflict` when another writer came in between.
web::ErrorPtr MergeOnce(red::Client& client, const Marks& marks, bool& conflict) {
  return client.WithConnection([&](const red::Client::Run& run) -> web::ErrorPtr {
    auto unwatch = [&](web::ErrorPtr err) {
      (void)run({"UNWATCH"});
      return err;
    };
    // WATCH has to precede GET; otherwise a write between the two would go unnoticed and be
    // overwritten.
    if (auto err = ReplyFailure(run({"WATCH", ActiveUsersKey}))) return unwatch(err);
    auto got = run({"GET", ActiveUsersKey});
    if (auto err = ReplyFailure(got)) return unwatch(err);
    std::vector<ActiveUser> stored;
    if (got.value.kind == red::Reply::Kind::String) {
      auto decoded = DecodeActiveUsers(got.value.str);
      // An undecodable list is an error, not an empty list, so the merge never overwrites it.
      if (!decoded.ok()) return unwatch(decoded.err);
      stored = std::move(decoded.value);
    }
    if (auto err = ReplyFailure(run({"MULTI"}))) return unwatch(err);
    // After MULTI the server only queues this SET; it takes effect with EXEC.
    auto queued = run({"SET", ActiveUsersKey, EncodeActiveUsers(Merged(std::move(stored), marks))});
    if (auto err = ReplyFailure(queued)) {
      (void)run({"DISCARD"});
      return err;
    }
    auto done = run({"EXEC"});
    if (auto err = ReplyFailure(done)) return err;
    // EXEC answers Nil when the watched key has changed, and then nothing was written. The caller
    // sees this as a conflict, not as an error.
    conflict = done.value.kind == red::Reply::Kind::Nil;
    return nullptr;
  });
}

}  // namespace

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
  // The flags demand that all input is consumed and turn a parse error into a discarded value
  // instead of an exception.
  nlohmann::json list = nlohmann::json::from_msgpack(bytes, true, false);
  if (list.is_discarded() || !list.is_array()) return bad();
  auto int64_of = [](const nlohmann::json& o, const char* k, int64_t& out) {
    auto it = o.find(k);
    if (it == o.end() || !it->is_number_integer()) return false;
    // An unsigned value above the int64_t maximum would turn negative in the conversion.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = it->get<int64_t>();
    return true;
  };
  std::vector<ActiveUser> users;
  users.reserve(list.size());
  for (const auto& e : list) {
    ActiveUser u;
    int64_t ns = 0;
    // One bad entry rejects the whole list, so no caller works with a partial one.
    if (!e.is_object() || !int64_of(e, "user_id", u.UserID) || !int64_of(e, "last_seen_ns", ns)) return bad();
    u.LastSeen = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
    users.push_back(u);
  }
  return users;
}

web::Result<std::vector<ActiveUser>> GetActiveUsers() {
  auto c = SharedClient();
  if (!c.ok()) return c.err;
  auto v = c.value->Get(ActiveUsersKey);
  if (!v.ok()) return v.err;
  // A missing key means that nobody has been recorded yet, which is not an error.
  if (!v.value) return std::vector<ActiveUser>{};
  return DecodeActiveUsers(*v.value);
}

web::ErrorPtr SetActiveUsers(const std::vector<ActiveUser>& users) {
  auto c = SharedClient();
  if (!c.ok()) return c.err;
  return c.value->Set(ActiveUsersKey, EncodeActiveUsers(users));
}

void ActiveUserMarks::Mark(int64_t user_id, std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mu_);
  auto& seen = marks_[user_id];
  // A new entry starts at the epoch, so the first mark wins; a late call with an older time
  // changes nothing.
  seen = std::max(seen, now);
}

web::ErrorPtr ActiveUserMarks::Flush() {
  std::lock_guard one_at_a_time(flush_mu_);
  Marks taken;
  {
    // mu_ is held just for the swap, so Mark does not wait for the network. Marks made during the
    // merge collect in the emptied map.
    std::lock_guard lock(mu_);
    taken.swap(marks_);
  }
  if (taken.empty()) return nullptr;
  web::ErrorPtr err;
  auto c = SharedClient();
  if (!c.ok()) err = c.err;
  for (int attempt = 0; !err; ++attempt) {
    if (attempt == kMergeAttempts) {
      err = web::MakeError("the active-user list kept changing while it was merged");
      break;
    }
    bool conflict = false;
    err = MergeOnce(*c.value, taken, conflict);
    if (!err && !conflict) return nullptr;
    if (!err) {
      thread_local std::minstd_rand jitter(static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
      // The range grows with the attempts: 500 to 1499 microseconds after the first, 500 to 9499
      // from the ninth on.
      std::this_thread::sleep_for(std::chrono::microseconds(500 + jitter() % (1000 * (1 + std::min(attempt, 8)))));
    }
  }
  // Reached only on failure. The marks go back for the next Flush, by maximum because newer ones
  // may have arrived meanwhile.
  std::lock_guard lock(mu_);
  for (const auto& [id, seen] : taken) {
    auto& kept = marks_[id];
    kept = std::max(kept, seen);
  }
  return err;
}

ActiveUserMarks& ProcessActiveUsers() {
  static ActiveUserMarks marks;
  return marks;
}

web::ErrorPtr MarkUserActive(int64_t user_id, std::chrono::system_clock::time_point now) {
  ProcessActiveUsers().Mark(user_id, now);
  return nullptr;
}

web::ErrorPtr FlushActiveUsers() { return ProcessActiveUsers().Flush(); }

ActiveUsersMerger::ActiveUsersMerger(ActiveUserMarks& marks, std::chrono::milliseconds every)
    : marks_(marks), every_(every) {
  // Started in the body, when all members are initialised. `marks` must outlive this object, since
  // the thread uses it until the join.
  thread_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (true) {
      // The result is true only when stopping; the flush below still runs then, so the last marks
      // are merged before the thread ends.
      bool stopping = cv_.wait_for(lock, every_, [this] { return stop_; });
      // Not holding mu_ during the flush lets the destructor set stop_ meanwhile; the next wait
      // tests it first, so the signal is not lost.
      lock.unlock();
      if (auto err = marks_.Flush()) log::Error("Could not merge the active users: {}", err->Message());
      if (stopping) return;
      lock.lock();
    }
  });
}

ActiveUsersMerger::~ActiveUsersMerger() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

int64_t CountActive(const std::vector<ActiveUser>& users, std::chrono::system_clock::time_point now) {
  int64_t n = 0;
  for (const auto& u : users) {
    // The limit is exclusive: a user seen exactly SecondsUntilInactive seconds ago no longer
    // counts, while a time ahead of `now` does.
    if (now - u.LastSeen < std::chrono::seconds(SecondsUntilInactive)) ++n;
  }
  return n;
}

}  // namespace tarvolo::metrics
