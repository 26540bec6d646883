// The built binary killed with SIGKILL at a random moment of a sustained write load from several
// client threads, then restarted on the same database: the file stays sound, every write answered
// 2xx before the kill is there, and no bulk update or list delete is visible half done.
// TARVOLO_CRASH_ROUNDS sets the number of kills (default 3).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/token.h"
#include "support/accounts_fixture.h"
#include "support/server_process.h"
#include "support/test_env.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

std::string S(int64_t v) { return std::to_string(v); }
bool Acked(const HttpResponse& r) { return r.status >= 200 && r.status < 300; }

// A value that was answered 2xx, and the one in flight when the server died (it may or may not
// have been written).
struct Written {
  std::string acked;
  std::optional<std::string> pending;
  bool Allows(const std::string& actual) const { return actual == acked || (pending && actual == *pending); }
};

// One client thread: its own connection, its own objects, a log of what the server acknowledged.
class Writer {
 public:
  Writer(uint16_t port, std::string token) : client_(port, "127.0.0.1", std::chrono::seconds(5)), token_(std::move(token)) {}
  virtual ~Writer() = default;

  // Runs steps until the server stops answering; a refusal while it still runs is a fault.
  void Run(const std::atomic<bool>& killing) {
    while (true) {
      const int status = Step();
      if (status == 0) {
        if (!killing) faults.push_back("no answer before the kill");
        return;
      }
      if (status >= 300) {
        if (!killing) faults.push_back("answer " + S(status) + ": " + last_body_);
        return;
      }
    }
  }
  std::vector<std::string> faults;
  int acked = 0;

 protected:
  // One write; its answer's status (0: none).
  virtual int Step() = 0;

  HttpResponse Call(const std::string& method, const std::string& path, const json& body = nullptr) {
    HttpHeaders h{{"Authorization", "Bearer " + token_}};
    HttpResponse r = body.is_null() ? client_.Request(method, "/api/v1" + path, "", h)
                                    : client_.JsonRequest(method, "/api/v1" + path, body, h);
    last_body_ = r.body;
    if (Acked(r)) ++acked;
    return r;
  }

 private:
  HttpClient client_;
  std::string token_;
  std::string last_body_;
};

// The state every round carries on: what was acknowledged so far, per kind of write.
struct Log {
  std::vector<int64_t> task_lists;                    // one per task writer
  std::vector<std::map<int64_t, Written>> task_texts; // per task writer: task id -> text
  int64_t bulk_list = 0;
  std::vector<int64_t> bulk_tasks;
  Written bulk_mark;                                  // the description all bulk tasks share
  int64_t share_list = 0, friend_id = 0;
  Written share;                                      // "" none, else the right
  struct CascadeList {
    int64_t tasks_acked = 0;
    bool delete_sent = false, delete_acked = false;
  };
  std::map<int64_t, CascadeList> cascade;             // list id -> what was acknowledged
  int64_t space = 0;
  int bulk_serial = 0;                                // makes every marker unique
};

// Creates tasks in a list of its own and renames random ones of them.
class TaskWriter : public Writer {
 public:
  TaskWriter(uint16_t port, std::string token, std::map<int64_t, Written>& texts, int64_t list, int seed)
      : Writer(port, std::move(token)), texts_(texts), list_(list), seed_(seed), rng_(seed) {}

 protected:
  int Step() override {
    if (texts_.empty() || rng_() % 2 == 0) {
      const std::string text = "task " + S(list_) + "-" + S(seed_) + "-" + S(++serial_);
      HttpResponse r = Call("PUT", "/lists/" + S(list_), {{"text", text}});
      if (Acked(r)) texts_[r.Json()["id"].get<int64_t>()] = Written{text, std::nullopt};
      return r.status;
    }
    auto it = std::next(texts_.begin(), static_cast<long>(rng_() % texts_.size()));
    const int64_t id = it->first;
    Written& w = it->second;
    w.pending = "renamed " + S(list_) + "-" + S(seed_) + "-" + S(++serial_);
    HttpResponse r = Call("POST", "/tasks/" + S(id), {{"text", *w.pending}, {"priority", serial_ % 5}});
    if (Acked(r)) w = Written{*w.pending, std::nullopt};
    return r.status;
  }

 private:
  std::map<int64_t, Written>& texts_;
  int64_t list_;
  int seed_;
  std::mt19937 rng_;
  int serial_ = 0;  // with the round in the seed, keeps texts apart from older rounds'
};

// Sets one new marker on all tasks of the bulk list at once.
class BulkWriter : public Writer {
 public:
  BulkWriter(uint16_t port, std::string token, Log& log) : Writer(port, std::move(token)), log_(log) {}

 protected:
  int Step() override {
    log_.bulk_mark.pending = "bulk mark " + S(++log_.bulk_serial);
    HttpResponse r = Call("POST", "/tasks/bulk",
                          {{"task_ids", log_.bulk_tasks}, {"text", "bulk task"}, {"description", *log_.bulk_mark.pending}});
    if (Acked(r)) log_.bulk_mark = Written{*log_.bulk_mark.pending, std::nullopt};
    return r.status;
  }

