// Tasks over HTTP against the built binary: the whole life of a task by a list owner and a team
// member with write on the namespace, a stranger refused everywhere, the route rows of the task
// paths, and the lists of a namespace.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "http/token.h"
#include "models/tables/tables.h"
#include "support/data_db.h"
#include "support/server_process.h"
#include "support/test_env.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

// Drives the task and namespace routes of one server process that all tests of the suite share.
// The suite set-up opens a second connection to the server's database and inserts the users,
// namespaces, list, team and share. Call then sends each request with a token signed on the spot
// for the chosen user, so nobody logs in. Tasks stay in the shared list between tests, so a new
// test that leaves tasks there can upset the count in the creation-to-deletion test.
class TasksOverHTTP : public ::testing::Test {
 protected:
  // The server starts first, because the engine opens the database that the server names. The
  // early returns report nothing themselves: they leave data_ null, and SetUp then fails each test
  // with the server's output or the null pointer.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    if (!server_->Ready()) return;
    db::Options o;
    if (TestDatabaseType() == "mysql") {
      std::string host = Env("TARVOLO_TEST_MYSQL_HOST", "127.0.0.1:3306");
      auto colon = host.rfind(':');
      o.type = db::DBType::MySQL;
      o.host = host.substr(0, colon);
      o.port = colon == std::string::npos ? 3306 : std::atoi(host.c_str() + colon + 1);
      o.user = Env("TARVOLO_TEST_MYSQL_USER", "root");
      o.password = Env("TARVOLO_TEST_MYSQL_PASSWORD");
      o.database = server_->Database();
    } else {
      // For a database type other than mysql, the server's database name is used as a path and the
      // type keeps its default.
      o.path = server_->Database();
    }
    auto opened = db::Engine::Open(o);
    if (!opened.ok()) return;
    // Held by pointer so that the tear-down decides when the engine is released, and so that null
    // can mean the set-up did not finish.
    data_ = new std::shared_ptr<db::Engine>(opened.value);
    auto& d = **data_;
    // Returns the user after Insert has filled in the ID, which the tokens and the rows below
    // need.
    auto user = [&](const std::string& name) {
      models::User u;
      u.Username = name;
      u.Password = "not a hash: these users never log in";
      u.IsActive = true;
      EXPECT_EQ(d.Insert(u), nullptr);
      return u;
    };
    owner_ = user("owner");
    member_ = user("member");
    stranger_ = user("stranger");
    models::Namespace ns;
    ns.Name = "owners-space";
    ns.OwnerID = owner_.ID;
    EXPECT_EQ(d.Insert(ns), nullptr);
    ns_ = ns.ID;
    // Stays without lists, for the case where an owner may read a namespace that has nothing in
    // it.
    models::Namespace empty;
    empty.Name = "empty-space";
    empty.OwnerID = owner_.ID;
    EXPECT_EQ(d.Insert(empty), nullptr);
    empty_ns_ = empty.ID;
    models::List l;
    l.Title = "groceries";
    l.OwnerID = owner_.ID;
    l.NamespaceID = ns.ID;
    EXPECT_EQ(d.Insert(l), nullptr);
    list_ = l.ID;
    models::Team team;
    team.Name = "the-team";
    team.CreatedByID = owner_.ID;
    EXPECT_EQ(d.Insert(team), nullptr);
    models::TeamMember m;
    m.TeamID = team.ID;
    m.UserID = member_.ID;
    EXPECT_EQ(d.Insert(m), nullptr);
    // The team's write right is on the namespace, not on the list. Whatever the member does to the
    // list's tasks therefore shows that the right carries down. The stranger appears in no team or
    // share.
    models::TeamNamespace share;
    share.SubjectID = team.ID;
    share.ObjectID = ns.ID;
    share.Right = models::RightWrite;
    EXPECT_EQ(d.Insert(share), nullptr);
  }
  // Lets go of the engine before the server whose database it uses. Deleting a null pointer does
  // nothing, so this also works after a set-up that stopped early.
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    ASSERT_NE(data_, nullptr);
  }

  // Signs with the secret the server under test uses. The issue time is the current time, so a
  // token is new for each request and does not age during a long run.
  static std::string TokenOf(const models::User& u) {
    return routes::SignToken(routes::LoginClaims(u.Username, "", u.ID, std::time(nullptr)), kServerJWTSecret).value;
  }
  // A null body sends neither content nor a Content-Type. An empty JSON object is not null and
  // would be sent as JSON.
  static HttpResponse Call(const models::User& as, const std::string& method, const std::string& path,
                           const json& body = nullptr) {
    HttpHeaders h{{"Authorization", "Bearer " + TokenOf(as)}};
    if (body.is_null()) return server_->Request(method, "/api/v1" + path, "", h);
    h.emplace_back("Content-Type", "application/json");
    return server_->Request(method, "/api/v1" + path, body.dump(), h);
  }
  // When there is no message, returns the body in angle brackets, so a failed comparison shows
  // what the server really answered.
  static std::string Message(const HttpResponse& r) {
    json j = r.Json();
    return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "<" + r.body + ">";
  }

  // Static because gtest makes a new fixture object for every test, while the server and the rows
  // must outlive them all.
  static ServerProcess* server_;
  static std::shared_ptr<db::Engine>* data_;
  static models::User owner_, member_, stranger_;
  static int64_t ns_, empty_ns_, list_;
};
ServerProcess* TasksOverHTTP::server_ = nullptr;
std::shared_ptr<db::Engine>* TasksOverHTTP::data_ = nullptr;
models::User TasksOverHTTP::owner_, TasksOverHTTP::member_, TasksOverHTTP::stranger_;
int64_t TasksOverHTTP::ns_ = 0, TasksOverHTTP::empty_ns_ = 0, TasksOverHTTP::list_ = 0;

