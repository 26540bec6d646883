// The label query on a small fixture of labels and links, and on one too large for a statement.
#include <gtest/gtest.h>

#include <map>

#include "db/json.h"
#include "models/labels/label_query.h"
#include "tasks/tasks_fixture.h"

namespace tarvolo::models {
namespace {

// t1..t3 in the list, t4 in another. "bread" (alice) is on t1, t2, t3 and twice on t1; "unused"
// (alice) is on nothing; "ghost" (creator gone) is on t1; "bobs" (bob) on t4; "bobs-free" (bob)
// on nothing.
class LabelQueryTest : public testing::TasksDB {
 protected:
  // The expected row lists below follow the order in which the labels are added here (bread,
  // unused, ghost, bobs), so moving an AddLabel call changes what the tests must expect.
  void SetUp() override {
    TasksDB::SetUp();
    for (int i = 1; i <= 3; ++i) t[i] = AddTask("task " + std::to_string(i), list.ID).ID;
    t[4] = AddTask("task 4", other.ID).ID;
    // Rows are compared as "title@t1" rather than by task id, so the expectations do not depend on
    // the ids the database hands out.
    for (int i = 1; i <= 4; ++i) name[t[i]] = "t" + std::to_string(i);
    // A label that is on no task comes back with task id 0, shown as "@0".
    name[0] = "0";
    const int64_t bread = AddLabel("bread", alice.ID).ID;
    AddLabel("unused", alice.ID);
    // No user row has this id, so the creator cannot be found; RowShapeAndCreators expects null
    // for it.
    const int64_t ghost = AddLabel("ghost", 999999).ID;
    const int64_t bobs = AddLabel("bobs", bob.ID).ID;
    AddLabel("bobs-free", bob.ID);
    for (int i : {1, 2, 3, 1}) Link(bread, t[i]);
    Link(ghost, t[1]);
    Link(bobs, t[4]);
  }

  // Keeps the order the query returned, so comparisons check order as well as content. A task id
  // missing from name shows as nothing after the "@", since operator[] inserts an empty string.
  std::vector<std::string> Rows(const LabelByTaskIDsOptions& o) {
    auto rows = getLabelsByTaskIDs(db_.engine(), o);
    EXPECT_TRUE(rows.ok()) << rows.err->Message();
    std::vector<std::string> out;
    for (const auto& r : rows.value) out.push_back(r.Title + "@" + name[r.TaskID]);
    return out;
  }

