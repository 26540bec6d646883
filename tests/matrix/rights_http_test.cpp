// Every route of the route table called by every kind of caller against the built binary: no
// token, a stranger, user and team shares of each level on the list and on its namespace, a
// share of a level that counts for nothing, the namespace owner who does not own the list, and
// the owner. Each route is one row; a route without a row fails the test. A refused write must
// leave every table of the rights and the records as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "api/routes.h"
#include "handler/route_table.h"
#include "http/token.h"
#include "models/labels/label.h"
#include "models/tasks/task.h"
#include "support/rights_matrix.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

// Who a route lets through.
enum class Need { Any, ReadList, WriteList, AdminList, ReadNs, WriteNs, AdminNs, TeamMember, TeamAdmin, LabelCreator };

// The constructor is not explicit and gives the body a default, so a row can be written as
// {"/docs.json"} or as {"/login", "{}"}. Call sends no Content-Type when the body is empty.
struct Target {
  Target(std::string p, std::string b = "") : path(std::move(p)), body(std::move(b)) {}
  std::string path;  // under /api/v1
  std::string body;  // JSON, "" for none
};

// An aggregate filled in place: a row that names three values keeps writes at true, so a new row
// is checked for side effects unless it says otherwise.
struct Row {
  Need need;
  // Not always a 2xx. POST /user/password sends the body {} and expects 400, which shows that the
  // caller got past the rights check and no more than that.
  int success;  // the status of a caller the route lets through
  // Called afresh before every request, also for callers who will be refused, because an earlier
  // allowed caller may have used up what the route works on.
  std::function<Target()> target;  // may first put the state the call needs in place
  // False skips the two snapshots for a refused person. The call without a token is compared in
  // either case.
  bool writes = true;  // a refusal must leave the tables as they were
};

