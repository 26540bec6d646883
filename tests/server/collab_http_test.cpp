// Labels, teams and shares over HTTP against the built binary: the route table's answers, a
// user who may write but not administer, the race of two creations of one share, and a former
// team member losing access at once with the query cache on.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "http/token.h"
#include "models/tasks/task.h"
#include "support/rights_matrix.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

// Runs a real server process against a test database and sends it requests as the people of a
// rights matrix. SetUp starts the server first, because the matrix goes into tables the server
// makes, and then adds one task directly. The bool parameter decides whether the cache variable is
// set. Call signs a token for a named person and sends the request, while Count queries the same
// database without the server, so a test can compare an answer with the stored rows. Each test has
// its own database, matrix and server objects.
class CollabOverHTTP : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    ServerProcessOptions o;
    if (GetParam()) o.env.emplace_back("TARVOLO_CACHE_ENABLED", "true");
    server_ = ServerOn(db_.ProgramEnv(), o);
    // A fatal failure in SetUp keeps the test body from running, so a server that did not come up
    // is reported once, with its output, and not as a row of failed requests.
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    m_ = BuildRightsMatrix(db_.engine());
    // The task is inserted directly, which gives the label routes under /tasks a real id to
    // address. Insert fills in t.ID, so it is read only afterwards.
    models::ListTask t;
    t.Text = "top task";
    t.ListID = m_.list.ID;
    t.CreatedByID = m_.list.OwnerID;
    ASSERT_EQ(db_.engine().Insert(t), nullptr);
    task_ = t.ID;
  }

  // No login takes place: the token is signed here with the secret the server is tested with,
  // issued at the moment of the call. The path is relative to /api/v1. An empty body goes out
  // without a Content-Type.
  HttpResponse Call(const std::string& who, const std::string& method, const std::string& path,
                    const std::string& body = "") {
    const models::User& u = m_.Get(who).user;
    const std::string token =
        routes::SignToken(routes::LoginClaims(u.Username, "", u.ID, std::time(nullptr)), kServerJWTSecret).value;
    HttpHeaders h{{"Authorization", "Bearer " + token}};
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    return server_->Request(method, "/api/v1" + path, body, h);
  }
  static std::string S(int64_t v) { return std::to_string(v); }
  // Meant for queries that yield one integer; it returns the first value. With no row at all,
  // at(0) throws instead of reading past the end.
  int64_t Count(const std::string& sql, const db::Params& p) { return db_.engine().QueryInts(sql, p).value.at(0); }

  // Members are destroyed in reverse order, so the server object goes before the database it works
  // on.
  DataTestDB db_;
  RightsMatrix m_;
  std::unique_ptr<ServerProcess> server_;
  int64_t task_ = 0;
};

// All rows run as the list's owner, so a refusal comes from the route or the object and not from a
// missing token. An id that is no number gets the model message on GET, PUT and POST but the URL
// param message on DELETE. For the absent label 999999, reading gives 403, while changing and
// deleting give 404 with code 8002.
TEST_P(CollabOverHTTP, RouteTable) {
  const std::string list = "/lists/" + S(m_.list.ID), ns = "/namespaces/" + S(m_.ns.ID), task = "/tasks/" + S(task_);
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;  // "" : not checked
    int code = 0;         // 0 : not checked
  } cases[] = {
      {"PUT", "/labels/1", "{}", 405, "Method Not Allowed"},
      {"PATCH", "/labels", "", 405, "Method Not Allowed"},
      {"GET", "/teams/1/members", "", 405, "Method Not Allowed"},
      {"GET", task + "/labels/1", "", 405, "Method Not Allowed"},
      {"POST", task + "/labels/bulk", R"({"labels":[]})", 201, ""},
      {"DELETE", task + "/labels/bulk", "", 405, "Method Not Allowed"},  // the fixed segment wins
      {"GET", "/labels/abc", "", 400, "No or invalid model provided."},
      {"POST", "/labels/abc", R"({"title":"abcd"})", 400, "No or invalid model provided."},
      {"DELETE", "/labels/abc", "", 400, "Invalid URL param."},
      {"GET", "/teams/abc", "", 400, "No or invalid model provided."},
      {"DELETE", "/teams/abc/members/1", "", 400, "Invalid URL param."},
      {"PUT", "/lists/abc/users", R"({"userID":1})", 400, "No or invalid model provided."},
      {"POST", ns + "/users/abc", R"({"right":1})", 400, "No or invalid model provided."},
      {"DELETE", "/namespaces/abc/teams/1", "", 400, "Invalid URL param."},
      {"GET", "/namespaces/xyz/teams", "", 400, "No or invalid model provided."},
      {"GET", "/labels/999999", "", 403, "You don't have the right to see this"},
      {"POST", "/labels/999999", R"({"title":"abcd"})", 404, "", 8002},
      {"DELETE", "/labels/999999", "", 404, "", 8002},
      {"GET", "/labels", "", 200, ""},
      {"GET", "/teams", "", 200, ""},
      {"GET", list + "/users", "", 200, ""},
      {"GET", list + "/teams", "", 200, ""},
      {"GET", ns + "/users", "", 403, "", 5009},  // the list's owner holds nothing on the namespace
      {"GET", "/namespaces/-1/teams", "", 403, "", 5009},
      {"PUT", list + "/users", R"({"userID":1,"right":100})", 400, "", 2002},
      {"PUT", list + "/users", R"({"userID":999999,"right":1})", 404, "", 1005},
      {"PUT", "/lists/999999/teams", R"({"teamID":1})", 404, "", 3001},
  };
  for (const Case& c : cases) {
    HttpResponse r = Call("owner", c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    if (!c.message.empty()) EXPECT_EQ(r.Json().value("message", ""), c.message) << c.method << " " << c.path;
    if (c.code != 0) EXPECT_EQ(r.Json().value("code", 0), c.code) << c.method << " " << c.path;
  }
}

