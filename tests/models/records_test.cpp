/*
 * Checks how model records turn into JSON and back, what their descriptors say about columns and
 * validation, how a page number becomes a limit and an offset, and what the engine's load hooks do
 * to a user. Up to the last test no database is needed: records are built as locals, passed
 * through db::ToJSON or db::FromJSONText and compared. The last test opens a DataTestDB, syncs the
 * two tables it uses and reads the rows back by identifier, by query and by raw SQL. The paging
 * test writes the process-wide configuration and leaves service.pagecount at 50.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.h"
#include "db/json.h"
#include "models/engine.h"
#include "models/tables/tables.h"
#include "support/data_db.h"

namespace tarvolo::models {
namespace {

using nlohmann::ordered_json;

// ordered_json iterates in insertion order; a plain nlohmann::json would sort the keys and hide a
// field that moved.
std::vector<std::string> Keys(const ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

// Whole vectors are compared, so a missing, extra, renamed or moved key fails. Renaming a key in a
// model means changing it here too, as clients see these names.
TEST(Records, JSONKeysInDeclarationOrder) {
  struct Case {
    // Points at one of the locals below, which must outlive the table. The base pointer lets
    // records of different types share one loop.
    const db::Record* rec;
    std::vector<std::string> keys;
  };
  User u;
  List l;
  ListTask t;
  Team team;
  TeamMember tm;
  TeamList tl;
  TeamNamespace tn;
  Namespace n;
  ListUser lu;
  NamespaceUser nu;
  ListTaskAssginee a;
  Label lb;
  LabelTask lt;
  TeamUser tu;
  const Case cases[] = {
      {&u, {"id", "username", "email", "created", "updated"}},
      {&l, {"id", "title", "description", "owner", "tasks", "created", "updated"}},
      {&t, {"id", "text", "description", "done", "dueDate", "reminderDates", "repeatAfter", "parentTaskID", "priority",
            "startDate", "endDate", "assignees", "labels", "subtasks", "created", "updated", "createdBy"}},
      {&team, {"id", "name", "description", "createdBy", "members", "created", "updated"}},
      {&tm, {"id", "userID", "admin", "created"}},
      {&tl, {"id", "teamID", "right", "created", "updated"}},
      {&tn, {"id", "teamID", "right", "created", "updated"}},
      {&n, {"id", "name", "description", "owner", "created", "updated"}},
      {&lu, {"id", "userID", "right", "created", "updated"}},
      {&nu, {"id", "userID", "right", "created", "updated"}},
      {&a, {"user_id", "Created"}},
      {&lb, {"id", "title", "description", "hex_color", "created_by", "created", "updated"}},
      {&lt, {"label_id", "created"}},
      {&tu, {"id", "username", "email", "created", "updated", "admin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(db::ToJSON(*c.rec)), c.keys) << c.rec->Describe().name;
}

// A list that was never set comes out as null, and one set to empty comes out as [], so a client
// can tell the two apart.
TEST(Records, NeverFilledListsAreNullFilledOnesArrays) {
  ListTask t;
  ordered_json j = db::ToJSON(t);
  for (const char* k : {"reminderDates", "assignees", "labels", "subtasks"}) EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_TRUE(j["createdBy"].is_object());  // a nested record is an object of empty fields
  EXPECT_EQ(j["createdBy"]["username"], "");

  // Assigning an empty vector, or calling emplace on the optional, is enough to count as filled;
  // no element is needed.
  t.RemindersUnix = std::vector<int64_t>{};
  t.Labels.emplace();
  t.Assignees.emplace();
  t.Assignees->push_back(std::make_shared<User>());
  j = db::ToJSON(t);
  EXPECT_EQ(j["reminderDates"], ordered_json::array());
  EXPECT_EQ(j["labels"], ordered_json::array());
  EXPECT_EQ(j["assignees"].size(), 1u);

  Label lb;
  // Unlike the task's createdBy, which is an object even when empty, a label's creator can be
  // absent and is then null.
  EXPECT_TRUE(db::ToJSON(lb)["created_by"].is_null());  // a reference never filled
}

// The key stays but its value is emptied. The team covers two nested ways out, a creator held by
// value and a member held by pointer in a list; searching the dumped text finds an address at
// whatever depth it appears.
TEST(Records, NoUserCarriesAnEmailAddressOut) {
  User u;
  u.Email = "me@example.com";
  EXPECT_EQ(db::ToJSON(u)["email"], "");
  Team team;
  team.CreatedBy.Email = "c@example.com";
  auto member = std::make_shared<TeamUser>();
  member->Email = "m@example.com";
  team.Members.emplace().push_back(member);
  const std::string text = db::DumpJSON(db::ToJSON(team));
  EXPECT_EQ(text.find("example.com"), std::string::npos) << text;
}

// DUEDATE fills the field whose key is dueDate. listID names a real field, but that field has no
// JSON key, so a body cannot set it and the value 9 is dropped without an error.
TEST(Records, BodyKeysMatchWithoutCaseAndUnknownOrHiddenKeysAreIgnored) {
  ListTask t;
  ASSERT_EQ(db::FromJSONText(t, R"({"DUEDATE": 5, "Text": "abc", "listID": 9, "nope": 1,
                                    "reminderDates": [1, 2], "labels": [{"title": "x"}]})"),
            nullptr);
  EXPECT_EQ(t.DueDateUnix, 5);
  EXPECT_EQ(t.Text, "abc");
  EXPECT_EQ(t.ListID, 0);  // no JSON key
  EXPECT_EQ(t.RemindersUnix, (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(t.Labels && t.Labels->size() == 1);
  EXPECT_EQ((*t.Labels)[0]->Title, "x");

  // The password has no key either: the body is accepted, the username is read and the password
  // stays empty.
  User u;
  ASSERT_EQ(db::FromJSONText(u, R"({"password": "x", "username": "bob"})"), nullptr);
  EXPECT_EQ(u.Password, "");
  EXPECT_EQ(u.Username, "bob");
}

// A bad body must come back as an error value. Nothing is converted: "5" is not read as a number
// and 1.5 is not cut to 1. 18446744073709551615 is 2^64 - 1, beyond the int64_t maximum of
// 9223372036854775807. The last three bodies fail as a whole: an array at the top, broken syntax,
// and a string holding the byte 0xff, which is not valid UTF-8.
TEST(Records, WrongTypesAreErrorValues) {
  const char* bodies[] = {
      R"({"id": "5"})",  R"({"id": 1.5})",   R"({"id": 18446744073709551615})", R"({"done": 1})",
      R"({"text": 3})",  R"({"reminderDates": [1, "a"]})", R"({"labels": {}})", R"({"createdBy": []})",
      R"([1])",          "{not json",         "\"\xff\"",
  };
  for (const char* b : bodies) {
    ListTask t;
    EXPECT_NE(db::FromJSONText(t, b), nullptr) << b;
  }
  ListTask t;
  // null is no type error, neither for a number nor for a list.
  EXPECT_EQ(db::FromJSONText(t, R"({"id": null, "reminderDates": null})"), nullptr);
}

// By default nlohmann's dump throws on invalid UTF-8, so one bad stored name would turn a whole
// answer into an exception.
TEST(Records, InvalidUTF8IsReplacedOnOutput) {
  User u;
  u.Username = "bad\xff";
  EXPECT_NO_THROW((void)db::DumpJSON(db::ToJSON(u)));
}

// The position counts as well as the name: a new table has to be entered here at the place where
// it is created.
TEST(Records, TablesInCreationOrder) {
  std::vector<std::string> names;
  for (const auto& r : GetTables()) names.push_back(r->TableName());
  EXPECT_EQ(names, (std::vector<std::string>{"users", "list", "tasks", "teams", "team_members", "team_list",
                                             "team_namespaces", "namespaces", "users_list", "users_namespace",
                                             "task_assignees", "labels", "label_task"}));
}

// ByName takes the name of the C++ field, not the column or the JSON key. Sorting shows a field
// that is bound to a query parameter, sort, and has no column.
TEST(Records, DescriptorsCarryBindingAndValidation) {
  const auto& t = ListTask::Desc();
  EXPECT_EQ(t.ByName("ListID")->param, "list");
  EXPECT_EQ(t.ByName("StartDateUnix")->query, "-");
  EXPECT_EQ(t.ByName("Sorting")->query, "sort");
  EXPECT_TRUE(t.ByName("Sorting")->column.empty());
  EXPECT_EQ(t.ByName("DueDateUnix")->column, "due_date_unix");
  EXPECT_EQ(List::Desc().ByName("Title")->valid, "required,runelength(3|250)");
  EXPECT_EQ(User::Desc().ByName("Email")->valid, "email,length(0|250)");
  EXPECT_EQ(NamespaceUser::Desc().ByName("NamespaceID")->param, "namespace");
  EXPECT_TRUE(Team::Desc().ByName("Created")->Has(db::kCreated));
  EXPECT_FALSE(Team::Desc().ByName("Created")->Has(db::kNotNull));
}

// The offset is pagecount * (page - 1): page 3 of 10 gives 20, and pages 0 and 1 both start at 0.
// A negative page gives limit 0, while a negative page size is passed on as the limit with offset
// 0. For page INT64_MAX the product would overflow, so the offset stops at INT64_MAX.
TEST(Paging, LimitAndOffsetOfAPage) {
  struct Case {
    const char* pagecount;
    int64_t page, limit, offset;
  } cases[] = {
      {"50", 0, 50, 0},  {"50", 1, 50, 0},  {"50", 2, 50, 50}, {"10", 3, 10, 20},
      {"0", 3, 0, 0},    {"-4", 2, -4, 0},  {"50", -1, 0, 0},  {"50", INT64_MAX, 50, INT64_MAX},
  };
  for (auto c : cases) {
    config::Set("service.pagecount", c.pagecount);
    auto [limit, offset] = getLimitFromPageIndex(c.page);
    EXPECT_EQ(limit, c.limit) << c.pagecount << " page " << c.page;
    EXPECT_EQ(offset, c.offset) << c.pagecount << " page " << c.page;
  }
  // The setting outlives the test, so it is put back here whatever the last case in the table was.
  config::Set("service.pagecount", "50");
}

TEST(UserLoad, EveryLoadedUserLosesItsAddressUnlessHooksAreOff) {
  testing::DataTestDB t;
  ASSERT_EQ(t.error(), "");
  db::Engine& e = t.engine();
  ASSERT_EQ(e.Sync(User::Desc()), nullptr);
  ASSERT_EQ(e.Sync(TeamMember::Desc()), nullptr);
  User u;
  u.Username = "alice";
  u.Password = "hash";
  u.Email = "alice@example.com";
  // Insert fills in u.ID, which the member row and the lookup below rely on.
  ASSERT_EQ(e.Insert(u), nullptr);
  TeamMember m;
  m.TeamID = 3;
  m.UserID = u.ID;
  m.Admin = true;
  ASSERT_EQ(e.Insert(m), nullptr);

  User got;
  ASSERT_TRUE(e.GetByID(got, u.ID).value);
  EXPECT_EQ(got.Email, "");
  // Reading the same row with hooks off shows that the address is still stored and that the
  // ordinary load blanked just the copy in memory.
  db::Query raw;
  raw.where = db::Cond::Eq("username", "alice");
  raw.hooks = false;
  ASSERT_TRUE(e.Get(got, raw).value);
  EXPECT_EQ(got.Email, "alice@example.com");

  // A member read through a join: the user's columns first, then the member row's flag.
  auto members = e.FindSQL<TeamUser>("SELECT " + db::ColumnList(User::Desc(), "users") +
                                     ", `team_members`.`admin` FROM `users` JOIN `team_members` ON "
                                     "`team_members`.`user_id` = `users`.`id` WHERE `team_members`.`team_id` = ?",
                                     {3});
  ASSERT_TRUE(members.ok()) << members.err->Message();
  ASSERT_EQ(members.value.size(), 1u);
  EXPECT_EQ(members.value[0].Username, "alice");
  EXPECT_TRUE(members.value[0].Admin);
  // The blanking also applies to rows from raw SQL and to TeamUser, not just to User read through
  // Get.
  EXPECT_EQ(members.value[0].Email, "");
}

}  // namespace
}  // namespace tarvolo::models
