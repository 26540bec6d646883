// The rights and visibility queries stay small when one list and its namespace carry many user
// shares and big teams: SQLite's plan searches every share and member table by index (no scan
// that would multiply shares by members), and MariaDB reads a handful of rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/access/access.h"
#include "models/lists/list.h"
#include "models/shares/shares.h"
#include "models/teams/team.h"
#include "log/log.h"
#include "support/accounts_fixture.h"

namespace tarvolo::testing {
namespace {

// 5 teams of 50 make 250 members, more than the 120 rows that ExpectSmall allows: reading each
// membership once is already too much.
constexpr int kUserShares = 20, kTeams = 5, kMembers = 50;

// The statements of one call, as the statement log wrote them, with their integer parameters.
struct Statement {
  std::string sql;
  db::Params params;
};

// The example line loses 13 characters of head and 27 of time stamp and blank, which leaves
// "SELECT ..." as sql and 1, 2, 3 as params. A line shorter than those 40 characters makes substr
// throw.
Statement ParseLogLine(const std::string& line) {
  // "[SQL] [INFO] 2024/01/01 10:00:00.000000 SELECT ... [1 2 3]"
  const std::string head = "[SQL] [INFO] ";
  std::string rest = line.substr(head.size() + 27);  // the time stamp and its blank
  while (!rest.empty() && rest.back() == '\n') rest.pop_back();
  Statement s;
  // Searched from the end, so a bracket inside the statement is not taken for the parameters.
  const auto open = rest.rfind(" [");
  if (open == std::string::npos || rest.back() != ']') {
    s.sql = rest;
    return s;
  }
  s.sql = rest.substr(0, open);
  // Cuts off " [" in front and "]" behind: in "SELECT x [1 2 3]" open is 8 and the size 16, so 16
  // - 8 - 3 = 5 characters remain, "1 2 3".
  std::string args = rest.substr(open + 2, rest.size() - open - 3);
  size_t pos = 0;
  while (pos < args.size()) {
    size_t end = args.find(' ', pos);
    if (end == std::string::npos) end = args.size();
    const std::string a = args.substr(pos, end - pos);
    // Quoted values become text, others must be integers or stoll throws. As the split is at
    // blanks, a text parameter must not contain one.
    if (!a.empty() && a.front() == '"') s.params.emplace_back(a.substr(1, a.size() - 2));
    else s.params.emplace_back(static_cast<int64_t>(std::stoll(a)));
    pos = end + 1;
  }
  return s;
}

// Collects the log lines in memory. Each is copied, as the view need not outlive the call.
class Lines : public log::Writer {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Serves the user and team shares of lists and namespaces alike, as they have the same fields. The
// subject is the user or team, the object the list or namespace. A failed ASSERT leaves this
// helper only, not its caller.
template <class S>
void Share(db::Executor& db, int64_t subject, int64_t object, models::Right level) {
  S s;
  s.SubjectID = subject;
  s.ObjectID = object;
  s.Right = level;
  ASSERT_EQ(db.Insert(s), nullptr);
}

class SizeTest : public AccountsDB {
 protected:
  // One list and its namespace get 20 user shares and 5 team shares each. The order follows the
  // ids: owner, namespace, list, then shares and members that point to them.
  void SetUp() override {
    AccountsDB::SetUp();
    if (HasFatalFailure()) return;
    db::Executor& db = db_.engine();
    auto user = [&](const std::string& name) { return AddUser(name).ID; };
    const int64_t owner = user("size-owner");
    models::Namespace ns;
    ns.Name = "size-space";
    ns.OwnerID = owner;
    ns = Add(ns);
    models::List l;
    l.Title = "size-list";
    l.OwnerID = owner;
    l.NamespaceID = ns.ID;
    list_ = Add(l).ID;
    namespace_ = ns.ID;
    for (int i = 0; i < kUserShares; ++i) {
      const int64_t sharer = user("sharer-" + std::to_string(i));
      Share<models::ListUser>(db, sharer, list_, models::RightRead);
      Share<models::NamespaceUser>(db, sharer, namespace_, models::RightRead);
    }
    std::vector<models::User> members;
    for (int i = 0; i < kTeams * kMembers; ++i) {
      models::User u;
      u.Username = "member-" + std::to_string(i);
      // One hash serves all members, and a single InsertMany replaces 250 separate inserts.
      u.Password = FixtureHash();
      members.push_back(u);
    }
    ASSERT_EQ(db.InsertMany(members), nullptr);
    // The ids are read back in order, so that they can be dealt out to the teams by position.
    auto ids = db.QueryInts("SELECT `id` FROM `users` WHERE `username` LIKE 'member-%' ORDER BY `id`");
    ASSERT_EQ(ids.err, nullptr);
    std::vector<models::TeamMember> links;
    for (int t = 0; t < kTeams; ++t) {
      models::Team team;
      team.Name = "big-team-" + std::to_string(t);
      team.CreatedByID = owner;
      team = Add(team);
      // Teams may write the list but only read the namespace; the expected answers in the rights
      // test rest on this.
      Share<models::TeamList>(db, team.ID, list_, models::RightWrite);
      Share<models::TeamNamespace>(db, team.ID, namespace_, models::RightRead);
      for (int i = 0; i < kMembers; ++i) {
        models::TeamMember m;
        m.TeamID = team.ID;
        // Team t takes the ids from t * 50 on: team 4 ends at 4 * 50 + 49 = 249, the last one.
        m.UserID = ids.value[t * kMembers + i];
        links.push_back(m);
      }
    }
    ASSERT_EQ(db.InsertMany(links), nullptr);
    // The last member of the last team, so a query that runs through teams in order finds this one
    // late.
    member_ = ids.value.back();
    outsider_ = user("outsider");
  }