// Takes the user shares of one list from refusal through creation to conflict. The stranger's own
// GET is the probe: 403 before the owner stores the share and 200 after it.
TEST_P(CollabOverHTTP, SharesNeedAdminAndComeOncePerPair) {
  const std::string users = "/lists/" + S(m_.list.ID) + "/users";
  const int64_t writer = m_.Get("ul1").user.ID, stranger = m_.Get("stranger").user.ID;
  // The write holder cannot raise itself, nor give others anything.
  EXPECT_EQ(Call("ul1", "POST", users + "/" + S(writer), R"({"right":2})").status, 403);
  EXPECT_EQ(Call("ul1", "PUT", users, R"({"userID":)" + S(stranger) + R"(,"right":2})").status, 403);
  EXPECT_EQ(Call("un1", "PUT", "/namespaces/" + S(m_.ns.ID) + "/users", R"({"userID":)" + S(stranger) + "}").status, 403);
  // This reads the right itself, not a number of rows: ul1 still has 1 after asking for 2.
  EXPECT_EQ(Count("SELECT `right` FROM `users_list` WHERE `user_id` = ?", {writer}), 1);

  EXPECT_EQ(Call("stranger", "GET", users).status, 403);
  HttpResponse made = Call("owner", "PUT", users, R"({"id":777,"userID":)" + S(stranger) + R"(,"right":1})");
  ASSERT_EQ(made.status, 201) << made.body;
  // The id in the request body must not become the key of the stored share.
  EXPECT_NE(made.Json()["id"], 777);
  EXPECT_EQ(Call("stranger", "GET", users).status, 200);
  // Creating never doubles as changing: the pair is taken, so even a different right gives a
  // conflict. Changes go through POST on the share's own path.
  HttpResponse again = Call("owner", "PUT", users, R"({"userID":)" + S(stranger) + R"(,"right":2})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Json().value("code", 0), 7002);
  // Changing a share that does not exist is refused like its delete.
  HttpResponse missing = Call("owner", "POST", users + "/" + S(m_.Get("un0").user.ID), R"({"right":2})");
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.Json().value("code", 0), 7003);

  // Two creations of one pair at once: one 201, one 409.
  const int64_t racer = m_.Get("un2").user.ID;
  // Each thread writes its own element and both are read after the joins, so no lock is needed.
  int statuses[2] = {0, 0};
  std::thread a([&] { statuses[0] = Call("owner", "PUT", users, R"({"userID":)" + S(racer) + "}").status; });
  std::thread b([&] { statuses[1] = Call("owner", "PUT", users, R"({"userID":)" + S(racer) + "}").status; });
  a.join();
  b.join();
  // Either thread may win, so the order is dropped: {201, 409} and {409, 201} both pass, {201,
  // 201} does not.
  EXPECT_EQ(std::multiset<int>(statuses, statuses + 2), (std::multiset<int>{201, 409}));
  // The statuses describe the answers; this checks that the table holds one row for the pair.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `users_list` WHERE `user_id` = ? AND `list_id` = ?", {racer, m_.list.ID}), 1);
}

// The stranger reaches the list through the team alone. Each removal follows a successful read, so
// with the cache on a remembered right would show as 200 where 403 is expected.
TEST_P(CollabOverHTTP, AFormerMemberLosesAccessAtOnce) {
  HttpResponse made = Call("owner", "PUT", "/teams", R"({"name":"Cooks","description":"kitchen"})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.Json()["createdBy"]["id"], m_.Get("owner").user.ID);
  EXPECT_TRUE(made.Json()["members"].is_null());
  const std::string team = "/teams/" + S(made.Json()["id"].get<int64_t>());
  const int64_t cook = m_.Get("stranger").user.ID;
  const std::string shares = "/lists/" + S(m_.list.ID) + "/users";
  ASSERT_EQ(Call("owner", "PUT", team + "/members", R"({"userID":)" + S(cook) + "}").status, 201);
  // team is "/teams/" plus the id, and the prefix has 7 characters: "/teams/12" leaves "12". Right
  // 0 is the lowest used here and is enough to read the shares.
  ASSERT_EQ(Call("owner", "PUT", "/lists/" + S(m_.list.ID) + "/teams",
                 R"({"teamID":)" + team.substr(7) + R"(,"right":0})").status, 201);
  EXPECT_EQ(Call("stranger", "GET", shares).status, 200);
  HttpResponse read = Call("stranger", "GET", team);
  ASSERT_EQ(read.status, 200);
  // Only the cook was added by request, so the second member comes from the creation of the team.
  EXPECT_EQ(read.Json()["members"].size(), 2u);

  ASSERT_EQ(Call("owner", "DELETE", team + "/members/" + S(cook)).status, 200);
  EXPECT_EQ(Call("stranger", "GET", shares).status, 403);
  // The opposite direction matters too: a remembered refusal would keep the returning member out.
  ASSERT_EQ(Call("owner", "PUT", team + "/members", R"({"userID":)" + S(cook) + "}").status, 201);
  EXPECT_EQ(Call("stranger", "GET", shares).status, 200);

  ASSERT_EQ(Call("owner", "DELETE", team).status, 200);
  EXPECT_EQ(Call("stranger", "GET", shares).status, 403);
  const int64_t id = std::stoll(team.substr(7));
  // Deleting the team must take its memberships and its list shares along, not merely hide them.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_members` WHERE `team_id` = ?", {id}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_list` WHERE `team_id` = ?", {id}), 0);
}

INSTANTIATE_TEST_SUITE_P(Cache, CollabOverHTTP, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cached" : "Plain"; });

}  // namespace
}  // namespace tarvolo::testing
