// Two server processes on one MySQL database and one Redis (query cache and counters in Redis),
// called in turn the way a round-robin proxy would: a change or a revoked share made through one
// holds at once in the other, the counters of both add up, and two migrations started together
// apply each step once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "migration/migration.h"
#include "support/bearer.h"
#include "support/red_test_db.h"
#include "support/rights_matrix.h"
#include "support/server_process.h"
#include "support/test_env.h"

namespace tarvolo::testing {
namespace {

using namespace std::chrono_literals;

// Returns true when the test has to be skipped and leaves the reason in why. The result is read
// from that string, so it must be empty on entry. The database is checked first, so its reason
// wins when both are lacking.
bool SkipRun(std::string* why) {
  if (TestDatabaseType() != "mysql") *why = "several instances need a shared MySQL database";
  else if (RedisTestHost().empty()) *why = "no Redis for this run (TARVOLO_TEST_REDIS_HOST)";
  return !why->empty();
}

// Holds one database, one Redis database number and two server processes that get the same
// settings for both.
class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip in SetUp also keeps the test body from running, so the bodies may rely on both
    // servers being there.
    if (SkipRun(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    redis_ = std::make_unique<RedisTestDB>();
    ServerProcessOptions o;
    o.env = {{"TARVOLO_CACHE_ENABLED", "true"},         {"TARVOLO_CACHE_TYPE", "redis"},
             {"TARVOLO_REDIS_ENABLED", "true"},         {"TARVOLO_REDIS_HOST", RedisTestHost()},
             {"TARVOLO_REDIS_DB", std::to_string(redis_->db())}, {"TARVOLO_SERVICE_ENABLEMETRICS", "true"}};
    for (auto& s : servers_) {
      // Each process is awaited before the next one starts, so the two start-ups do not overlap
      // here; TwoMigrations covers overlapping runs.
      s = ServerOn(db_.ProgramEnv(), o);
      ASSERT_TRUE(s->Ready()) << s->Stderr() << s->Stdout();
    }
    // These rows go straight into the database and not through a server, which is why the counter
    // test compares with a first reading and not with a number of rows.
    m_ = BuildRightsMatrix(db_.engine());
  }

  // One request as `who` through instance `via` (0 or 1).
  HttpResponse Call(int via, const std::string& who, const std::string& method, const std::string& path,
                    const std::string& body = "") {
    return servers_[via]->Request(method, "/api/v1" + path, body, BearerHeaders(m_.Get(who).user, !body.empty()));
  }
  // The next instance in turn.
  int Next() { return turn_++ % 2; }

  // The newline before the name and the blank after it pin a sample line: "# HELP" and "# TYPE"
  // lines do not match, nor does a longer name that begins the same. The 2 added to the length
  // skips those two characters. A missing counter is recorded as a failure and gives -1, as ASSERT
  // cannot be used in a function that returns a value.
  int64_t Gauge(int via, const std::string& name) {
    HttpResponse r = servers_[via]->Request("GET", "/api/v1/metrics");
    EXPECT_EQ(r.status, 200) << r.body;
    const size_t at = r.body.find("\n" + name + " ");
    if (at == std::string::npos) {
      ADD_FAILURE() << name << " missing in " << r.body;
      return -1;
    }
    return std::stoll(r.body.substr(at + name.size() + 2));
  }
  static std::string S(int64_t v) { return std::to_string(v); }

  // Members are destroyed in reverse order, so the server objects go before the Redis number and
  // the database they work on.
  DataTestDB db_;
  std::unique_ptr<RedisTestDB> redis_;
  std::unique_ptr<ServerProcess> servers_[2];
  RightsMatrix m_;
  int turn_ = 0;
};

// Covers a share given to a user directly and one that reaches the user through a team.
TEST_F(TwoInstances, ARevokedShareIsRefusedAtOnceByTheOther) {
  const std::string list = "/lists/" + S(m_.list.ID);
  struct Case {
    std::string who, revoke;
  } cases[] = {
      {"ul0", list + "/users/" + S(m_.Get("ul0").user.ID)},
      {"tl0m", list + "/teams/" + S(m_.list_teams[0])},
  };
  for (const Case& c : cases) {
    // One turn is taken per case, so the roles swap: first instance 0 reads and 1 revokes, then 1
    // reads and 0 revokes.
    const int reader = Next(), writer = 1 - reader;
    // Read twice so that the reading instance has its answer in the shared cache.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Call(reader, c.who, "GET", list).status, 200) << c.who;
    ASSERT_EQ(Call(writer, "owner", "DELETE", c.revoke).status, 200) << c.revoke;
    EXPECT_EQ(Call(reader, c.who, "GET", list).status, 403) << c.who;
    EXPECT_EQ(Call(writer, c.who, "GET", list).status, 403) << c.who;
  }
}

TEST_F(TwoInstances, AChangeThroughOneIsReadAtOnceThroughTheOther) {
  const std::string list = "/lists/" + S(m_.list.ID);
  for (const std::string title : {"first title", "second title"}) {
    const int reader = Next(), writer = 1 - reader;
    // Reads the old title first. Without this there would be no earlier answer for the change to
    // displace, and the last read would prove little.
    ASSERT_EQ(Call(reader, "owner", "GET", list).status, 200);
    ASSERT_EQ(Call(writer, "owner", "POST", list, R"({"title":")" + title + R"("})").status, 200);
    EXPECT_EQ(Call(reader, "owner", "GET", list).Json().value("title", ""), title);
  }
}

TEST_F(TwoInstances, CountersAddUpOverBoth) {
  const int64_t lists = Gauge(0, "tarvolo_list_count"), tasks = Gauge(1, "tarvolo_task_count");
  constexpr int kEach = 3;
  // Six rounds, each creating one list and one task, so both counters must rise by 2 * kEach = 6.
  for (int i = 0; i < 2 * kEach; ++i) {
    HttpResponse l = Call(Next(), "nsowner", "PUT", "/namespaces/" + S(m_.ns.ID) + "/lists",
                          R"({"title":"round )" + S(i) + R"("})");
    ASSERT_EQ(l.status, 201) << l.body;
    HttpResponse t = Call(Next(), "owner", "PUT", "/lists/" + S(m_.list.ID), R"({"text":"task )" + S(i) + R"("})");
    ASSERT_EQ(t.status, 201) << t.body;
  }
  // Both instances have to report both totals, including what the other process created.
  for (int via : {0, 1}) {
    EXPECT_EQ(Gauge(via, "tarvolo_list_count"), lists + 2 * kEach) << "instance " << via;
    EXPECT_EQ(Gauge(via, "tarvolo_task_count"), tasks + 2 * kEach) << "instance " << via;
  }
}

// Works on a database of its own instead of the fixture's, on which two servers have already
// started.
TEST(TwoMigrations, ApplyEachStepOnce) {
  std::string why;
  if (SkipRun(&why)) GTEST_SKIP() << why;
  DataTestDB db;
  ASSERT_TRUE(db.error().empty()) << db.error();
  std::unique_ptr<ServerProcess> runs[2];
  // The program is run with "migrate" and exits when done, so there is no readiness to wait for.
  // Both are started before the first Wait, which lets them overlap.
  for (auto& r : runs) r = ServerOn(db.ProgramEnv(), {.env = {}, .args = {"migrate"}, .wait_ready = false});
  // The process that finds steps already taken by the other must end with 0 as well.
  for (auto& r : runs) EXPECT_EQ(r->Wait(120s), 0) << r->Stdout() << r->Stderr();
  auto rows = db.engine().QueryInts("SELECT COUNT(*) FROM `migration`");
  auto ids = db.engine().QueryInts("SELECT COUNT(DISTINCT `id`) FROM `migration`");
  ASSERT_TRUE(rows.ok() && ids.ok());
  // The total and the distinct count must both equal this number: a step left out lowers them, and
  // a step recorded twice makes the total exceed the distinct count.
  const int64_t steps = static_cast<int64_t>(migration::Registry().size()) + 1;  // and the schema's first state
  EXPECT_EQ(rows.value.at(0), steps);
  EXPECT_EQ(ids.value.at(0), steps);
}

}  // namespace
}  // namespace tarvolo::testing
