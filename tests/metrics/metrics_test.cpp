/*
 * Checks the counters, the list of active users and the scrape text against a real Redis. The
 * metrics functions find Redis through the client that the fixture installs with red::SetRedis,
 * while the tests use their own handle on that client to plant raw values and look at what was
 * stored. Marks of active users are first collected in memory and reach Redis only with a flush,
 * by hand or from the merger. Without a test host the tests on the fixture are skipped, and only
 * the encoding test runs.
 */
#include "config/config.h"
#include "metrics/metrics.h"
#include "red/redis.h"

#include "support/child_process.h"
#include "support/red_test_db.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace tarvolo::metrics {
namespace {
using namespace std::chrono_literals;

// Every test starts with an empty database and metrics switched on, so none depends on what
// another left behind.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp here, so client_ stays null. TearDown still runs and only clears the
    // shared client.
    if (testing::RedisTestHost().empty()) GTEST_SKIP() << "no private Redis (TARVOLO_TEST_REDIS_HOST)";
    // Must come before the client, which takes its database number from it. FLUSHDB then empties
    // that database and no other.
    lock_ = std::make_unique<testing::RedisTestDB>();
    red::Options o;
    o.host = testing::RedisTestHost();
    o.db = lock_->db();
    client_ = std::make_shared<red::Client>(o);
    ASSERT_TRUE(client_->Command({"FLUSHDB"}).ok());
    red::SetRedis(client_);
    // Set for each test, because the counter test switches metrics off and does not switch them
    // back on.
    config::Set("service.enablemetrics", "true");
  }
  void TearDown() override { red::SetRedis(nullptr); }
  // Reads the raw text past the metrics code, with a marker for a missing key so that it cannot be
  // confused with a stored 0.
  std::string Stored(const std::string& key) { return client_->Get(key).value.value_or("<missing>"); }

  // Declared before client_, so it is destroyed after it: the fixture lets go of its client before
  // giving up the database.
  std::unique_ptr<testing::RedisTestDB> lock_;
  std::shared_ptr<red::Client> client_;
};

TEST_F(MetricsTest, CountersReadWriteAndRepair) {
  // A key that was never written counts as 0 and is not an error.
  auto missing = GetCount(ListCountKey);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value, 0);
  UpdateCount(1, ListCountKey);
  EXPECT_EQ(Stored(ListCountKey), "1");
  UpdateCount(-3, ListCountKey);
  // 1 - 3 = -2: a counter may go below zero and is not clamped.
  EXPECT_EQ(GetCount(ListCountKey).value, -2);

  // Larger than a 32-bit integer can hold, so a narrower type on the way would show.
  ASSERT_EQ(SetCount(9000000000, TaskCountKey), nullptr);
  EXPECT_EQ(Stored(TaskCountKey), "9000000000");

  // Text that is no number reads as an error, and the next update starts again from 0.
  ASSERT_EQ(client_->Set(TeamCountKey, "abc"), nullptr);
  auto bad = GetCount(TeamCountKey);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.value, 0);
  UpdateCount(1, TeamCountKey);
  EXPECT_EQ(Stored(TeamCountKey), "1");

  // Metrics off: not a single command reaches Redis.
  config::Set("service.enablemetrics", "false");
  // This key has not been used before in the test, so finding it missing proves that the update
  // wrote nothing, not even a 0.
  UpdateCount(1, UserCountKey);
  EXPECT_EQ(Stored(UserCountKey), "<missing>");
}

TEST_F(MetricsTest, ConcurrentUpdatesAreNeverLost) {
  // 32 threads with 500 updates each give 16000. A read followed by a separate write would lose
  // some of them and end lower.
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) UpdateCount(1, NamespaceCountKey);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Stored(NamespaceCountKey), "16000");
}

