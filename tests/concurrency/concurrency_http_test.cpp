// Many clients writing into one list and its tasks, or into one team's members, at once against
// the built binary: no 500, no lost write, and the stored state is what the answers said.
// TARVOLO_TEST_LONG=1 runs more rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/token.h"
#include "models/error.h"
#include "models/tasks/task.h"
#include "support/rights_matrix.h"
#include "support/server_process.h"
#include "support/test_env.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

constexpr int kClients = 64;

int Rounds() { return Env("TARVOLO_TEST_LONG").empty() ? 3 : 30; }

std::string S(int64_t v) { return std::to_string(v); }

std::string Token(const models::User& u) {
  return routes::SignToken(routes::LoginClaims(u.Username, "", u.ID, std::time(nullptr)), kServerJWTSecret).value;
}

HttpResponse Call(ServerProcess& server, const models::User& who, const std::string& method, const std::string& path,
                  const std::string& body = "") {
  HttpHeaders h{{"Authorization", "Bearer " + Token(who)}};
  if (!body.empty()) h.emplace_back("Content-Type", "application/json");
  return server.Request(method, "/api/v1" + path, body, h);
}

// What one client was told.
struct Told {
  std::map<int64_t, std::string> tasks;  // created task -> its last acknowledged text
  std::vector<std::string> hot_texts;    // acknowledged texts of the shared task
  std::vector<int64_t> hot_assigned;     // users whose assignment to the crowded task got a 201
  int share_right = -1;                  // last acknowledged right of this client's share
  std::vector<std::set<int64_t>> replaced;  // acknowledged whole sets of assignees of the replaced task
  std::vector<std::string> faults;       // unexpected answers
};

class ConcurrentWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    m_ = BuildRightsMatrix(db_.engine());
    for (int i = 0; i < kClients; ++i) guests_.push_back(matrix_detail::AddPerson(db_.engine(), "guest" + S(i)));
    HttpResponse hot = Call(m_.Get("owner").user, "PUT", "/lists/" + S(m_.list.ID), R"({"text":"hot task"})");
    ASSERT_EQ(hot.status, 201) << hot.body;
    hot_ = hot.Json()["id"].get<int64_t>();
    // A task update sets the assignees to those it names, so the assignment race has a task of its own.
    HttpResponse crowd = Call(m_.Get("owner").user, "PUT", "/lists/" + S(m_.list.ID), R"({"text":"crowded task"})");
    ASSERT_EQ(crowd.status, 201) << crowd.body;
    crowd_ = crowd.Json()["id"].get<int64_t>();
    HttpResponse replaced = Call(m_.Get("owner").user, "PUT", "/lists/" + S(m_.list.ID), R"({"text":"replaced task"})");
    ASSERT_EQ(replaced.status, 201) << replaced.body;
    replaced_ = replaced.Json()["id"].get<int64_t>();
    HttpResponse label = Call(m_.Get("owner").user, "PUT", "/labels", R"({"title":"busy"})");
    ASSERT_EQ(label.status, 201) << label.body;
    label_ = label.Json()["id"].get<int64_t>();
  }

  HttpResponse Call(const models::User& who, const std::string& method, const std::string& path,
                    const std::string& body = "") {
    return testing::Call(*server_, who, method, path, body);
  }
  int64_t Count(const std::string& sql, const db::Params& p) { return db_.engine().QueryInts(sql, p).value.at(0); }

  // One client: its own tasks, the shared task, and its own share of the list, over and over.
  // Writers are the owner and the holders of a write and an admin share.
  void Client(int c, Told& told) {
    const models::User& me = m_.Get(c % 3 == 0 ? "owner" : c % 3 == 1 ? "ul1" : "ul2").user;
    const models::User& owner = m_.Get("owner").user;
    const std::string list = "/lists/" + S(m_.list.ID);
    auto expect = [&](const HttpResponse& r, std::initializer_list<int> ok, const std::string& what) {
      for (int s : ok)
        if (r.status == s) return true;
      told.faults.push_back(what + ": " + S(r.status) + " " + r.body + r.error);
      return false;
    };
    bool shared = false;
    for (int round = 0; round < Rounds(); ++round) {
      const std::string tag = "c" + S(c) + "r" + S(round);
      HttpResponse made = Call(me, "PUT", list, json{{"text", "new " + tag}}.dump());
      if (!expect(made, {201}, "create")) continue;
      const int64_t id = made.Json()["id"].get<int64_t>();
      told.tasks[id] = "new " + tag;
      const std::string task = "/tasks/" + S(id);
      if (expect(Call(me, "POST", task, json{{"text", "changed " + tag}, {"done", true}}.dump()), {200}, "update"))
        told.tasks[id] = "changed " + tag;
      expect(Call(me, "PUT", task + "/assignees", json{{"user_id", me.ID}}.dump()), {201}, "assign");
      expect(Call(owner, "PUT", task + "/labels", json{{"label_id", label_}}.dump()), {201}, "label");

      if (expect(Call(me, "POST", "/tasks/" + S(hot_), json{{"text", "hot " + tag}}.dump()), {200}, "hot update"))
        told.hot_texts.push_back("hot " + tag);
      const models::User& assignee = guests_[(c + round) % kClients];
      HttpResponse assigned = Call(owner, "PUT", "/tasks/" + S(crowd_) + "/assignees", json{{"user_id", assignee.ID}}.dump());
      // A guest may only be assigned while it holds a share, and only once.
      if (expect(assigned, {201, 400, 403, 409}, "hot assign") && assigned.status == 201)
        told.hot_assigned.push_back(assignee.ID);

      // A whole set at once: the stored set is one of the acknowledged ones, never a mix.
      std::set<int64_t> wanted;
      json users = json::array();
      for (int bit = 0; bit < 3; ++bit)
        if ((((c + round) % 7 + 1) & (1 << bit)) != 0) {
          const int64_t id = m_.Get(bit == 0 ? "owner" : bit == 1 ? "ul1" : "ul2").user.ID;
          wanted.insert(id);
          users.push_back({{"id", id}});
        }
      if (expect(Call(owner, "POST", "/tasks/" + S(replaced_) + "/assignees/bulk", json{{"assignees", users}}.dump()),
                 {201}, "replace assignees"))
        told.replaced.push_back(wanted);

      const int right = round % 3;
      const int64_t guest = guests_[c].ID;
      HttpResponse share = shared ? Call(owner, "POST", list + "/users/" + S(guest), json{{"right", right}}.dump())
                                  : Call(owner, "PUT", list + "/users", json{{"userID", guest}, {"right", right}}.dump());
      if (expect(share, {shared ? 200 : 201}, "share")) {
        shared = true;
        told.share_right = right;
      }
    }
  }

  DataTestDB db_;
  RightsMatrix m_;
  std::vector<models::User> guests_;
  std::unique_ptr<ServerProcess> server_;
  int64_t hot_ = 0, crowd_ = 0, replaced_ = 0, label_ = 0;
};

