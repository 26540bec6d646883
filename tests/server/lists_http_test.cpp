// Lists and namespaces over HTTP against the built binary, on a database the test also reaches
// directly (tasks are inserted there).
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "http/token.h"
#include "models/tables/tables.h"
#include "models/tasks/task.h"
#include "support/rights_fixture.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

// The server makes the tables; the matrix goes in afterwards.
class ListsOverHTTP : public ::testing::Test {
 protected:
  // The order is fixed: the server has to be ready before the matrix is built, since its rows need
  // the server's tables. A fatal failure on the way skips the test body.
  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    m_ = std::make_unique<RightsMatrix>(db_.engine());
  }

  // Signs a token for the person on each call, so no login is needed. The type argument takes
  // effect only with a body; the form request in the first test uses it to send something other
  // than JSON.
  HttpResponse Call(const RightsMatrix::Person& who, const std::string& method, const std::string& path,
                    const std::string& body = "", const std::string& type = "application/json") {
    const std::string token =
        routes::SignToken(routes::LoginClaims(who.user.Username, "", who.user.ID, std::time(nullptr)),
                          kServerJWTSecret)
            .value;
    HttpHeaders h{{"Authorization", "Bearer " + token}};
    if (!body.empty()) h.emplace_back("Content-Type", type);
    return server_->Request(method, "/api/v1" + path, body, h);
  }
  std::string ListPath(int64_t id) const { return "/lists/" + std::to_string(id); }

  // Goes past the server, so no rights check applies. A parent of 0 makes a top-level task. The
  // returned copy carries the new ID, which the caller can pass as the parent of the next one.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  models::ListTask AddTask(int64_t list, const std::string& text, int64_t parent = 0) {
    models::ListTask t;
    t.Text = text;
    t.ListID = list;
    t.CreatedByID = m_->Named("list owner").user.ID;
    t.ParentTaskID = parent;
    EXPECT_EQ(db_.engine().Insert(t), nullptr);
    return t;
  }

  DataTestDB db_;
  // A pointer, because the matrix can be built only after the server has made the tables, not when
  // the fixture is constructed.
  std::unique_ptr<RightsMatrix> m_;
  std::unique_ptr<ServerProcess> server_;
};

// One list's life as seen by the owner of the namespace. The steps build on each other: the tasks
// need the list's id, and the listing needs the second list created here.
TEST_F(ListsOverHTTP, CreateReadListChangeDelete) {
  const RightsMatrix::Person& nsowner = m_->Named("namespace owner");
  const std::string in_ns = "/namespaces/" + std::to_string(m_->space.ID) + "/lists";
  HttpResponse made = Call(nsowner, "PUT", in_ns, R"({"title":"groceries","description":"for the week"})");
  ASSERT_EQ(made.status, 201) << made.body;
  const json list = made.Json();
  const int64_t id = list["id"];
  EXPECT_EQ(list["title"], "groceries");
  EXPECT_EQ(list["owner"]["id"], nsowner.user.ID);
  EXPECT_TRUE(list["tasks"].is_null());
  EXPECT_EQ(Call(nsowner, "PUT", in_ns, R"({"title":"second list"})").status, 201);

  // A tree of tasks inserted behind the server's back.
  const models::ListTask top = AddTask(id, "top task");
  // Each parent must be inserted before its child, because the child stores the ID the parent
  // received.
  const models::ListTask mid = AddTask(id, "middle task", top.ID);
  AddTask(id, "deep task", mid.ID);
  AddTask(id, "other top");
  HttpResponse read = Call(nsowner, "GET", ListPath(id));
  ASSERT_EQ(read.status, 200) << read.body;
  const json tasks = read.Json()["tasks"];
  // Four tasks were inserted but two come back at this level: the middle one hangs under the top
  // task and the deep one under the middle one.
  ASSERT_EQ(tasks.size(), 2u) << read.body;
  EXPECT_EQ(tasks[0]["text"], "top task");
  EXPECT_EQ(tasks[0]["subtasks"][0]["text"], "middle task");
  EXPECT_EQ(tasks[0]["subtasks"][0]["subtasks"][0]["text"], "deep task");
  EXPECT_EQ(tasks[1]["text"], "other top");

  // The listing: the two new lists and the matrix's other list (the namespace owner's own).
  HttpResponse all = Call(nsowner, "GET", "/lists");
  ASSERT_EQ(all.status, 200);
  std::set<std::string> titles;
  // Collecting titles in a set leaves the order of the listing unchecked.
  for (const json& l : all.Json()) titles.insert(l["title"]);
  EXPECT_EQ(titles, (std::set<std::string>{"groceries", "second list", "matrix-other"}));

  // A change never moves the list or changes its owner; the path wins over the body's "id".
  const std::string sneaky = R"({"id":)" + std::to_string(m_->other_list.ID) +
                             R"(,"title":"renamed","owner":{"id":)" + std::to_string(m_->Named("stranger").user.ID) +
                             R"(},"namespace_id":999,"namespaceID":999,"owner_id":1,"namespace":999})";
  HttpResponse changed = Call(nsowner, "POST", ListPath(id), sneaky);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.Json()["title"], "renamed");
  // The body has no description, so the stored one must survive the change.
  EXPECT_EQ(changed.Json()["description"], "for the week");
  EXPECT_EQ(changed.Json()["owner"]["id"], nsowner.user.ID);
  // The rows are read from the database as well, since an answer alone would not prove what was
  // stored. The second read checks that the list named in the body kept its title.
  models::List stored;
  ASSERT_TRUE(db_.engine().GetByID(stored, id).value);
  EXPECT_EQ(stored.OwnerID, nsowner.user.ID);
  EXPECT_EQ(stored.NamespaceID, m_->space.ID);
  ASSERT_TRUE(db_.engine().GetByID(stored, m_->other_list.ID).value);
  EXPECT_EQ(stored.Title, "matrix-other");
  // A form body is no model at all.
  EXPECT_EQ(Call(nsowner, "POST", ListPath(id), "title=formed&namespace_id=999&owner_id=1",
                 "application/x-www-form-urlencoded")
                .status,
            400);

  HttpResponse gone = Call(nsowner, "DELETE", ListPath(id));
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.Json()["message"], "Successfully deleted.");
  EXPECT_EQ(Call(nsowner, "GET", ListPath(id)).status, 404);
  EXPECT_EQ(Call(nsowner, "GET", ListPath(id)).Json()["code"], 3001);
  // All four tasks carry this list_id, the nested ones too, so 0 means the whole tree went with
  // the list. COUNT yields one row, hence a vector with one element.
  auto left = db_.engine().QueryInts("SELECT COUNT(*) FROM `tasks` WHERE `list_id` = ?", {id});
  EXPECT_EQ(left.value, std::vector<int64_t>{0});
}