// One long scenario in which each step relies on the state left by the step before, so the order
// cannot be changed freely.
TEST_F(TasksOverHTTP, ATaskFromCreationToDeletion) {
  constexpr int64_t D = 1700000000, day = 86400;
  const std::string in_list = "/lists/" + std::to_string(list_);
  // The label in the body does not exist in the database. The task must still be created, and the
  // answer must not echo the label back.
  HttpResponse made = Call(owner_, "PUT", in_list, {{"text", "buy milk"}, {"repeatAfter", day}, {"dueDate", D},
                                                   {"labels", json::array({{{"id", 1}, {"title", "ghost"}}})}});
  ASSERT_EQ(made.status, 201) << made.body;
  const int64_t id = made.Json()["id"];
  EXPECT_EQ(made.Json()["createdBy"]["username"], "owner");
  EXPECT_TRUE(made.Json()["labels"].is_null());
  HttpResponse second = Call(member_, "PUT", in_list, {{"text", "bake bread"}, {"priority", 1}});
  ASSERT_EQ(second.status, 201) << second.body;
  const int64_t id2 = second.Json()["id"];
  const std::string task = "/tasks/" + std::to_string(id);

  // Completing a repeating task sent back whole moves it.
  json whole = made.Json();
  // The whole answer goes back with only "done" changed, so the repeat interval and due date are
  // still in the request. The task comes back open, with its due date one interval after the old
  // one and not after today: 1700000000 + 86400 = 1700086400.
  whole["done"] = true;
  HttpResponse done = Call(member_, "POST", task, whole);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.Json()["done"], false);
  EXPECT_EQ(done.Json()["dueDate"], D + day);

  HttpResponse assigned = Call(member_, "PUT", task + "/assignees", {{"user_id", member_.ID}});
  EXPECT_EQ(assigned.status, 201) << assigned.body;
  HttpResponse listed = Call(owner_, "GET", task + "/assignees");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.Json().size(), 1u);
  EXPECT_EQ(listed.Json()[0]["username"], "member");
  // The bulk route replaces the assignees instead of adding to them: the member assigned above
  // gives way to the owner.
  HttpResponse replaced = Call(owner_, "POST", task + "/assignees/bulk", {{"assignees", json::array({{{"id", owner_.ID}}})}});
  EXPECT_EQ(replaced.status, 201) << replaced.body;
  EXPECT_EQ(Call(owner_, "GET", task + "/assignees").Json()[0]["username"], "owner");

  // Gives both tasks the same text and priority, so the checks on the first sorted entry hold
  // whichever of the two comes first.
  HttpResponse bulk = Call(member_, "POST", "/tasks/bulk", {{"task_ids", {id, id2}}, {"text", "shop"}, {"priority", 7}});
  ASSERT_EQ(bulk.status, 200) << bulk.body;
  EXPECT_EQ(bulk.Json()["task_ids"], json::array({id, id2}));

  HttpResponse all = Call(member_, "GET", "/tasks/all?sort=priority");
  ASSERT_EQ(all.status, 200) << all.body;
  // Counts every task the member can see, so it holds only while no other test leaves tasks in the
  // shared namespace.
  ASSERT_EQ(all.Json().size(), 2u);
  EXPECT_EQ(all.Json()[0]["text"], "shop");
  EXPECT_EQ(all.Json()[0]["priority"], 7);
  // A user with no tasks gets null, not an empty array.
  EXPECT_TRUE(Call(stranger_, "GET", "/tasks/all").Json().is_null());

  // The stranger is refused on every route of the task.
  struct Refusal {
    const char* method;
    std::string path;
    json body;
  };
  // Must run while the task still exists, since after the deletion below it answers 404 instead of
  // 403. The bodies are well formed, so the refusals come from missing rights and not from
  // validation. Reading the assignees is refused as well as changing them.
  const std::vector<Refusal> refusals{
      {"PUT", in_list, {{"text", "intruder"}}},
      {"POST", task, {{"text", "intruder"}}},
      {"DELETE", task, nullptr},
      {"POST", "/tasks/bulk", {{"task_ids", {id}}, {"text", "intruder"}}},
      {"PUT", task + "/assignees", {{"user_id", stranger_.ID}}},
      {"DELETE", task + "/assignees/" + std::to_string(owner_.ID), nullptr},
      {"GET", task + "/assignees", nullptr},
      {"POST", task + "/assignees/bulk", {{"assignees", json::array()}}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    EXPECT_EQ(Call(stranger_, r.method, r.path, r.body).status, 403);
  }

  HttpResponse gone = Call(member_, "DELETE", task);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(Message(gone), "Successfully deleted.");
  // Deleting again finds nothing, which shows that the first call really removed the task.
  EXPECT_EQ(Call(member_, "DELETE", task).status, 404);
}