TEST(ActiveUsersEncoding, RoundTripsAndRefusesBadBytes) {
  // The time has digits down to the nanosecond, so an encoding that rounds to micro- or
  // milliseconds fails the comparison below.
  auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  // Covers a negative ID, the largest ID and a default time, which is the epoch.
  std::vector<ActiveUser> users = {{1, t}, {-5, t + 3s}, {INT64_MAX, {}}};
  auto back = DecodeActiveUsers(EncodeActiveUsers(users));
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back.value.size(), 3u);
  for (std::size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ(back.value[i].UserID, users[i].UserID);
    EXPECT_EQ(back.value[i].LastSeen, users[i].LastSeen);
  }
  std::string good = EncodeActiveUsers(users);
  // The half of a good encoding starts correctly and breaks off, so it must be refused and not
  // read as a shorter list.
  for (const std::string& bytes : {std::string("garbage"), std::string("\xc1", 1), good.substr(0, good.size() / 2),
                                   std::string("\x81\xa1x\x01", 4) /* a map, not a list */,
                                   std::string("\x91\x01", 2) /* a list of a number */}) {
    EXPECT_FALSE(DecodeActiveUsers(bytes).ok());
  }
}

TEST_F(MetricsTest, ActiveUsersAreKeptPerUserUnderConcurrency) {
  auto empty = GetActiveUsers();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.empty());

  std::vector<std::thread> threads;
  // Each thread marks its own user five times, so the 80 marks must end as 16 entries, one per
  // user.
  for (int t = 1; t <= 16; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(MarkUserActive(t), nullptr);
        ASSERT_EQ(FlushActiveUsers(), nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto all = GetActiveUsers();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value.size(), 16u);

  ASSERT_EQ(client_->Set(ActiveUsersKey, "not msgpack"), nullptr);
  EXPECT_FALSE(GetActiveUsers().ok());
  // The stored text cannot be decoded, so the merge has to report an error instead of overwriting
  // it.
  ASSERT_EQ(MarkUserActive(1), nullptr);
  EXPECT_NE(FlushActiveUsers(), nullptr);
  // The mark that could not be merged waits for the next merge.
  ASSERT_EQ(SetActiveUsers({}), nullptr);
  // Nothing was marked since the failed flush, so user 1 can only come from the mark that was
  // kept.
  ASSERT_EQ(FlushActiveUsers(), nullptr);
  auto after = GetActiveUsers();
  ASSERT_EQ(after.value.size(), 1u);
  EXPECT_EQ(after.value[0].UserID, 1);
}

// Several servers share the list: each merges its own marks and keeps everything else.
TEST_F(MetricsTest, MergesOfSeveralServersKeepEachOthersEntries) {
  auto now = std::chrono::system_clock::now();
  ASSERT_EQ(SetActiveUsers({{100, now - 10s}, {1, now - 5s}}), nullptr);
  // Two separate sets of marks in one process act as two servers that share nothing but Redis.
  ActiveUserMarks servers[2];
  servers[0].Mark(1, now - 20s);  // older than what is stored: never set back
  servers[1].Mark(100, now);
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < 25; ++i) {
        // The first server marks users 1000 to 1024, the second 2000 to 2024, so the new entries
        // never overlap.
        servers[s].Mark(1000 * (s + 1) + i, now + std::chrono::milliseconds(i));
        ASSERT_EQ(servers[s].Flush(), nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto all = GetActiveUsers();
  ASSERT_TRUE(all.ok());
  std::map<int64_t, std::chrono::system_clock::time_point> seen;
  // The insert fails for an ID already seen, which catches a user listed twice.
  for (const ActiveUser& u : all.value) EXPECT_TRUE(seen.emplace(u.UserID, u.LastSeen).second) << u.UserID;
  // The 2 entries stored at the start plus 2 times 25 new ones.
  EXPECT_EQ(seen.size(), 52u);
  EXPECT_EQ(seen[1], now - 5s);
  EXPECT_EQ(seen[100], now);
  EXPECT_EQ(seen[2024], now + 24ms);
}

TEST_F(MetricsTest, TheMergerMergesOnItsOwnAndOnceMoreWhenItStops) {
  ActiveUserMarks marks;
  {
    ActiveUsersMerger merger(marks, 20ms);
    marks.Mark(5, std::chrono::system_clock::now());
    bool merged = false;
    // Polls for up to about 5 seconds, so a slow machine does not fail the test while a quick
    // merge ends the wait early.
    for (int i = 0; i < 500 && !merged; ++i) {
      std::this_thread::sleep_for(10ms);
      merged = GetActiveUsers().value.size() == 1;
    }
    EXPECT_TRUE(merged);
  }
  {
    // The interval of an hour cannot pass here, so user 6 reaches Redis only through the merge
    // made when the merger is destroyed.
    ActiveUsersMerger merger(marks, std::chrono::hours(1));
    marks.Mark(6, std::chrono::system_clock::now());
  }
  EXPECT_EQ(GetActiveUsers().value.size(), 2u);
}

// The space after the name keeps a longer name with the same start from matching, and HELP and
// TYPE lines start with a hash. Returns an empty string if there is no sample.
std::string Line(const std::string& body, const std::string& name) {
  std::istringstream in(body);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(name + " ", 0) == 0) return l;
  }
  return "";
}

