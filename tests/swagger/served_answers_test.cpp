// The description as served, checked against what the server answers: a walk over every route
// family of the built binary (accounts, namespaces, lists, tasks, assignees, labels, teams, the
// four shares, the calendar feed; creates, reads, listings empty and full, updates, refusals,
// deletes) whose every answer goes, in one batch, to an independent OpenAPI 2.0 validator
// (openapi-enforcer, check_answers.js) with the served docs.json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "handler/route_table.h"
#include "support/accounts_fixture.h"
#include "support/bearer.h"
#include "support/child_process.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

// One request of the walk. `path` is written as the route table writes it; each ":name" is
// replaced by the identifier last kept under that name, as is each "{name}" in `body`.
struct Step {
  const char* who;  // "ann", "bob", "cara"; "" no credentials; "basic:<password>" ann's basic login
  const char* method;
  std::string path;
  std::string body;
  int status;
  const char* keep = "";  // keeps the answer's "id" under this name
  const char* as = "";    // "name=other": before the call, ":name" stands for what "other" holds
};

// Ann owns everything; Bob is shared with and is a team member; Cara holds nothing.
const std::vector<Step>& Walk() {
  static const std::vector<Step> steps = {
      // Empty listings, before Ann has anything.
      {"ann", "GET", "/lists", "", 200},
      {"ann", "GET", "/tasks/all", "", 200},
      {"ann", "GET", "/labels", "", 200},
      {"ann", "GET", "/teams", "", 200},
      {"ann", "GET", "/namespaces", "", 200},
      {"ann", "GET", "/users?s=nobody-is-called-this", "", 200},
      // Accounts.
      {"", "POST", "/login", R"({"username":"ann","password":"fixture-password"})", 200},
      {"", "POST", "/login", R"({"username":"ann","password":"wrong-password"})", 412},
      {"", "POST", "/user/confirm", R"({"token":"no-such-token"})", 412},
      {"", "POST", "/user/password/token", R"({"email":"nobody@example.com"})", 404},
      {"ann", "GET", "/user", "", 200},
      {"ann", "GET", "/users?s=bo", "", 200},
      {"ann", "POST", "/tokenTest", "", 418},
      // Namespaces and their lists.
      {"ann", "PUT", "/namespaces", R"({"name":"walk space"})", 201, "namespace"},
      {"ann", "GET", "/namespaces/:namespace", "", 200},
      {"ann", "POST", "/namespaces/:namespace", R"({"name":"walk space 2"})", 200},
      {"ann", "GET", "/namespaces", "", 200},
      {"ann", "GET", "/namespaces/:namespace/lists", "", 200},
      {"ann", "PUT", "/namespaces/:namespace/lists", R"({"title":"walk list"})", 201, "list"},
      {"ann", "GET", "/lists/:list", "", 200},
      {"ann", "POST", "/lists/:list", R"({"title":"walk list 2"})", 200},
      {"ann", "GET", "/lists", "", 200},
      {"ann", "GET", "/namespaces/:namespace/lists", "", 200},
      {"ann", "GET", "/lists/999999", "", 404},
      {"cara", "GET", "/lists/:list", "", 403},
      // Tasks.
      {"ann", "PUT", "/lists/:list", R"({"text":"walk task","dueDate":2000000000,"reminderDates":[1999999000]})", 201,
       "listtask"},
      {"ann", "PUT", "/lists/:list", R"({"text":"walk subtask","parentTaskID":{listtask}})", 201, "subtask"},
      {"ann", "PUT", "/lists/:list", R"({"text":"no"})", 400},
      {"ann", "POST", "/tasks/:listtask", R"({"text":"walk task 2","priority":3})", 200},
      {"ann", "GET", "/tasks/all", "", 200},
      {"ann", "GET", "/tasks/all?sort=priority&startdate=1&enddate=2", "", 200},
      {"ann", "POST", "/tasks/bulk", R"({"task_ids":[{listtask},{subtask}],"done":true})", 200},
      {"ann", "GET", "/lists/:list", "", 200},
      // Assignees.
      {"ann", "GET", "/tasks/:listtask/assignees", "", 200},
      {"ann", "PUT", "/tasks/:listtask/assignees", R"({"user_id":{ann}})", 201},
      {"ann", "GET", "/tasks/:listtask/assignees", "", 200},
      {"ann", "POST", "/tasks/:listtask/assignees/bulk", R"({"assignees":[{"id":{ann}}]})", 201},
      {"ann", "GET", "/lists/:list", "", 200},
      {"ann", "DELETE", "/tasks/:listtask/assignees/:user", "", 200, "", "user=ann"},
      // Labels.
      {"ann", "GET", "/tasks/:listtask/labels", "", 200},
      {"ann", "PUT", "/labels", R"({"title":"urgent"})", 201, "label"},
      {"ann", "GET", "/labels/:label", "", 200},
      {"ann", "POST", "/labels/:label", R"({"title":"very urgent","hex_color":"ff0000"})", 200},
      {"ann", "GET", "/labels", "", 200},
      {"ann", "PUT", "/tasks/:listtask/labels", R"({"label_id":{label}})", 201},
      {"ann", "GET", "/tasks/:listtask/labels", "", 200},
      {"ann", "POST", "/tasks/:listtask/labels/bulk", R"({"labels":[{"id":{label}}]})", 201},
      {"ann", "GET", "/tasks/all", "", 200},
      {"ann", "DELETE", "/tasks/:listtask/labels/:label", "", 200},
      {"cara", "POST", "/labels/:label", R"({"title":"not hers"})", 403},
      // Teams.
      {"ann", "PUT", "/teams", R"({"name":"walkers"})", 201, "team"},
      {"ann", "GET", "/teams/:team", "", 200},
      {"ann", "POST", "/teams/:team", R"({"name":"walkers 2"})", 200},
      {"ann", "PUT", "/teams/:team/members", R"({"userID":{bob}})", 201},
      {"ann", "PUT", "/teams/:team/members", R"({"userID":{bob}})", 409},
      {"ann", "GET", "/teams", "", 200},
      // The four shares: listed empty, created, listed, changed; a second create conflicts.
      {"ann", "GET", "/lists/:list/users", "", 200},
      {"ann", "PUT", "/lists/:list/users", R"({"userID":{bob},"right":1})", 201},
      {"ann", "PUT", "/lists/:list/users", R"({"userID":{bob}})", 409},
      {"ann", "GET", "/lists/:list/users", "", 200},
      {"ann", "POST", "/lists/:list/users/:user", R"({"right":2})", 200, "", "user=bob"},
      {"ann", "GET", "/lists/:list/teams", "", 200},
      {"ann", "PUT", "/lists/:list/teams", R"({"teamID":{team}})", 201},
      {"ann", "GET", "/lists/:list/teams", "", 200},
      {"ann", "POST", "/lists/:list/teams/:team", R"({"right":1})", 200},
      {"ann", "GET", "/namespaces/:namespace/users", "", 200},
      {"ann", "PUT", "/namespaces/:namespace/users", R"({"userID":{bob},"right":0})", 201},
      {"ann", "GET", "/namespaces/:namespace/users", "", 200},
      {"ann", "POST", "/namespaces/:namespace/users/:user", R"({"right":1})", 200, "", "user=bob"},
      {"ann", "GET", "/namespaces/:namespace/teams", "", 200},
      {"ann", "PUT", "/namespaces/:namespace/teams", R"({"teamID":{team},"right":2})", 201},
      {"ann", "GET", "/namespaces/:namespace/teams", "", 200},
      {"ann", "POST", "/namespaces/:namespace/teams/:team", R"({"right":0})", 200},
      {"ann", "PUT", "/namespaces/:namespace/users", R"({"userID":{bob},"right":5})", 400},
      // What Bob sees of it, the shared lists under the pseudo namespace among them.
      {"bob", "GET", "/namespaces", "", 200},
      {"bob", "GET", "/lists", "", 200},
      {"bob", "GET", "/teams/:team", "", 200},
      // The calendar feed.
      {"basic:fixture-password", "GET", "/tasks/caldav", "", 200},
      {"basic:wrong-password", "GET", "/tasks/caldav", "", 401},
      {"", "GET", "/tasks/caldav", "", 401},
      // Deletes.
      {"ann", "DELETE", "/namespaces/:namespace/teams/:team", "", 200},
      {"ann", "DELETE", "/namespaces/:namespace/users/:user", "", 200, "", "user=bob"},
      {"ann", "DELETE", "/lists/:list/teams/:team", "", 200},
      {"ann", "DELETE", "/lists/:list/users/:user", "", 200, "", "user=bob"},
      {"ann", "DELETE", "/lists/:list/users/:user", "", 403, "", "user=bob"},
      {"ann", "DELETE", "/teams/:team/members/:user", "", 200, "", "user=bob"},
      {"ann", "DELETE", "/labels/:label", "", 200},
      {"ann", "DELETE", "/tasks/:listtask", "", 200, "", "listtask=subtask"},
      {"ann", "DELETE", "/lists/:list", "", 200},
      {"ann", "DELETE", "/namespaces/:namespace", "", 200},
      {"ann", "DELETE", "/teams/:team", "", 200},
  };
  return steps;
}