 private:
  Log& log_;
};

// Shares a list with the friend, changes the right twice, takes the share away; again and again.
class ShareWriter : public Writer {
 public:
  ShareWriter(uint16_t port, std::string token, Log& log) : Writer(port, std::move(token)), log_(log) {}

 protected:
  int Step() override {
    const std::string users = "/lists/" + S(log_.share_list) + "/users";
    Written& w = log_.share;
    HttpResponse r;
    if (w.acked.empty()) {
      w.pending = "0";
      r = Call("PUT", users, {{"userID", log_.friend_id}, {"right", 0}});
    } else if (w.acked != "2") {
      w.pending = S(std::stoi(w.acked) + 1);
      r = Call("POST", users + "/" + S(log_.friend_id), {{"right", std::stoi(*w.pending)}});
    } else {
      w.pending = "";
      r = Call("DELETE", users + "/" + S(log_.friend_id));
    }
    if (Acked(r)) w = Written{*w.pending, std::nullopt};
    return r.status;
  }

 private:
  Log& log_;
};

// Makes a list, fills it with a few tasks, deletes it with all of them.
class CascadeWriter : public Writer {
 public:
  static constexpr int kTasks = 4;
  CascadeWriter(uint16_t port, std::string token, Log& log) : Writer(port, std::move(token)), log_(log) {}

 protected:
  int Step() override {
    if (list_ == 0) {
      HttpResponse r = Call("PUT", "/namespaces/" + S(log_.space) + "/lists", {{"title", "cascade"}});
      if (Acked(r)) {
        list_ = r.Json()["id"];
        log_.cascade[list_] = {};
      }
      return r.status;
    }
    Log::CascadeList& l = log_.cascade[list_];
    if (l.tasks_acked < kTasks) {
      HttpResponse r = Call("PUT", "/lists/" + S(list_), {{"text", "doomed task"}});
      if (Acked(r)) ++l.tasks_acked;
      return r.status;
    }
    l.delete_sent = true;
    HttpResponse r = Call("DELETE", "/lists/" + S(list_));
    if (Acked(r)) {
      l.delete_acked = true;
      list_ = 0;
    }
    return r.status;
  }

 private:
  Log& log_;
  int64_t list_ = 0;
};

class CrashUnderLoad : public ::testing::Test {
 protected:
  static constexpr int kTaskWriters = 2, kBulkTasks = 8;

  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    Start();
    if (HasFatalFailure()) return;
    models::User owner, other;
    owner.Username = "crash owner";
    other.Username = "crash friend";
    for (models::User* u : {&owner, &other}) {
      u->Password = FixtureHash();
      u->IsActive = true;
      ASSERT_EQ(db_.engine().Insert(*u), nullptr);
    }
    token_ = routes::SignToken(routes::LoginClaims(owner.Username, "", owner.ID, std::time(nullptr)), kServerJWTSecret).value;
    log_.friend_id = other.ID;