  int64_t t[5] = {};
  std::map<int64_t, std::string> name;
};

TEST_F(LabelQueryTest, RowsByOptions) {
  using V = std::vector<std::string>;
  const V bread = {"bread@t1", "bread@t2", "bread@t3"};
  auto plus = [](V a, const V& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
  struct Case {
    std::string what;
    std::vector<int> tasks;
    bool unused;
    std::string search;
    V want;
  };
  // With GetUnusedLabels the user's own labels come with all their links, whichever tasks were
  // asked for: the {4} case gets bread on t1..t3 and unused with task 0, besides bobs from t4.
  // ghost stays out there, being neither alice's nor on t4.
  const std::vector<Case> cases = {
      {"one row per label and task, equal links once", {1, 2, 3}, false, "", plus(bread, {"ghost@t1"})},
      {"no tasks, no unused labels", {}, false, "", {}},
      {"no tasks, the user's own labels", {}, true, "", plus(bread, {"unused@0"})},
      {"the user's own labels and the tasks' labels", {4}, true, "", plus(bread, {"unused@0", "bobs@t4"})},
      {"search narrows by title", {1, 2, 3}, false, "rea", bread},
      {"search that matches nothing", {1, 2, 3, 4}, true, "zzz", {}},
      {"search over unused labels", {1}, true, "unu", {"unused@0"}},
  };
  for (const auto& c : cases) {
    LabelByTaskIDsOptions o;
    // User does not narrow the labels found through the tasks: ghost@t1 and bobs@t4 are expected
    // though alice created neither.
    o.User = alice;
    o.GetUnusedLabels = c.unused;
    o.Search = c.search;
    for (int i : c.tasks) o.TaskIDs.push_back(t[i]);
    EXPECT_EQ(Rows(o), c.want) << c.what;
  }

  LabelByTaskIDsOptions by_query;
  by_query.TaskIDsQuery = db::Cond::Raw("SELECT `id` FROM `tasks` WHERE `list_id` = ?", {list.ID});
  EXPECT_EQ(Rows(by_query), plus(bread, {"ghost@t1"}));
}

TEST_F(LabelQueryTest, PagesCountGroupedRows) {
  config::Set("service.pagecount", "3");
  LabelByTaskIDsOptions o;
  o.TaskIDs = {t[1], t[2], t[3]};
  const std::vector<std::string> first = {"bread@t1", "bread@t2", "bread@t3"};
  // The four links of bread make three rows and ghost one, so with a page size of 3 page 2 starts
  // at ghost. Cutting pages before grouping would spend a slot of page 1 on the doubled t1 link.
  // Page 0 reads like page 1, -1 turns paging off, and a page past the end is empty, not an error.
  const std::map<int64_t, std::vector<std::string>> want = {
      {0, first}, {1, first}, {2, {"ghost@t1"}}, {3, {}}, {-1, {"bread@t1", "bread@t2", "bread@t3", "ghost@t1"}}};
  for (const auto& [page, rows] : want) {
    o.Page = page;
    EXPECT_EQ(Rows(o), rows) << "page " << page;
  }
  // The user's own labels and the tasks' labels are paged as one ordered set.
  o.User = alice;
  o.GetUnusedLabels = true;
  o.TaskIDs = {t[4]};
  // Five rows in all: bread's three fill page 1, and the row without a task shares page 2 with the
  // one from t4.
  const std::map<int64_t, std::vector<std::string>> mixed = {{1, first}, {2, {"unused@0", "bobs@t4"}}, {3, {}}};
  for (const auto& [page, rows] : mixed) {
    o.Page = page;
    EXPECT_EQ(Rows(o), rows) << "mixed page " << page;
  }
}

TEST_F(LabelQueryTest, RowShapeAndCreators) {
  LabelByTaskIDsOptions o;
  o.TaskIDs = {t[1]};
  auto rows = getLabelsByTaskIDs(db_.engine(), o);
  ASSERT_TRUE(rows.ok());
  // Must stop the test on failure, as the lines below index rows 0 and 1: bread, then ghost.
  ASSERT_EQ(rows.value.size(), 2u);
  const auto bread = db::ToJSON(rows.value[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : bread.items()) keys.push_back(k);
  // Checks the order of the keys as well as their names, so adding, dropping or moving a JSON
  // field fails here. CreatedByID has no key of its own.
  EXPECT_EQ(keys, (std::vector<std::string>{"TaskID", "id", "title", "description", "hex_color", "created_by",
                                            "created", "updated"}));
  EXPECT_EQ(bread["TaskID"], t[1]);
  EXPECT_EQ(bread["hex_color"], "e8e8e8");
  EXPECT_EQ(bread["created_by"]["username"], "alice");
  EXPECT_EQ(bread["created_by"]["email"], "");
  ASSERT_NE(rows.value[0].CreatedBy, nullptr);
  // The address is blank in the record itself, so it is not the JSON step that hides it.
  EXPECT_EQ(rows.value[0].CreatedBy->Email, "");
  EXPECT_TRUE(db::ToJSON(rows.value[1])["created_by"].is_null()) << "the creator of ghost is gone";
}

// 1200 tasks are more than one IN list holds: the chunked read must give the rows and pages of
// the one-statement read.
TEST_F(LabelQueryTest, LongTaskListPagesLikeOneStatement) {
  const int64_t a = AddLabel("on every task", alice.ID).ID;
  const int64_t b = AddLabel("on every third", bob.ID).ID;
  AddLabel("alice's spare", alice.ID);
  std::vector<db::Row> tasks, links;
  for (int i = 0; i < 1200; ++i) tasks.push_back({"bulk", other.ID, alice.ID, 0, 0, 0});
  InsertRows("tasks", {"text", "list_id", "created_by_id", "parent_task_id", "created", "updated"}, tasks);
  auto ids = db_.engine().QueryInts("SELECT `id` FROM `tasks` WHERE `text` = ?", {"bulk"});
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids.value.size(), 1200u);
  for (size_t i = 0; i < ids.value.size(); ++i) {
    links.push_back({a, ids.value[i], 0});
    if (i % 3 == 0) links.push_back({b, ids.value[i], 0});
  }
  InsertRows("label_task", {"label_id", "task_id", "created"}, links);

  config::Set("service.pagecount", "7");
  LabelByTaskIDsOptions chunked;
  chunked.User = alice;
  chunked.GetUnusedLabels = true;
  chunked.TaskIDs = ids.value;
  LabelByTaskIDsOptions one = chunked;
  one.TaskIDs.clear();
  one.TaskIDsQuery = db::Cond::Raw("SELECT `id` FROM `tasks` WHERE `text` = ?", {"bulk"});
  auto keys = [&](const LabelByTaskIDsOptions& o) {
    auto rows = getLabelsByTaskIDs(db_.engine(), o);
    EXPECT_TRUE(rows.ok());
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& r : rows.value) {
      EXPECT_EQ(r.CreatedBy != nullptr, r.CreatedByID != 999999);
      out.emplace_back(r.ID, r.TaskID);
    }
    return out;
  };
  // 1605 rows at 7 a page: 229 full pages hold 1603, page 230 has the last 2, and page 231 is
  // empty.
  for (int64_t page : {-1, 1, 2, 100, 229, 230, 231}) {
    chunked.Page = one.Page = page;
    const auto want = keys(one);
    EXPECT_EQ(keys(chunked), want) << "page " << page;
    // Equal keys would not show both reads going wrong in the same way, so the total is pinned
    // once: of the 5, bread gives 3, unused and the spare one each.
    if (page == -1) EXPECT_EQ(want.size(), 1200u + 400u + 5u) << "plus bread on t1..t3, unused and the spare";
  }
}

}  // namespace
}  // namespace tarvolo::models