TEST_F(ConcurrentWrites, EveryAnswerHoldsAndNothingIsLost) {
  std::vector<Told> told(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back([this, c, &told] { Client(c, told[c]); });
  for (auto& t : clients) t.join();

  std::map<int64_t, std::string> tasks;
  std::set<std::string> hot_texts;
  std::multiset<int64_t> hot_assigned;
  for (const Told& t : told) {
    for (const auto& f : t.faults) ADD_FAILURE() << f;
    tasks.insert(t.tasks.begin(), t.tasks.end());
    hot_texts.insert(t.hot_texts.begin(), t.hot_texts.end());
    hot_assigned.insert(t.hot_assigned.begin(), t.hot_assigned.end());
  }
  ASSERT_EQ(tasks.size(), static_cast<size_t>(kClients * Rounds()));

  // In the tables: every created task with its last text, its assignee and its label.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `tasks` WHERE `list_id` = ?", {m_.list.ID}), kClients * Rounds() + 3);
  for (const auto& [id, text] : tasks) {
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `tasks` WHERE `id` = ? AND `text` = ?", {id, text}), 1) << id << " " << text;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `task_assignees` WHERE `task_id` = ?", {id}), 1) << id;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `label_task` WHERE `task_id` = ? AND `label_id` = ?", {id, label_}), 1) << id;
  }
  // The crowded task: every acknowledged assignee once (assigning twice is answered like the first).
  std::set<int64_t> unique_assigned(hot_assigned.begin(), hot_assigned.end());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `task_assignees` WHERE `task_id` = ?", {crowd_}),
            static_cast<int64_t>(unique_assigned.size()));
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT `user_id`) FROM `task_assignees` WHERE `task_id` = ?", {crowd_}),
            static_cast<int64_t>(unique_assigned.size()));
  std::set<std::set<int64_t>> replaced;
  for (const Told& t : told) replaced.insert(t.replaced.begin(), t.replaced.end());
  std::set<int64_t> stored;
  for (int64_t id : db_.engine().QueryInts("SELECT `user_id` FROM `task_assignees` WHERE `task_id` = ?", {replaced_}).value)
    stored.insert(id);
  EXPECT_TRUE(replaced.count(stored)) << "a mixed set of " << stored.size();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `task_assignees` WHERE `task_id` = ?", {replaced_}),
            static_cast<int64_t>(stored.size()));
  // Each client's share has the right of its last acknowledged change.
  for (int c = 0; c < kClients; ++c)
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `users_list` WHERE `user_id` = ? AND `list_id` = ? AND `right` = ?",
                    {guests_[c].ID, m_.list.ID, told[c].share_right}),
              1)
        << "guest " << c;

  // Through the API: the same tasks and texts.
  std::map<int64_t, std::string> seen;
  std::string hot_text;
  for (int page = 1; page <= 100; ++page) {
    HttpResponse r = Call(m_.Get("owner").user, "GET", "/tasks/all?page=" + S(page));
    ASSERT_EQ(r.status, 200) << r.body;
    const json items = r.Json();
    if (!items.is_array() || items.empty()) break;
    for (const json& t : items) {
      const int64_t id = t["id"].get<int64_t>();
      if (id == hot_) hot_text = t["text"].get<std::string>();
      else if (id != crowd_ && id != replaced_) seen[id] = t["text"].get<std::string>();
    }
  }
  EXPECT_EQ(seen, tasks);
  EXPECT_TRUE(hot_texts.count(hot_text)) << hot_text;
  std::map<int64_t, int> rights;
  for (int page = 1; page <= 100; ++page) {
    HttpResponse r = Call(m_.Get("owner").user, "GET", "/lists/" + S(m_.list.ID) + "/users?page=" + S(page));
    ASSERT_EQ(r.status, 200) << r.body;
    const json items = r.Json();
    if (!items.is_array() || items.empty()) break;
    for (const json& u : items) rights[u["id"].get<int64_t>()] = u["right"].get<int>();
  }
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(rights[guests_[c].ID], told[c].share_right) << "guest " << c;
}