    log_.space = Made("PUT", "/namespaces", {{"name", "crash space"}});
    const std::string lists = "/namespaces/" + S(log_.space) + "/lists";
    log_.task_texts.resize(kTaskWriters);
    for (int i = 0; i < kTaskWriters; ++i) log_.task_lists.push_back(Made("PUT", lists, {{"title", "tasks " + S(i)}}));
    log_.bulk_list = Made("PUT", lists, {{"title", "bulk"}});
    log_.share_list = Made("PUT", lists, {{"title", "shared"}});
    for (int i = 0; i < kBulkTasks; ++i)
      log_.bulk_tasks.push_back(Made("PUT", "/lists/" + S(log_.bulk_list), {{"text", "bulk task"}}));
  }

  void Start() {
    server_.reset();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
  }

  // The id of a record made through the API.
  int64_t Made(const std::string& method, const std::string& path, const json& body) {
    HttpResponse r = server_->Request(method, "/api/v1" + path, body.dump(),
                                      {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 201) << method << " " << path << ": " << r.body;
    return r.Json().value("id", int64_t{0});
  }

  std::vector<db::Row> Rows(const std::string& sql, const db::Params& p, const std::vector<db::Col>& cols) {
    auto r = db_.engine().QueryRows(sql, p, cols);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.err->Message());
    return r.value;
  }
  int64_t Count(const std::string& sql, const db::Params& p) {
    auto r = db_.engine().QueryInts(sql, p);
    EXPECT_TRUE(r.ok() && r.value.size() == 1) << sql << ": " << (r.ok() ? "no row" : r.err->Message());
    return r.ok() && r.value.size() == 1 ? r.value[0] : -1;
  }

  // Load from every kind of writer, a SIGKILL after `load`, the writers' own faults checked.
  void LoadAndKill(int round, std::chrono::milliseconds load) {
    const uint16_t port = server_->Port();
    std::vector<std::unique_ptr<Writer>> writers;
    for (int i = 0; i < kTaskWriters; ++i)
      writers.push_back(std::make_unique<TaskWriter>(port, token_, log_.task_texts[i], log_.task_lists[i], round * 10 + i));
    writers.push_back(std::make_unique<BulkWriter>(port, token_, log_));
    writers.push_back(std::make_unique<ShareWriter>(port, token_, log_));
    writers.push_back(std::make_unique<CascadeWriter>(port, token_, log_));
    std::atomic<bool> killing{false};
    std::vector<std::thread> threads;
    for (auto& w : writers) threads.emplace_back([&w, &killing] { w->Run(killing); });
    std::this_thread::sleep_for(load);
    killing = true;
    server_->Signal(SIGKILL);
    ASSERT_EQ(server_->Wait(std::chrono::seconds(10)), 128 + SIGKILL);
    for (auto& t : threads) t.join();
    std::string counts;
    int64_t acked = 0;
    for (auto& w : writers) {
      for (const std::string& f : w->faults) ADD_FAILURE() << f;
      acked += w->acked;
      counts += " " + S(w->acked);
    }
    // A short round on a busy machine may leave one writer without an answer; the round as a whole
    // must have written.
    EXPECT_GT(acked, 0) << "nothing acknowledged in " << load.count() << " ms";
    std::printf("round %d: killed after %lld ms; acknowledged writes per writer:%s\n", round,
                static_cast<long long>(load.count()), counts.c_str());
  }

  void CheckFile() {
    if (db_.mysql()) return;
    auto rows = Rows("PRAGMA integrity_check", {}, {db::Col::Text});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].Text(), "ok");
  }

  // Everything acknowledged is there, nothing is half done; the log then takes the stored state.
  void CheckWrites() {
    for (auto& texts : log_.task_texts)
    for (auto& [id, w] : texts) {
      auto rows = Rows("SELECT `text` FROM `tasks` WHERE `id` = ?", {id}, {db::Col::Text});
      ASSERT_EQ(rows.size(), 1u) << "acknowledged task " << id << " is lost";
      EXPECT_TRUE(w.Allows(rows[0][0].Text())) << "task " << id << " holds " << rows[0][0].Text() << ", answered "
                                               << w.acked;
      w = Written{rows[0][0].Text(), std::nullopt};
    }

    auto marks = Rows("SELECT DISTINCT COALESCE(`description`, '') FROM `tasks` WHERE `list_id` = ?", {log_.bulk_list},
                      {db::Col::Text});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `tasks` WHERE `list_id` = ?", {log_.bulk_list}), kBulkTasks);
    ASSERT_EQ(marks.size(), 1u) << "a bulk update is half done";
    EXPECT_TRUE(log_.bulk_mark.Allows(marks[0][0].Text())) << marks[0][0].Text() << " vs " << log_.bulk_mark.acked;
    log_.bulk_mark = Written{marks[0][0].Text(), std::nullopt};

    auto share = Rows("SELECT `right` FROM `users_list` WHERE `list_id` = ? AND `user_id` = ?",
                      {log_.share_list, log_.friend_id}, {db::Col::Int});
    ASSERT_LE(share.size(), 1u);
    const std::string right = share.empty() ? "" : S(share[0][0].Int());
    EXPECT_TRUE(log_.share.Allows(right)) << "share right '" << right << "', answered '" << log_.share.acked << "'";
    log_.share = Written{right, std::nullopt};

    for (const auto& [id, l] : log_.cascade) {
      const bool present = Count("SELECT COUNT(*) FROM `list` WHERE `id` = ?", {id}) == 1;
      const int64_t tasks = Count("SELECT COUNT(*) FROM `tasks` WHERE `list_id` = ?", {id});
      if (!present) {
        EXPECT_TRUE(l.delete_sent) << "list " << id << " is lost";
        EXPECT_EQ(tasks, 0) << "list " << id << " is gone but left tasks";
      } else {
        EXPECT_FALSE(l.delete_acked) << "deleted list " << id << " is back";
        EXPECT_GE(tasks, l.tasks_acked) << "list " << id << " lost acknowledged tasks";
      }
    }
  }

  DataTestDB db_;
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  Log log_;
};

TEST_F(CrashUnderLoad, AcknowledgedWritesSurviveAndNoneIsHalfDone) {
  ASSERT_FALSE(HasFailure()) << "the set-up failed";
  const int rounds = std::stoi(Env("TARVOLO_CRASH_ROUNDS", "3"));
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + S(seed));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + S(round));
    LoadAndKill(round, std::chrono::milliseconds(300 + rng() % 1200));
    CheckFile();
    Start();
    ASSERT_FALSE(HasFatalFailure());
    CheckWrites();
    if (HasFatalFailure()) return;
    // The restarted server serves what survived.
    HttpResponse r = server_->Request("GET", "/api/v1/lists/" + S(log_.bulk_list), "", {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

}  // namespace
}  // namespace tarvolo::testing