// Every person of the matrix, over HTTP: reading, changing, creating in the namespace, the listings.
TEST_F(ListsOverHTTP, EveryPersonGetsWhatTheMatrixSays) {
  const std::string list = ListPath(m_->list.ID);
  const std::string ns = "/namespaces/" + std::to_string(m_->space.ID);
  // A negative level means no access, 0 allows reading and 1 or more allows writing. A person with
  // on_list 0 therefore gets 200 for the GET and 403 for the POST.
  for (const RightsMatrix::Person& p : m_->people) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Call(p, "GET", list).status, p.on_list >= 0 ? 200 : 403);
    // The new title keeps "matrix-" in it, because the search further down must still find the
    // list after any person has renamed it. The lists titled "made by" stay out of that search.
    EXPECT_EQ(Call(p, "POST", list, R"({"title":"matrix-list by )" + p.name + R"("})").status, p.on_list >= 1 ? 200 : 403);
    EXPECT_EQ(Call(p, "GET", ns).status, p.on_space >= 0 ? 200 : 403);
    EXPECT_EQ(Call(p, "PUT", ns + "/lists", R"({"title":"made by )" + p.name + R"("})").status,
              p.on_space >= 1 ? 201 : 403);
    HttpResponse lists = Call(p, "GET", "/lists?s=matrix-");
    ASSERT_EQ(lists.status, 200);
    std::set<int64_t> seen, expected;
    // A person who can see no matching list gets null, not an empty array; seen then stays empty.
    if (!lists.Json().is_null()) {
      for (const json& l : lists.Json()) seen.insert(l["id"].get<int64_t>());
    }
    if (p.on_list >= 0) expected.insert(m_->list.ID);
    if (p.on_other_list >= 0) expected.insert(m_->other_list.ID);
    EXPECT_EQ(seen, expected);
  }
  // The deletions come after the loop because they remove what it works on. A user share of 1 on
  // the namespace does not allow deleting the list, while a team share of 2 allows deleting the
  // namespace itself.
  EXPECT_EQ(Call(m_->Named("user share 1 of the namespace"), "DELETE", list).status, 403);
  EXPECT_EQ(Call(m_->Named("space team 2 member"), "DELETE", ns).status, 200);
  EXPECT_EQ(Call(m_->Named("user share 2 of the list"), "GET", list).status, 404);  // the namespace took its lists along
  // Adds up the rows of the four share tables, so 0 means that none of them kept a share.
  auto shares = db_.engine().QueryInts(
      "SELECT (SELECT COUNT(*) FROM `users_list`) + (SELECT COUNT(*) FROM `team_list`) + "
      "(SELECT COUNT(*) FROM `users_namespace`) + (SELECT COUNT(*) FROM `team_namespaces`)");
  EXPECT_EQ(shares.value, std::vector<int64_t>{0});
}

}  // namespace
}  // namespace tarvolo::testing