// Routes the walk leaves out: each would hash a password at full cost (seconds apiece), and the
// metrics need Redis.
const std::set<std::string> kNotWalked = {"POST /register", "POST /user/password", "POST /user/password/reset",
                                          "GET /metrics", "GET /docs", "GET /docs.json"};

// Each ":name" (a whole path segment) or "{name}" replaced by what `vars` holds under the name.
std::string Replaced(const std::string& text, const std::map<std::string, std::string>& vars, bool path) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const bool opens = path ? text[at] == ':' : text[at] == '{';
    const size_t end = !opens ? at : path ? std::min(text.find_first_of("/?", at), text.size()) : text.find('}', at);
    auto var = opens && end != std::string::npos ? vars.find(text.substr(at + 1, end - at - 1)) : vars.end();
    if (var == vars.end()) {
      out += text[at++];
      continue;
    }
    out += var->second;
    at = path ? end : end + 1;
  }
  return out;
}

class ServedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    for (const char* name : {"ann", "bob", "cara"}) {
      models::User u;
      u.Username = name;
      u.Password = FixtureHash();
      u.Email = std::string(name) + "@example.com";
      u.IsActive = true;
      ASSERT_EQ(db_.engine().Insert(u), nullptr);
      users_[name] = u;
      vars_[name] = std::to_string(u.ID);
    }
  }

  HttpHeaders Headers(const std::string& who, bool with_body) {
    if (who.rfind("basic:", 0) == 0) return {{"Authorization", BasicAuthorization("ann", who.substr(6))}};
    if (who.empty()) return with_body ? HttpHeaders{{"Content-Type", "application/json"}} : HttpHeaders{};
    return BearerHeaders(users_.at(who), with_body);
  }

  DataTestDB db_;
  std::unique_ptr<ServerProcess> server_;
  std::map<std::string, models::User> users_;
  std::map<std::string, std::string> vars_;
};