// Requests to one team's members, all sent at the same moment: each pair stays one row and the
// team keeps a member.
class ConcurrentMembers : public ::testing::Test {
 protected:
  static constexpr int kAtOnce = 16;

  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
  }

  // Runs call(i) for every i on a thread of its own, released together; the answers by i.
  std::vector<HttpResponse> AtOnce(int n, const std::function<HttpResponse(int)>& call) {
    std::vector<HttpResponse> answers(n);
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = call(i);
    });
    for (auto& t : threads) t.join();
    return answers;
  }
  // How many answers had the status and, when given, the error code.
  static int Answered(const std::vector<HttpResponse>& answers, int status, int code = 0) {
    return static_cast<int>(std::count_if(answers.begin(), answers.end(), [&](const HttpResponse& r) {
      return r.status == status && (code == 0 || r.Json().value("code", 0) == code);
    }));
  }
  static std::string All(const std::vector<HttpResponse>& answers) {
    std::string out;
    for (const HttpResponse& r : answers) out += S(r.status) + " " + r.body + r.error + "\n";
    return out;
  }
  int64_t Count(const std::string& sql, const db::Params& p) { return db_.engine().QueryInts(sql, p).value.at(0); }

  DataTestDB db_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ConcurrentMembers, OfSimultaneousAddsOfOneUserExactlyOneStores) {
  const models::User admin = matrix_detail::AddPerson(db_.engine(), "admin");
  HttpResponse team = Call(*server_, admin, "PUT", "/teams", R"({"name":"crowded team"})");
  ASSERT_EQ(team.status, 201) << team.body;
  const int64_t id = team.Json()["id"].get<int64_t>();
  for (int round = 0; round < 2 * Rounds(); ++round) {
    const models::User joiner = matrix_detail::AddPerson(db_.engine(), "joiner" + S(round));
    const std::string body = json{{"userID", joiner.ID}, {"admin", round % 2 == 0}}.dump();
    const auto answers = AtOnce(kAtOnce, [&](int) { return Call(*server_, admin, "PUT", "/teams/" + S(id) + "/members", body); });
    EXPECT_EQ(Answered(answers, 201), 1) << All(answers);
    EXPECT_EQ(Answered(answers, 409, models::ErrCodeUserIsMemberOfTeam), kAtOnce - 1) << All(answers);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_members` WHERE `team_id` = ? AND `user_id` = ?", {id, joiner.ID}), 1);
  }
}

TEST_F(ConcurrentMembers, AdminsLeavingAtOnceLeaveOneMember) {
  for (int round = 0; round < Rounds(); ++round) {
    std::vector<models::User> admins;
    for (int i = 0; i < kAtOnce; ++i) admins.push_back(matrix_detail::AddPerson(db_.engine(), "r" + S(round) + "a" + S(i)));
    const int64_t team = matrix_detail::AddTeam(db_.engine(), "leaving team", admins[0].ID);
    for (const models::User& a : admins) matrix_detail::AddMember(db_.engine(), team, a.ID, true);
    const auto answers = AtOnce(kAtOnce, [&](int i) {
      return Call(*server_, admins[i], "DELETE", "/teams/" + S(team) + "/members/" + S(admins[i].ID));
    });
    EXPECT_EQ(Answered(answers, 200), kAtOnce - 1) << All(answers);
    EXPECT_EQ(Answered(answers, 400, models::ErrCodeCannotDeleteLastTeamMember), 1) << All(answers);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_members` WHERE `team_id` = ?", {team}), 1);
  }
}

}  // namespace
}  // namespace tarvolo::testing