// The fixture works on the database from two sides: the helpers insert and delete rows directly
// through db_.engine(), while Call sends requests to the server process started on the same
// database. Setting up state therefore never depends on the routes under test.
class RightsOverHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp ends it, and gtest then does not run the test body, so Rows() never
    // sees half-filled ids.
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    m_ = BuildRightsMatrix(db_.engine());
    owner_ = m_.Get("owner").user.ID;
    // Two tasks, because the link rows take label_ off task_ again and again. The link on
    // labelled_ is never removed by a row's setup, so the label stays readable for the whole run.
    task_ = NewTask();
    labelled_ = NewTask();
    label_ = NewLabel();
    Link(labelled_, label_);  // every reader of the list may read the label
    // The spare user and team are made after the matrix, so the spare user is not in m_.people and
    // never calls a route. Sharing with them or removing them leaves the rights of the callers
    // alone.
    spare_user_ = matrix_detail::AddPerson(db_.engine(), "spare").ID;
    spare_team_ = matrix_detail::AddTeam(db_.engine(), "spare-team", owner_);
    team_ = m_.ns_teams[0];  // tn0m a plain member, tn0a its admin
  }

  // The expected answer, worked out from the matrix alone and not from the server. The levels
  // build on each other: a person with on_list 1 passes ReadList and WriteList but not AdminList,
  // and a negative level passes none of them.
  bool Allowed(Need need, const MatrixPerson& p) const {
    switch (need) {
      case Need::Any: return true;
      case Need::ReadList: return p.on_list >= 0;
      case Need::WriteList: return p.on_list >= 1;
      case Need::AdminList: return p.on_list >= 2;
      case Need::ReadNs: return p.on_ns >= 0;
      case Need::WriteNs: return p.on_ns >= 1;
      case Need::AdminNs: return p.on_ns >= 2;
      case Need::TeamMember: return p.team == team_;
      // The role is read from the last letter of the person's name: tn0a counts as admin of the
      // team, tn0m does not. Renaming people in the matrix would change what is expected here.
      case Need::TeamAdmin: return p.team == team_ && p.name.back() == 'a';
      // Holds because NewLabel sets owner_ as the creator of every label the rows work on.
      case Need::LabelCreator: return p.user.ID == owner_;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point at a missing case.
    return false;
  }

  // Tokens are signed here with the server's secret instead of being fetched through /login, and
  // kept per user ID. The reference into the map stays valid while the entry is filled, so the
  // first call signs and later calls return the same text.
  std::string Token(const MatrixPerson& p) {
    std::string& t = tokens_[p.user.ID];
    if (t.empty()) {
      t = routes::SignToken(routes::LoginClaims(p.user.Username, "", p.user.ID, std::time(nullptr)), kServerJWTSecret)
              .value;
    }
    return t;
  }

  // An empty token means no Authorization header at all, which is how the test plays a caller who
  // is not logged in.
  HttpResponse Call(const std::string& method, const Target& t, const std::string& token) {
    HttpHeaders h;
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    if (!t.body.empty()) h.emplace_back("Content-Type", "application/json");
    return server_->Request(method, std::string(routes::kAPIPrefix) + t.path, t.body, h);
  }

  // Every row of the tables a request could change, as text.
  std::string Snapshot() {
    // A new table that a route can write to must be added here, or a refused request that changes
    // it goes unnoticed.
    const db::Descriptor* tables[] = {
        &models::List::Desc(),         &models::Namespace::Desc(),     &models::ListTask::Desc(),
        &models::ListTaskAssginee::Desc(), &models::Label::Desc(),     &models::LabelTask::Desc(),
        &models::Team::Desc(),         &models::TeamMember::Desc(),    &models::ListUser::Desc(),
        &models::NamespaceUser::Desc(), &models::TeamList::Desc(),     &models::TeamNamespace::Desc(),
        &models::User::Desc()};
    std::string out;
    for (const db::Descriptor* d : tables) {
      std::string select;
      std::vector<db::Col> cols;
      for (const db::Field* f : d->Columns()) {
        // Builds a quoted column list: columns id and title give `id`, `title`. Naming the columns
        // keeps their order in step with cols, which is filled in the same loop.
        select += (select.empty() ? "`" : ", `") + f->column + "`";
        // Integers and booleans are read as numbers, every other kind as text, so two snapshots
        // can be compared as plain strings.
        cols.push_back(f->kind == db::Kind::Int64 || f->kind == db::Kind::Bool ? db::Col::Int : db::Col::Text);
      }
      // The order by id is needed: without it the same rows could come back in another order and
      // look like a change.
      auto rows = db_.engine().QueryRows("SELECT " + select + " FROM `" + d->table + "` ORDER BY `id`", {}, cols);
      // A failed query marks the test as failed but does not stop it.
      EXPECT_TRUE(rows.ok()) << d->table << ": " << (rows.ok() ? "" : rows.err->Message());
      // The table name is written even for an empty table, so a snapshot is never an empty string.
      // The test relies on that to tell "not taken" from "taken".
      out += d->table + "\n";
      for (const db::Row& r : rows.value) {
        // Every value ends with a bar: a row with id 7 and title a becomes 7|a| on its own line.
        for (const db::Value& v : r) out += (v.IsText() ? v.Text() : std::to_string(v.Int())) + "|";
        out += "\n";
      }
    }
    return out;
  }

  static std::string S(int64_t v) { return std::to_string(v); }
  // A failed statement is a fatal failure, but ASSERT returns from this helper only, so the caller
  // goes on with its next step.
  void Exec(const std::string& sql, const db::Params& p) { ASSERT_TRUE(db_.engine().Exec(sql, p).ok()) << sql; }
  // Takes the record by value: the insert works on the copy, whose ID is returned, and the
  // caller's record stays as it was. That lets CloneList and CopyShares insert changed copies of
  // existing rows.
  template <class R>
  int64_t Insert(R rec) {
    EXPECT_EQ(db_.engine().Insert(rec), nullptr) << rec.Describe().name;
    return rec.ID;
  }

  // Adds another task on each call. The DELETE row asks for one per caller, so tasks made for
  // refused callers simply stay on the list.
  int64_t NewTask() {
    models::ListTask t;
    t.Text = "top task";
    t.ListID = m_.list.ID;
    t.CreatedByID = owner_;
    return Insert(t);
  }
  // The label is not linked to any task. SetUp links the first one, while the DELETE row needs no
  // link, since only the creator may delete.
  int64_t NewLabel() {
    models::Label l;
    l.Title = "matrix label";
    l.CreatedByID = owner_;
    return Insert(l);
  }
  void Link(int64_t task, int64_t label) {
    models::LabelTask lt;
    lt.TaskID = task;
    lt.LabelID = label;
    Insert(lt);
  }
  void Assign(int64_t task, int64_t user) {
    models::ListTaskAssginee a;
    a.TaskID = task;
    a.UserID = user;
    Insert(a);
  }
  // Copies the shares of object `from` to object `to`.
  template <class S>
  void CopyShares(int64_t from, int64_t to, const char* column) {
    // The filter uses the database column, while the loop below writes the ObjectID member. The
    // column passed in must therefore be the one that ObjectID maps to in S.
    db::Query q;
    q.where = db::Cond::Eq(column, from);
    auto shares = db_.engine().Find<S>(q);
    ASSERT_TRUE(shares.ok());
    for (S s : shares.value) {
      // The ID is cleared so that the copy goes in as a new row and does not clash with the share
      // it came from.
      s.ID = 0;
      s.ObjectID = to;
      Insert(s);
    }
  }
  // A list like the list, with its shares: a delete may succeed on it.
  int64_t CloneList() {
    // Only the ID is changed, so the owner and everything else the list carries stay the same. The
    // direct shares live in their own tables and have to be copied, or callers who have rights
    // only through them would be refused on the clone.
    models::List l = m_.list;
    l.ID = 0;
    const int64_t id = Insert(l);
    CopyShares<models::ListUser>(m_.list.ID, id, "list_id");
    CopyShares<models::TeamList>(m_.list.ID, id, "list_id");
    return id;
  }
  // Copies the namespace and its shares but none of its lists, so deleting the clone does not
  // touch the list that the other rows use.
  int64_t CloneNamespace() {
    models::Namespace n = m_.ns;
    n.ID = 0;
    const int64_t id = Insert(n);
    CopyShares<models::NamespaceUser>(m_.ns.ID, id, "namespace_id");
    CopyShares<models::TeamNamespace>(m_.ns.ID, id, "namespace_id");
    return id;
  }
  // Allowed compares a person's team with team_, not with the clone. The answer still fits because
  // the clone gets the same two people in the same roles, tn0m as plain member and tn0a as admin.
  int64_t CloneTeam() {
    const int64_t id = matrix_detail::AddTeam(db_.engine(), "clone-team", owner_);
    matrix_detail::AddMember(db_.engine(), id, m_.Get("tn0m").user.ID, false);
    matrix_detail::AddMember(db_.engine(), id, m_.Get("tn0a").user.ID, true);
    return id;
  }
  // The spare subject's share of an object: present or absent before the call.
  template <class Sh>
  void SpareShare(const std::string& table, int64_t who, int64_t on, bool present) {
    // The table name decides both columns. For example, users_list gives user_id and list_id,
    // while team_namespaces neither starts with users nor ends with list and gives team_id and
    // namespace_id. A table with another naming pattern would need its own case.
    const bool user = table.starts_with("users");
    const bool list = table.ends_with("list");
    // Deletes first in both cases, so that afterwards there is exactly one share or none, whatever
    // the previous caller left behind.
    Exec("DELETE FROM `" + table + "` WHERE `" + (user ? "user_id" : "team_id") + "` = ? AND `" +
             (list ? "list_id" : "namespace_id") + "` = ?",
         {who, on});
    // The share starts at right 0, so the POST row, which sends right 1, asks for a real change
    // each time.
    if (present) matrix_detail::Share<Sh>(db_.engine(), who, on, 0);
  }
  // The rows that create, change and delete a share of the spare subject on an object.
  template <class Sh>
  void ShareRows(std::map<std::string, Row>& rows, const std::string& route, const std::string& kind,
                 const std::string& table, int64_t who, int64_t on, Need need) {
    // Cuts the route at its first parameter and puts the id in: /lists/:list with id 7 and kind
    // /users becomes /lists/7/users.
    const std::string base = route.substr(0, route.find(':')) + S(on) + kind;
    const std::string subject = kind == "/users" ? "userID" : "teamID", param = kind == "/users" ? "/:user" : "/:team";
    // The lambdas outlive this call, so they copy the strings and ids; this is captured as a
    // pointer, which ties the rows to the life of the fixture. For user 12 the body reads
    // {"userID":12,"right":0}.
    rows.emplace("PUT " + route + kind, Row{need, 201, [=, this] {
                   SpareShare<Sh>(table, who, on, false);
                   return Target{base, R"({")" + subject + R"(":)" + S(who) + R"(,"right":0})"};
                 }});
    rows.emplace("POST " + route + kind + param, Row{need, 200, [=, this] {
                   SpareShare<Sh>(table, who, on, true);
                   return Target{base + "/" + S(who), R"({"right":1})"};
                 }});
    // The share is put back before every call, because the previous allowed caller has just
    // deleted it.
    rows.emplace("DELETE " + route + kind + param, Row{need, 200, [=, this] {
                   SpareShare<Sh>(table, who, on, true);
                   return Target{base + "/" + S(who)};
                 }});
  }
  void SpareMember(bool present) {
    // Removing the membership first keeps a second call with present from adding the same member
    // twice.
    Exec("DELETE FROM `team_members` WHERE `team_id` = ? AND `user_id` = ?", {team_, spare_user_});
    if (present) matrix_detail::AddMember(db_.engine(), team_, spare_user_, false);
  }
  void Unlink(int64_t task, int64_t label) {
    Exec("DELETE FROM `label_task` WHERE `task_id` = ? AND `label_id` = ?", {task, label});
  }
  void Unassign(int64_t task, int64_t user) {
    Exec("DELETE FROM `task_assignees` WHERE `task_id` = ? AND `user_id` = ?", {task, user});
  }

  std::map<std::string, Row> Rows();

  DataTestDB db_;
  RightsMatrix m_;
  std::unique_ptr<ServerProcess> server_;
  std::map<int64_t, std::string> tokens_;
  int64_t owner_ = 0, task_ = 0, labelled_ = 0, label_ = 0, spare_user_ = 0, spare_team_ = 0, team_ = 0;
};

