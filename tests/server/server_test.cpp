// The running binary: the route frame, tokens, start-up order, the orderly stop and metrics.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <thread>

#include "metrics/metrics.h"
#include "models/tasks/task.h"
#include "red/redis.h"
#include "http/token.h"
#include "support/data_db.h"
#include "support/red_test_db.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using namespace std::chrono_literals;

// Checks server processes from outside, through HTTP answers, signals, exit status and output. The
// frame, preflight and token tests share one process that RunningServer starts for the suite; the
// lifecycle and metrics tests start their own, because they stop it or need another environment.
// Token signs for user 7, with a key and issue time a test can replace to get a token the server
// must refuse. The metrics test also reads and writes Redis and the database directly, and is
// skipped when no Redis host is configured.
std::string Token(std::string_view key = kServerJWTSecret, int64_t issued = std::time(nullptr)) {
  return routes::SignToken(routes::LoginClaims("bob", "bob@example.com", 7, issued), key).value;
}

// Without a message the body comes back in angle brackets, so it cannot equal an expected message
// and still shows up in the failure text.
std::string Message(const HttpResponse& r) {
  nlohmann::json j = r.Json();
  return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "<" + r.body + ">";
}

class RunningServer : public ::testing::Test {
 protected:
  // One process serves the whole suite, which works because its tests send requests and never stop
  // it.
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Readiness is checked before each test, so a server that failed to start fails every test with
  // its output and no request is sent.
  void SetUp() override { ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout(); }
  static ServerProcess* server_;
};
ServerProcess* RunningServer::server_ = nullptr;

// An unknown path under /api/v1 asks for a token first and gives 404 only with one, while a path
// outside gives 404 at once. A wrong method is answered ahead of the token step: GET on tokenTest
// without a token gives 405, POST gives 400.
TEST_F(RunningServer, FrameAnswersUnmatchedPathsAndMethods) {
  const std::string bearer = "Bearer " + Token();
  struct Case {
    std::string method, path;
    bool token;
    int status;
    std::string message;  // "" : no body
  } cases[] = {
      {"GET", "/api/v1", false, 400, "missing or malformed jwt"},
      {"GET", "/api/v1", true, 404, "Not Found"},
      {"GET", "/api/v1/xyz/deeper", false, 400, "missing or malformed jwt"},
      {"GET", "/api/v1/xyz/deeper", true, 404, "Not Found"},
      {"GET", "/api/v1/metrics", false, 400, "missing or malformed jwt"},  // metrics off
      {"GET", "/api/v1/metrics", true, 404, "Not Found"},
      {"GET", "/elsewhere", false, 404, "Not Found"},
      {"PATCH", "/api/v1/login", false, 405, "Method Not Allowed"},
      {"PATCH", "/api/v1/login", true, 405, "Method Not Allowed"},
      {"GET", "/api/v1/tokenTest", false, 405, "Method Not Allowed"},
      {"HEAD", "/api/v1/login", false, 405, ""},
      {"POST", "/api/v1/tokenTest", false, 400, "missing or malformed jwt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.token ? " with token" : ""));
    HttpHeaders h;
    if (c.token) h.emplace_back("Authorization", bearer);
    HttpResponse r = server_->Request(c.method, c.path, "", h);
    EXPECT_EQ(r.status, c.status);
    // Checked on error answers as well: without this header a browser would hide the error from a
    // page of another origin.
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    if (c.message.empty()) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_EQ(Message(r), c.message);
    }
  }
  // Public routes never ask for a token.
  for (const char* path : {"/api/v1/login", "/api/v1/register", "/api/v1/user/confirm"}) {
    // Only the message is compared, since an empty object may well be refused for reasons of its
    // own.
    EXPECT_NE(Message(server_->Request("POST", path, "{}", {{"Content-Type", "application/json"}})),
              "missing or malformed jwt")
        << path;
  }
}