TEST_F(TasksOverHTTP, RouteRowsOfTheTaskPaths) {
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
    std::string message;  // empty: not checked
  };
  // The fixed paths "bulk" and "all" must not be taken for a task ID: DELETE on them gives 405,
  // while "/tasks/abc" gives 400. A bad ID is reported as an invalid model when a body is sent and
  // as an invalid URL parameter when none is. The last row has a valid list ID, so it gets past
  // that check and fails on its two-character text.
  const std::vector<Case> cases{
      {"GET", "/tasks/1", nullptr, 405, "Method Not Allowed"},
      {"DELETE", "/tasks/bulk", nullptr, 405, "Method Not Allowed"},
      {"DELETE", "/tasks/all", nullptr, 405, "Method Not Allowed"},
      {"GET", "/tasks/all", nullptr, 200, ""},
      {"POST", "/tasks/bulk", {{"task_ids", json::array()}}, 400, "Need at least one tasks to do bulk editing."},
      {"PUT", "/lists/abc", {{"text", "x-y-z"}}, 400, "No or invalid model provided."},
      {"POST", "/tasks/abc", {{"text", "x-y-z"}}, 400, "No or invalid model provided."},
      {"DELETE", "/tasks/abc", nullptr, 400, "Invalid URL param."},
      {"PUT", "/lists/" + std::to_string(list_), {{"text", "no"}}, 400, "Invalid Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    HttpResponse r = Call(owner_, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.message.empty()) EXPECT_EQ(Message(r), c.message);
  }
  // Sent without Call, which would add a token. The missing token is answered with 400, not 401.
  EXPECT_EQ(server_->Request("GET", "/api/v1/tasks/all").status, 400);  // no token
}

TEST_F(TasksOverHTTP, ListsOfANamespace) {
  struct Case {
    const char* what;
    // Points at the fixture's static users, which the suite set-up has filled in by the time the
    // table is built.
    const models::User* as;
    std::string id;
    int status;
    std::string message;  // else the titles of the lists
    std::vector<std::string> titles;
  };
  // The ID is text so that values that are not plain numbers can be sent. "-1" stands for the
  // lists shared with the caller, and 0 counts as not found. "abc" ends in a 500, while a leading
  // plus is accepted as part of the number.
  const std::vector<Case> cases{
      {"owner", &owner_, std::to_string(ns_), 200, "", {"groceries"}},
      {"team member with a share", &member_, std::to_string(ns_), 200, "", {"groceries"}},
      {"stranger", &stranger_, std::to_string(ns_), 403, "You don't have access to this namespace.", {}},
      {"empty namespace", &owner_, std::to_string(empty_ns_), 200, "", {}},
      {"shared lists, none", &stranger_, "-1", 200, "", {}},
      {"zero", &owner_, "0", 404, "Namespace not found.", {}},
      {"missing", &owner_, "99999", 404, "Namespace not found.", {}},
      {"not a number", &owner_, "abc", 500, "An error occurred.", {}},
      {"leading plus", &owner_, "+" + std::to_string(ns_), 200, "", {"groceries"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse r = Call(*c.as, "GET", "/namespaces/" + c.id + "/lists");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.message.empty()) {
      // Compares the whole object, so an extra field next to the message would fail the case.
      EXPECT_EQ(r.Json(), json({{"message", c.message}}));
      continue;
    }
    // A namespace without lists answers null, like the task list of a user who has no tasks.
    if (c.titles.empty()) {
      EXPECT_TRUE(r.Json().is_null()) << r.body;
      continue;
    }
    ASSERT_TRUE(r.Json().is_array()) << r.body;
    std::vector<std::string> titles;
    for (const auto& l : r.Json()) {
      titles.push_back(l["title"]);
      EXPECT_EQ(l["owner"]["email"], "");
    }
    EXPECT_EQ(titles, c.titles);
  }
}

}  // namespace
}  // namespace tarvolo::testing