// Reads the ids that SetUp fills, so it may be called only after SetUp. Paths built here are fixed
// for the run, while rows with their own lambda make or reset something before each request.
std::map<std::string, Row> RightsOverHTTP::Rows() {
  using enum Need;
  const std::string list = "/lists/" + S(m_.list.ID), ns = "/namespaces/" + S(m_.ns.ID), task = "/tasks/" + S(task_),
                    team = "/teams/" + S(team_), label = "/labels/" + S(label_);
  const std::string spare_user = S(spare_user_), owner = S(owner_);
  // A target that is the same for every caller and prepares nothing. It suits routes that can be
  // repeated without using anything up.
  auto at = [](std::string path, std::string body = "") {
    return [path = std::move(path), body = std::move(body)] { return Target{path, body}; };
  };
  // A route that only reads: 200 for those let through, and no snapshots for a refused person.
  auto read = [](Need n, std::function<Target()> t) { return Row{n, 200, std::move(t), false}; };
  // The keys are the method, a space and the route's pattern, spelled exactly as the test builds
  // them from the route table. A different parameter name in the pattern makes the row count as
  // missing.
  std::map<std::string, Row> rows = {
      // The caller's own account.
      {"POST /tokenTest", Row{Any, 418, at("/tokenTest"), false}},
      {"GET /user", read(Any, at("/user"))},
      {"POST /user/password", Row{Any, 400, at("/user/password", "{}")}},
      {"GET /users", read(Any, at("/users"))},
      // Listings show only what the caller may see: every caller gets one.
      {"GET /lists", read(Any, at("/lists"))},
      {"GET /tasks/all", read(Any, at("/tasks/all"))},
      {"GET /namespaces", read(Any, at("/namespaces"))},
      {"GET /labels", read(Any, at("/labels"))},
      {"GET /teams", read(Any, at("/teams"))},
      {"PUT /namespaces", Row{Any, 201, at("/namespaces", R"({"name":"made by the matrix"})")}},
      {"PUT /labels", Row{Any, 201, at("/labels", R"({"title":"made by the matrix"})")}},
      {"PUT /teams", Row{Any, 201, at("/teams", R"({"name":"made by the matrix"})")}},
      // Lists.
      {"GET /lists/:list", read(ReadList, at(list))},
      {"POST /lists/:list", Row{WriteList, 200, at(list, R"({"title":"matrix-list"})")}},
      {"DELETE /lists/:list", Row{AdminList, 200, [this] { return Target{"/lists/" + S(CloneList())}; }}},
      {"PUT /namespaces/:namespace/lists", Row{WriteNs, 201, at(ns + "/lists", R"({"title":"made list"})")}},
      // Tasks.
      {"PUT /lists/:list", Row{WriteList, 201, at(list, R"({"text":"made task"})")}},
      {"POST /tasks/:listtask", Row{WriteList, 200, at(task, R"({"text":"top task"})")}},
      {"DELETE /tasks/:listtask", Row{WriteList, 200, [this] { return Target{"/tasks/" + S(NewTask())}; }}},
      {"POST /tasks/bulk", Row{WriteList, 200, at("/tasks/bulk", R"({"task_ids":[)" + S(task_) + R"(],"text":"top task"})")}},
      // Assignees: write on the task's list.
      {"GET /tasks/:listtask/assignees", read(ReadList, at(task + "/assignees"))},
      {"PUT /tasks/:listtask/assignees", Row{WriteList, 201, [this, task, owner] {
         // An earlier allowed caller has already assigned the owner, so the assignment is removed
         // to give each caller the same starting point.
         Unassign(task_, owner_);
         return Target{task + "/assignees", R"({"user_id":)" + owner + "}"};
       }}},
      {"DELETE /tasks/:listtask/assignees/:user", Row{WriteList, 200, [this, task, owner] {
         // Removing before assigning leaves exactly one assignment to delete, also when a refused
         // caller before this one left theirs in place.
         Unassign(task_, owner_);
         Assign(task_, owner_);
         return Target{task + "/assignees/" + owner};
       }}},
      {"POST /tasks/:listtask/assignees/bulk", Row{WriteList, 201, [this, task, owner] {
         Unassign(task_, owner_);
         return Target{task + "/assignees/bulk", R"({"assignees":[{"id":)" + owner + "}]}"};
       }}},
      // Namespaces.
      {"GET /namespaces/:namespace", read(ReadNs, at(ns))},
      {"GET /namespaces/:namespace/lists", read(ReadNs, at(ns + "/lists"))},
      {"POST /namespaces/:namespace", Row{AdminNs, 200, at(ns, R"({"name":"matrix-space"})")}},
      {"DELETE /namespaces/:namespace", Row{AdminNs, 200, [this] { return Target{"/namespaces/" + S(CloneNamespace())}; }}},
      // Labels: read through a visible task, changed by the creator alone.
      {"GET /labels/:label", read(ReadList, at(label))},
      {"POST /labels/:label", Row{LabelCreator, 200, at(label, R"({"title":"matrix label"})")}},
      {"DELETE /labels/:label", Row{LabelCreator, 200, [this] { return Target{"/labels/" + S(NewLabel())}; }}},
      // Label links: read the label, write the task's list.
      {"GET /tasks/:listtask/labels", read(ReadList, at(task + "/labels"))},
      {"PUT /tasks/:listtask/labels", Row{WriteList, 201, [this, task] {
         // Taking the label off this task does not hide it from readers of the list, because
         // labelled_ on the same list still carries it.
         Unlink(task_, label_);
         return Target{task + "/labels", R"({"label_id":)" + S(label_) + "}"};
       }}},
      {"DELETE /tasks/:listtask/labels/:label", Row{WriteList, 200, [this, task] {
         // Unlinks before linking for the same reason as with the assignees: one link, never two.
         Unlink(task_, label_);
         Link(task_, label_);
         return Target{task + "/labels/" + S(label_)};
       }}},
      {"POST /tasks/:listtask/labels/bulk", Row{WriteList, 201, [this, task] {
         Unlink(task_, label_);
         return Target{task + "/labels/bulk", R"({"labels":[{"id":)" + S(label_) + "}]}"};
       }}},
      // Shares: read with the object, changed by its admins only.
      {"GET /lists/:list/users", read(ReadList, at(list + "/users"))},
      {"GET /lists/:list/teams", read(ReadList, at(list + "/teams"))},
      {"GET /namespaces/:namespace/users", read(ReadNs, at(ns + "/users"))},
      {"GET /namespaces/:namespace/teams", read(ReadNs, at(ns + "/teams"))},
      // Teams: read by members, changed by the team's admins.
      {"GET /teams/:team", read(TeamMember, at(team))},
      {"POST /teams/:team", Row{TeamAdmin, 200, at(team, R"({"name":"ns-team-0"})")}},
      {"DELETE /teams/:team", Row{TeamAdmin, 200, [this] { return Target{"/teams/" + S(CloneTeam())}; }}},
      {"PUT /teams/:team/members", Row{TeamAdmin, 201, [this, team, spare_user] {
         // The spare user must be outside the team before each call, since a successful PUT puts
         // them in.
         SpareMember(false);
         return Target{team + "/members", R"({"userID":)" + spare_user + "}"};
       }}},
      {"DELETE /teams/:team/members/:user", Row{TeamAdmin, 200, [this, team, spare_user] {
         SpareMember(true);
         return Target{team + "/members/" + spare_user};
       }}},
  };
  // Each of these four calls adds three rows, twelve in all. The record type, the kind and the
  // table name must belong together, because the type inserts the share and the table name picks
  // the columns to delete by.
  ShareRows<models::ListUser>(rows, "/lists/:list", "/users", "users_list", spare_user_, m_.list.ID, AdminList);
  ShareRows<models::TeamList>(rows, "/lists/:list", "/teams", "team_list", spare_team_, m_.list.ID, AdminList);
  ShareRows<models::NamespaceUser>(rows, "/namespaces/:namespace", "/users", "users_namespace", spare_user_, m_.ns.ID,
                                   AdminNs);
  ShareRows<models::TeamNamespace>(rows, "/namespaces/:namespace", "/teams", "team_namespaces", spare_team_, m_.ns.ID,
                                   AdminNs);
  return rows;
}