TEST_F(MetricsTest, ScrapeShowsTheGaugesInTheExpositionFormat) {
  auto now = std::chrono::system_clock::now();
  // One user on each side of a minute: 59 seconds ago still counts as active, 61 seconds ago does
  // not, so the gauge shows 1.
  ASSERT_EQ(SetActiveUsers({{1, now - 59s}, {2, now - 61s}}), nullptr);
  ASSERT_EQ(SetCount(3, ListCountKey), nullptr);
  ASSERT_EQ(SetCount(4, UserCountKey), nullptr);
  ASSERT_EQ(SetCount(5, NamespaceCountKey), nullptr);
  ASSERT_EQ(SetCount(16000, TaskCountKey), nullptr);
  // A counter that cannot be read must show as 0 and not spoil the rest of the scrape.
  ASSERT_EQ(client_->Set(TeamCountKey, "junk"), nullptr);

  std::string body = RenderMetrics();
  EXPECT_EQ(Line(body, "tarvolo_active_users"), "tarvolo_active_users 1");
  EXPECT_EQ(Line(body, "tarvolo_list_count"), "tarvolo_list_count 3");
  EXPECT_EQ(Line(body, "tarvolo_user_count"), "tarvolo_user_count 4");
  EXPECT_EQ(Line(body, "tarvolo_namespcae_count"), "tarvolo_namespcae_count 5");
  EXPECT_EQ(Line(body, "tarvolo_task_count"), "tarvolo_task_count 16000");
  EXPECT_EQ(Line(body, "tarvolo_team_count"), "tarvolo_team_count 0");
  EXPECT_NE(body.find("# HELP tarvolo_namespcae_count The total number of namespaces on this instance\n"
                      "# TYPE tarvolo_namespcae_count gauge\n"),
            std::string::npos);
  EXPECT_NE(body.find("# HELP tarvolo_active_users The currently active users on this node\n"), std::string::npos);
  // These values differ from run to run, so only their presence is checked.
  for (const char* m : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
                        "process_start_time_seconds"}) {
    EXPECT_NE(Line(body, m), "") << m;
  }

  // Every line is a comment with HELP or TYPE, or a sample "name value".
  std::regex sample(R"(^[a-zA-Z_:][a-zA-Z0-9_:]* (-?[0-9.e+]+|NaN|[+-]Inf)$)");
  std::regex comment(R"(^# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .+$)");
  std::istringstream in(body);
  for (std::string l; std::getline(in, l);) {
    EXPECT_TRUE(std::regex_match(l, sample) || std::regex_match(l, comment)) << l;
  }
  // The loop above cannot notice a missing final newline, because getline returns the last line
  // either way.
  ASSERT_EQ(body.back(), '\n');

  // An extra check that runs only where promtool is installed.
  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    testing::TempDir dir;
    auto file = dir.Write("metrics.txt", body);
    int rc = std::system(("promtool check metrics < " + file.string() + " > " + (dir.path() / "out").string() + " 2>&1").c_str());
    // Exit 3 is lint only: the gauge names end in "_count", which the format allows but lint flags.
    std::string out = testing::ReadFile(dir.path() / "out");
    int status = WEXITSTATUS(rc);
    EXPECT_TRUE(status == 0 || status == 3) << out;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      if (!l.empty()) {
        // With lint findings allowed, every line that is not empty must be the known complaint
        // about the suffix; anything else fails.
        EXPECT_NE(l.find("should not have \"_count\" suffix"), std::string::npos) << l;
      }
    }
  }
}

}  // namespace
}  // namespace tarvolo::metrics