TEST_F(ServedAnswers, EveryAnswerOfTheWalkMatchesTheServedDescription) {
  HttpClient client(server_->Port());
  const HttpResponse doc = client.Request("GET", "/api/v1/docs.json");
  ASSERT_EQ(doc.status, 200);

  json answers = json::array();
  std::set<std::string> walked;
  std::map<std::string, std::vector<std::string>> empty_listings;  // route -> the empty bodies seen
  for (const Step& s : Walk()) {
    const std::string as = s.as;
    if (!as.empty()) vars_[as.substr(0, as.find('='))] = vars_.at(as.substr(as.find('=') + 1));
    const std::string target = std::string(routes::kAPIPrefix) + Replaced(s.path, vars_, true);
    const std::string body = Replaced(s.body, vars_, false);
    HttpResponse r = client.Request(s.method, target, body, Headers(s.who, !body.empty()));
    const std::string route = std::string(s.method) + " " + s.path.substr(0, s.path.find('?'));
    EXPECT_EQ(r.status, s.status) << route << " " << body << ": " << r.body;
    if (*s.keep != '\0') {
      ASSERT_EQ(r.status / 100, 2) << route << ": " << r.body;
      vars_[s.keep] = std::to_string(r.Json().at("id").get<int64_t>());
    }
    walked.insert(route);
    if (const json j = r.Json(); !j.is_discarded() && (j.is_null() || (j.is_array() && j.empty()))) {
      empty_listings[route].push_back(j.dump());
    }
    answers.push_back({{"method", s.method}, {"path", target}, {"status", r.status},
                       {"type", r.Header("Content-Type")}, {"body", r.body}});
  }

  // Answers the validator must refuse, so that a lenient check cannot pass the walk unnoticed.
  const std::string lists = std::string(routes::kAPIPrefix) + "/lists";
  for (const auto& [path, status, type, body] : std::vector<std::tuple<std::string, int, std::string, std::string>>{
           {lists, 200, "application/json", R"([{"id":"seven"}])"},
           {lists, 200, "application/json", R"([{"tasks":[{"labels":[{"created_by":{"id":[]}}]}]}])"},
           {lists, 299, "application/json", "[]"},
           {lists + "/1/teams", 200, "application/json", "null"},
           {std::string(routes::kAPIPrefix) + "/tasks/caldav", 401, "application/json", R"({"message":"x"})"},
       }) {
    answers.push_back({{"method", "GET"}, {"path", path}, {"status", status}, {"type", type}, {"body", body},
                       {"refused", true}});
  }

  // Every route family, every row indeed, is walked; a listing that answers null when empty says
  // so in the description, and one that answers [] does not.
  for (const routes::RouteEntry& r : routes::BuildRouteTable(false)) {
    const std::string route = r.method + " " + r.path;
    if (kNotWalked.count(route) != 0) continue;
    EXPECT_EQ(walked.count(route), 1u) << route << " is not walked";
    if (r.op != routes::Operation::ReadAll && !r.answer_is_list) continue;
    ASSERT_FALSE(empty_listings[route].empty()) << route << " is never walked empty";
    for (const std::string& body : empty_listings[route]) {
      EXPECT_EQ(body == "null", r.answer_nullable) << route << " answered " << body;
    }
  }

  TempDir dir;
  const auto doc_file = dir.Write("docs.json", doc.body);
  const auto answers_file = dir.Write("answers.json", answers.dump());
  const ChildResult check = RunProgram({"/bin/bash", SWAGGER_CHECK_ANSWERS_SCRIPT, SWAGGER_TOOLS_DIR,
                                        doc_file.string(), answers_file.string()},
                                       dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(std::to_string(answers.size()) + " answers checked, 0 violations"), std::string::npos)
      << check.out;
}

}  // namespace
}  // namespace tarvolo::testing