  // The statements that fn runs.
  std::vector<Statement> StatementsOf(const std::function<void(db::Executor&)>& fn) {
    // Only what fn runs on the executor it is handed gets logged; statements sent through db_ are
    // missed.
    auto lines = std::make_shared<Lines>();
    auto logged = db_.Logged(lines);
    fn(*logged);
    std::vector<Statement> out;
    for (const std::string& l : lines->lines) out.push_back(ParseLogLine(l));
    return out;
  }

  // SQLite: no table of the plan is scanned whole.
  void ExpectIndexedPlan(const Statement& s) {
    // The four columns are SQLite's id, parent, an unused one and the text of the step, which is
    // the one read here.
    auto plan = db_.engine().QueryRows("EXPLAIN QUERY PLAN " + s.sql, s.params,
                                       {db::Col::Int, db::Col::Int, db::Col::Int, db::Col::Text});
    ASSERT_EQ(plan.err, nullptr) << s.sql;
    // The whole plan is gathered first, so a failure shows every step and not just the scan.
    std::string all;
    for (const db::Row& r : plan.value) all += r[3].Text() + "\n";
    for (const db::Row& r : plan.value) {
      const std::string& detail = r[3].Text();
      // "SEARCH ... USING INDEX" passes and "SCAN" of a table fails; SCAN CONSTANT ROW reads no
      // table.
      const bool scan = detail.rfind("SCAN ", 0) == 0 && detail.find("CONSTANT ROW") == std::string::npos;
      // The listing may walk `list` itself: its cost follows the lists, not the shares.
      const bool list_walk = detail.rfind("SCAN list", 0) == 0;
      EXPECT_FALSE(scan && !list_walk) << s.sql << "\n" << all;
    }
  }

  // MariaDB: the rows the statement reads, from the session's handler counters.
  int64_t RowsRead(const Statement& s) {
    int64_t rows = -1;
    // The counters belong to one session, so they and the statement have to run on the same
    // connection.
    auto err = db_.engine().Pinned([&](db::Executor& on) -> web::ErrorPtr {
      auto counters = [&]() -> int64_t {
        auto r = on.QueryRows("SHOW SESSION STATUS LIKE 'Handler_read%'", {}, {db::Col::Text, db::Col::Text});
        int64_t sum = 0;
        for (const db::Row& row : r.value) sum += std::stoll(row[1].Text());
        return sum;
      };
      const int64_t base0 = counters();
      const int64_t base1 = counters();  // what reading the counters itself costs
      auto run = on.QueryRows(s.sql, s.params, {db::Col::Int});
      if (!run.ok()) return run.err;
      const int64_t after = counters();
      // The last difference holds the statement and one reading of the counters, so that reading
      // is taken off: with 100, 107 and 154 it is 47 - 7 = 40 rows.
      rows = (after - base1) - (base1 - base0);
      return nullptr;
    });
    EXPECT_EQ(err, nullptr);
    return rows;
  }

  void ExpectSmall(const std::vector<Statement>& statements) {
    // Without this an empty list would pass, as the loop would have nothing to check.
    ASSERT_FALSE(statements.empty());
    for (const Statement& s : statements) {
      SCOPED_TRACE(s.sql);
      if (db_.mysql()) {
        EXPECT_LT(RowsRead(s), 120);
      } else {
        ExpectIndexedPlan(s);
      }
    }
  }

  int64_t list_ = 0, namespace_ = 0, member_ = 0, outsider_ = 0;
};

TEST_F(SizeTest, RightsChecksReadFewRows) {
  for (int64_t who : {member_, outsider_}) {
    for (models::Need need : {models::Need::Read, models::Need::Write, models::Need::Admin}) {
      bool holds = false;
      auto statements = StatementsOf([&](db::Executor& on) {
        auto r = models::HoldsOnList(on, who, list_, need);
        EXPECT_EQ(r.err, nullptr);
        holds = r.value;
      });
      // The member's team gives writing, so Read and Write hold and Admin does not; the outsider
      // holds nothing.
      EXPECT_EQ(holds, who == member_ && need != models::Need::Admin);
      ExpectSmall(statements);
      // Only the cost counts here, so the answer is dropped.
      ExpectSmall(StatementsOf([&](db::Executor& on) { (void)models::HoldsOnNamespace(on, who, namespace_, need); }));
    }
  }
}

TEST_F(SizeTest, TheListingReadsFewRows) {
  auto statements = StatementsOf([&](db::Executor& on) {
    auto lists = models::getRawListsForUser(on, "", member_, 1);
    ASSERT_EQ(lists.err, nullptr);
    // The member reaches the list through its team share and through the namespace, yet it must be
    // listed once.
    EXPECT_EQ(lists.value.size(), 1u);
  });
  // The first statement loads the user; the listing itself follows.
  ASSERT_EQ(statements.size(), 2u);
  ExpectSmall({statements[1]});
}

}  // namespace
}  // namespace tarvolo::testing