// No request here carries a token and /nowhere is no route, yet each gets 204. Browsers send a
// preflight without credentials, so a token check in front of it would block every such call.
TEST_F(RunningServer, PreflightIsAnsweredBeforeAnyRoute) {
  for (const char* path : {"/api/v1/tokenTest", "/api/v1/lists", "/nowhere"}) {
    SCOPED_TRACE(path);
    HttpResponse r = server_->Request("OPTIONS", path, "",
                                      {{"Origin", "https://app.example"},
                                       {"Access-Control-Request-Method", "PUT"},
                                       {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE");
    // The allowed headers repeat what the request asked for, unlike the methods, which are a fixed
    // list.
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "authorization,content-type");
  }
}

// A header without the exact "Bearer " prefix and something after it gives 400; a token that is
// there but fails verification gives 401. With two spaces, the second counts as part of the token,
// hence 401. The token issued 73 * 3600 = 262800 seconds ago must have expired.
TEST_F(RunningServer, TokenStepRefusesWhatItCannotVerify) {
  const std::string valid = Token();
  struct Case {
    std::string authorization;
    int status;
  } cases[] = {
      {"", 400},
      {"bearer " + valid, 400},
      {"Bearer", 400},
      {"Bearer ", 400},
      {"Bearer  " + valid, 401},
      {"Bearer garbage", 401},
      {"Bearer " + Token("another key"), 401},
      {"Bearer " + Token(kServerJWTSecret, std::time(nullptr) - 73 * 3600), 401},
      {"Bearer " + valid, 404},  // through to the catch-all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    HttpHeaders h;
    if (!c.authorization.empty()) h.emplace_back("Authorization", c.authorization);
    // No route matches this path, so a 404 proves that the token step let the request through.
    HttpResponse r = server_->Request("GET", "/api/v1/zzz", "", h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Message(r), c.status == 400   ? "missing or malformed jwt"
                          : c.status == 401 ? "invalid or expired jwt"
                                            : "Not Found");
  }
}

// The failure is not fatal: npos is returned and the caller goes on. Some callers ignore the
// position and use the check alone.
size_t Find(const std::string& text, const std::string& what) {
  size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << "no \"" << what << "\" in:\n" << text;
  return at;
}

TEST(ServerLifecycle, StartsInOrderAndStopsOnSIGINTOrSIGTERM) {
  // Every signal ends its process, so each round starts a new one.
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    ServerProcess s;
    ASSERT_TRUE(s.Ready()) << s.Stderr();
    // The offsets are compared with each other, so they must all come from one copy of the output.
    std::string out = s.Stdout();
    size_t migrated = Find(out, "Ran all migrations");
    size_t version = Find(out, "Tarvolo version ");
    size_t listening = Find(out, "http server started on 127.0.0.1:" + std::to_string(s.Port()));
    EXPECT_LT(migrated, version);
    EXPECT_LT(version, listening);

    s.Signal(signo);
    s.Signal(signo);  // a second one changes nothing
    EXPECT_EQ(s.Wait(20s), 0);
    Find(s.Stdout(), "Shutting down...");
  }
}

// The first server stays up throughout: its port is the one the first case tries to take, and the
// end of the test checks that the attempt did it no harm.
TEST(ServerLifecycle, RefusesToStartWithoutItsPrerequisites) {
  ServerProcess first;
  ASSERT_TRUE(first.Ready());
  // The unreachable database depends on the type in use: a port picked as free for MySQL,
  // otherwise a file in a directory that does not exist.
  const std::pair<std::string, std::string> unreachable_db =
      TestDatabaseType() == "mysql" ? std::pair<std::string, std::string>{"TARVOLO_DATABASE_HOST", "127.0.0.1:" + std::to_string(FreePort())}
                                    : std::pair<std::string, std::string>{"TARVOLO_DATABASE_PATH", "/nonexistent-dir/for/sure/db.db"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string said;
    bool versioned;  // the version line was written before the stop
  } cases[] = {
      {{{"TARVOLO_SERVICE_INTERFACE", "127.0.0.1:" + std::to_string(first.Port())}}, "already in use", true},
      {{{"TARVOLO_SERVICE_ENABLEMETRICS", "true"}, {"TARVOLO_REDIS_ENABLED", "false"}},
       "You have to enable redis in order to use metrics", true},
      {{unreachable_db}, "Migration failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // These servers are expected to give up, so the constructor must not wait for them to become
    // ready.
    ServerProcess s({.env = c.env, .args = {}, .wait_ready = false});
    EXPECT_EQ(s.Wait(30s), 1) << s.Stdout() << s.Stderr();
    std::string out = s.Stdout() + s.Stderr();
    Find(out, "CRITICAL");
    Find(out, c.said);
    // Migrations run before the version line is written, so a failed migration leaves it out,
    // while the port and metrics cases come after it.
    EXPECT_EQ(out.find("Tarvolo version") != std::string::npos, c.versioned);
  }
  EXPECT_EQ(first.Request("GET", "/elsewhere").status, 404);  // the first one keeps serving
}

// Old values go into Redis and three tasks into the database before the server starts. The order
// matters, because the test is about what the server does with both at start-up.
TEST(ServerMetrics, SeedsCountersFromTheTablesAndServesTheGauges) {
  if (RedisTestHost().empty()) GTEST_SKIP() << "no Redis for this run (TARVOLO_TEST_REDIS_HOST)";
  RedisTestDB rdb;
  red::Options ro;
  ro.host = RedisTestHost();
  ro.db = rdb.db();
  auto client = std::make_shared<red::Client>(ro);
  // The metrics functions called in this process use this client. The server gets the same host
  // and database number below, so both sides see the same keys.
  red::SetRedis(client);
  // Stale on purpose: the server must replace 99 with the 3 tasks it counts, and drop user 42.
  ASSERT_EQ(metrics::SetCount(99, metrics::TaskCountKey), nullptr);
  ASSERT_EQ(metrics::SetActiveUsers({{42, std::chrono::system_clock::now()}}), nullptr);

  DataTestDB data;
  ASSERT_TRUE(data.error().empty()) << data.error();
  // The server has not run yet, so the task table has to be made here before the inserts.
  ASSERT_EQ(data.engine().Sync(models::ListTask::Desc()), nullptr);
  for (int i = 0; i < 3; ++i) {
    models::ListTask t;
    t.Text = "task " + std::to_string(i);
    ASSERT_EQ(data.engine().Insert(t), nullptr);
  }
  ServerProcessOptions opts;
  for (const auto& [k, v] : data.ProgramEnv()) opts.env.emplace_back(k, v);
  opts.env.insert(opts.env.end(), {{"TARVOLO_SERVICE_ENABLEMETRICS", "true"},
                                   {"TARVOLO_REDIS_ENABLED", "true"},
                                   {"TARVOLO_REDIS_HOST", RedisTestHost()},
                                   {"TARVOLO_REDIS_DB", std::to_string(rdb.db())}});
  ServerProcess s(opts);
  ASSERT_TRUE(s.Ready()) << s.Stdout() << s.Stderr();

  EXPECT_EQ(metrics::GetCount(metrics::TaskCountKey).value, 3);
  EXPECT_TRUE(metrics::GetActiveUsers().value.empty());

  // With metrics enabled the route answers without a token; with metrics off the same path asks
  // for one.
  HttpResponse m = s.Request("GET", "/api/v1/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.Header("Content-Type"), metrics::MetricsContentType);
  Find(m.body, "tarvolo_task_count 3");
  Find(m.body, "tarvolo_active_users 0");

  // A request behind the token step marks its caller active, whatever it answers.
  s.Request("GET", "/api/v1/zzz", "", {{"Authorization", "Bearer " + Token()}});
  // The marks reach Redis with the next merge, a few seconds later.
  auto active = metrics::GetActiveUsers();
  // Polls for at most 200 * 50 ms = 10 s, and ends early once a user appears or a read fails.
  for (int i = 0; i < 200 && active.ok() && active.value.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    active = metrics::GetActiveUsers();
  }
  // A failed read also ends the loop, so this comes before the value is used.
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active.value.size(), 1u);
  // 7 is the user id that Token puts into its claims.
  EXPECT_EQ(active.value[0].UserID, 7);
  Find(s.Request("GET", "/api/v1/metrics").body, "tarvolo_active_users 1");
  // Tests that run later in this process must not inherit a client tied to this test's Redis
  // database.
  red::SetRedis(nullptr);
}

}  // namespace
}  // namespace tarvolo::testing