// The public routes answer without a token; none of them is a rights question.
struct PublicRow {
  Target target;
  // The status expected without a token. Several are errors because the body is {}, which is
  // enough to show that the request was answered by the route itself.
  int status;
};
// Built once on the first call and returned by reference, so the iterators from find() and end()
// in separate calls belong to the same map.
const std::map<std::string, PublicRow>& PublicRows() {
  static const std::map<std::string, PublicRow> rows = {
      {"GET /docs.json", {{"/docs.json"}, 200}},
      {"GET /docs", {{"/docs"}, 200}},
      {"POST /login", {{"/login", "{}"}, 400}},
      {"POST /register", {{"/register", "{}"}, 400}},
      {"POST /user/password/token", {{"/user/password/token", "{}"}, 404}},
      {"POST /user/password/reset", {{"/user/password/reset", "{}"}, 400}},
      {"POST /user/confirm", {{"/user/confirm", "{}"}, 412}},
      {"GET /tasks/caldav", {{"/tasks/caldav"}, 401}},
  };
  return rows;
}

// Walks the server's own route table rather than the rows, so a newly added route fails until it
// has a row. The loop goes on after a failure, and one run reports all mismatches.
TEST_F(RightsOverHTTP, EveryRouteForEveryCaller) {
  const std::map<std::string, Row> rows = Rows();
  std::set<std::string> seen;
  for (const routes::RouteEntry& route : routes::BuildRouteTable(false)) {
    const std::string key = route.method + " " + route.path;
    // Recorded before any check, so a route without a row is not reported a second time by the
    // loops at the end.
    seen.insert(key);
    if (route.is_public) {
      auto p = PublicRows().find(key);
      if (p == PublicRows().end()) {
        ADD_FAILURE() << "public route without a row: " << key;
        continue;
      }
      HttpResponse r = Call(route.method, p->second.target, "");
      EXPECT_EQ(r.status, p->second.status) << key << ": " << r.body;
      continue;
    }
    auto it = rows.find(key);
    if (it == rows.end()) {
      ADD_FAILURE() << "route without a row in the rights matrix: " << key;
      continue;
    }
    const Row& row = it->second;
    {
      // The target comes before the snapshot because it may insert or delete rows itself. In the
      // other order its own setup would look like a change made by the request.
      const Target t = row.target();
      const std::string before = Snapshot();
      HttpResponse r = Call(route.method, t, "");
      // A missing token is answered with 400, not 403, on every route that is not public, even on
      // those open to any logged-in caller.
      EXPECT_EQ(r.status, 400) << key << " without a token: " << r.body;
      EXPECT_EQ(Snapshot(), before) << key << " without a token changed the tables";
    }
    for (const MatrixPerson& p : m_.people) {
      const bool allowed = Allowed(row.need, p);
      // Asked for again per person: after an allowed DELETE, for instance, the next person needs a
      // new clone to act on.
      const Target t = row.target();
      // An empty string means that no comparison is due, because the caller is allowed or the
      // route only reads. This saves reading all the tables twice for those calls.
      const std::string before = allowed || !row.writes ? "" : Snapshot();
      HttpResponse r = Call(route.method, t, Token(p));
      EXPECT_EQ(r.status, allowed ? row.success : 403) << key << " as " << p.name << " (" << t.path << "): " << r.body;
      if (!before.empty()) {
        EXPECT_EQ(Snapshot(), before) << key << " refused for " << p.name << " changed the tables";
      }
    }
  }
  // The check in the other direction: a row whose route was removed or renamed would otherwise
  // never run and never be missed.
  for (const auto& [key, row] : rows) EXPECT_TRUE(seen.count(key)) << "row for a route that is gone: " << key;
  for (const auto& [key, row] : PublicRows()) EXPECT_TRUE(seen.count(key)) << "row for a route that is gone: " << key;
}

}  // namespace
}  // namespace tarvolo::testing
