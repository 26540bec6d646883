// Reading tasks: the tree of a list, the attached assignees, labels and creators, and single
// tasks, on tasks inserted directly.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "db/json.h"
#include "models/error.h"
#include "models/tasks/task_read.h"
#include "tasks/tasks_fixture.h"

namespace tarvolo::models {
namespace {

// Inserts lists, tasks, labels and assignments straight into the tables, reads them back through
// the task readers, and checks the tree and the attached rows. Read fetches a list and reports a
// failed call, and Shape turns the result into one line of text, so a whole tree can be compared
// with a string. The same rows are also read as single tasks, where a missing creator is an error
// instead of an empty field. Two tests pass a logging engine to the readers, so that the log's
// size shows how many statements a read costs.
class TaskReadTest : public testing::TasksDB {
 protected:
  // The tree as text, e.g. "A(B(C)) D"; each task by its text.
  static std::string Shape(const db::RefList<ListTask>& tasks) {
    // Each recursion starts with its own empty string, so the separating space depends on siblings
    // alone: in "A(B(C)) D" only D has an earlier sibling. A null list gives "", and the
    // parentheses appear only when Subtasks is set.
    std::string out;
    if (!tasks) return out;
    for (const auto& t : *tasks) {
      out += (out.empty() ? "" : " ") + t->Text;
      if (t->Subtasks) out += "(" + Shape(t->Subtasks) + ")";
    }
    return out;
  }
  db::RefList<ListTask> Read(int64_t list_id) {
    // EXPECT is used because gtest's ASSERT macros cannot return from a function with a result;
    // after a failure the caller still gets r.value.
    auto r = GetTasksByListID(db_.engine(), list_id);
    EXPECT_TRUE(r.ok()) << r.err->Message();
    return r.value;
  }
};

// A task whose parent chain loops must still show up. With A under B and B under A, both become
// roots without each other, while C, which is outside the loop, stays below A: "A(C) B".
TEST_F(TaskReadTest, TreeOfSubtasks) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> tasks;  // text, parent's text ("" none)
    std::string want;
  };
  // "foreign" is a task of another list, "gone" names no task.
  const std::vector<Case> cases = {
      {"three levels", {{"A", ""}, {"B", "A"}, {"C", "B"}, {"D", ""}}, "A(B(C)) D"},
      {"parent read after its subtask", {{"C", "B"}, {"B", "A"}, {"A", ""}}, "A(B(C))"},
      {"siblings by id", {{"A", ""}, {"C", "A"}, {"B", "A"}}, "A(C B)"},
      {"its own parent", {{"A", "A"}, {"B", "A"}}, "A(B)"},
      {"two tasks naming each other", {{"A", "B"}, {"B", "A"}, {"C", "A"}}, "A(C) B"},
      {"a longer loop with a task below it", {{"A", "C"}, {"B", "A"}, {"C", "B"}, {"D", "B"}}, "A B(D) C"},
      {"a parent in another list", {{"A", "foreign"}, {"B", "A"}}, "A(B)"},
      {"a parent that is gone", {{"A", "gone"}}, "A"},
  };
  // This task exists but belongs to the other list, so a parent can be found in the table and yet
  // be absent from the list being read.
  const int64_t foreign = AddTask("elsewhere", other.ID).ID;
  for (const auto& c : cases) {
    // Each case gets its own list, so tasks of earlier cases cannot enter its tree.
    const int64_t list_id = AddList("tree " + c.what, list.NamespaceID).ID;
    std::map<std::string, int64_t> id = {{"", 0}, {"foreign", foreign}, {"gone", 987654}};
    // All tasks are inserted before any parent is set, because a case may name a parent that comes
    // later or a loop. Insertion order also fixes the ids: C goes in before B in "siblings by id",
    // hence "A(C B)".
    for (const auto& [text, parent] : c.tasks) id[text] = AddTask(text, list_id).ID;
    for (const auto& [text, parent] : c.tasks) SetParent(id[text], id[parent]);
    EXPECT_EQ(Shape(Read(list_id)), c.want) << c.what;
  }
}

TEST_F(TaskReadTest, ListWithoutTasksIsNull) {
  auto tasks = Read(list.ID);
  EXPECT_FALSE(tasks.has_value());
  // Works on a copy, which leaves the fixture's list unchanged; the unset Tasks must be written as
  // JSON null, not as an empty array.
  List l = list;
  l.Tasks = tasks;
  EXPECT_TRUE(db::ToJSON(l)["tasks"].is_null());
}

// More label links than a page: every task still carries every label, also read one by one.
TEST_F(TaskReadTest, AttachesAssigneesEveryLabelAndCreators) {
  // Three tasks with three labels each make nine links, well over this page size of two, so a
  // label query that kept to the page would lose some.
  config::Set("service.pagecount", "2");
  const auto t1 = AddTask("first", list.ID);
  const auto t2 = AddTask("second", list.ID, t1.ID, bob.ID);
  // No user has this id, which makes the third task one whose creator is gone.
  const auto t3 = AddTask("third", list.ID, 0, 999999);
  std::vector<int64_t> labels;
  for (const char* title : {"red", "green", "blue"}) labels.push_back(AddLabel(title, alice.ID).ID);
  for (int64_t task : {t1.ID, t2.ID, t3.ID}) {
    for (int64_t label : labels) Link(label, task);
  }
  // Bob is assigned first although alice was added first as a user, so the order expected below
  // tells assignment order from user order.
  Assign(t1.ID, bob.ID);
  Assign(t1.ID, alice.ID);

  // A failed ASSERT in here leaves only the lambda; the test itself goes on.
  auto check_labels = [&](const ListTask& t) {
    ASSERT_TRUE(t.Labels.has_value()) << t.Text;
    std::vector<std::string> titles;
    for (const auto& l : *t.Labels) {
      titles.push_back(l->Title);
      ASSERT_NE(l->CreatedBy, nullptr);
      // The fixture gave alice an address, so an empty one here means the reader blanked it.
      EXPECT_EQ(l->CreatedBy->Email, "");
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"red", "green", "blue"})) << t.Text;
  };
  auto tasks = Read(list.ID);
  // Must stop the test on a mismatch, since the lines below index into the tree by this shape. The
  // references taken there point into tasks, which has to stay alive.
  ASSERT_EQ(Shape(tasks), "first(second) third");
  const ListTask& first = *(*tasks)[0];
  const ListTask& second = *(*first.Subtasks)[0];
  const ListTask& third = *(*tasks)[1];
  for (const ListTask* t : {&first, &second, &third}) check_labels(*t);
  ASSERT_TRUE(first.Assignees.has_value());
  ASSERT_EQ(first.Assignees->size(), 2u);
  EXPECT_EQ((*first.Assignees)[0]->Username, "bob");
  EXPECT_EQ((*first.Assignees)[1]->Username, "alice");
  EXPECT_EQ((*first.Assignees)[1]->Email, "");
  EXPECT_TRUE(db::ToJSON(second)["assignees"].is_null());
  EXPECT_EQ(first.CreatedBy.Username, "alice");
  EXPECT_EQ(first.CreatedBy.Email, "");
  EXPECT_EQ(second.CreatedBy.Username, "bob");
  EXPECT_EQ(third.CreatedBy.ID, 0) << "a creator that is gone leaves CreatedBy empty";

  auto one = GetListTaskByID(db_.engine(), t1.ID);
  ASSERT_TRUE(one.ok()) << one.err->Message();
  check_labels(one.value);
  EXPECT_EQ(one.value.CreatedBy.Username, "alice");
  EXPECT_EQ(one.value.CreatedBy.Email, "");
  ASSERT_TRUE(one.value.Assignees.has_value());
  EXPECT_EQ(one.value.Assignees->size(), 2u);
  // The second task is a child of this one, but reading a single task does not attach its
  // subtasks.
  EXPECT_FALSE(one.value.Subtasks.has_value());

  // The second task has no assignee, so both rows belong to the first, and an empty id list yields
  // no rows.
  auto rows = getRawTaskAssigneesForTasks(db_.engine(), {t1.ID, t2.ID});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].TaskID, t1.ID);
  EXPECT_EQ(rows.value[0].Username, "bob");
  EXPECT_TRUE(getRawTaskAssigneesForTasks(db_.engine(), {}).value.empty());
}

TEST_F(TaskReadTest, StatementsDoNotGrowWithTasks) {
  auto log = std::make_shared<testing::DataLogCapture>();
  auto logged = db_.Logged(log);
  // Counts the log entries added by one read, so earlier entries do not matter.
  auto statements = [&](int64_t list_id) {
    const size_t before = log->Size();
    auto r = GetTasksByListID(*logged, list_id);
    EXPECT_TRUE(r.ok());
    return log->Size() - before;
  };
  const int64_t label = AddLabel("tag", alice.ID).ID;
  auto fill = [&](int64_t list_id, int n) {
    int64_t parent = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t id = AddTask("task", list_id, parent, i % 2 ? bob.ID : alice.ID).ID;
      Assign(id, bob.ID);
      Link(label, id);
      // Builds short chains: tasks 0 and 1 are roots, 2 goes under 1, 3 under 2, and 4 is a root
      // again.
      parent = i % 3 ? id : 0;
    }
  };
  // Two tasks already bring in both creators, an assignee and a label, so the small list needs the
  // same kinds of lookup as the one with forty.
  fill(list.ID, 2);
  fill(other.ID, 40);
  const size_t small = statements(list.ID);
  EXPECT_EQ(statements(other.ID), small);
  EXPECT_LE(small, 5u) << log->All();
}

TEST_F(TaskReadTest, SingleTaskFailures) {
  auto log = std::make_shared<testing::DataLogCapture>();
  auto logged = db_.Logged(log);
  for (int64_t id : {0, -3}) {
    auto r = getTaskByIDSimple(*logged, id);
    EXPECT_TRUE(Is<ErrListTaskDoesNotExist>(r.err)) << id;
    EXPECT_TRUE(Is<ErrListTaskDoesNotExist>(GetListTaskByID(*logged, id).err)) << id;
  }
  // Ids below 1 must be refused without any statement; the unused positive id that follows is
  // looked up for real.
  EXPECT_EQ(log->Size(), 0u) << log->All();
  EXPECT_TRUE(Is<ErrListTaskDoesNotExist>(getTaskByIDSimple(db_.engine(), 424242).err));

  const auto orphan = AddTask("orphan", list.ID, 0, 999999);
  auto simple = getTaskByIDSimple(db_.engine(), orphan.ID);
  ASSERT_TRUE(simple.ok());
  EXPECT_EQ(simple.value.Text, "orphan");
  EXPECT_FALSE(simple.value.Labels.has_value());
  // The simple read does not look at the creator and succeeds, whereas the full read fails on the
  // missing user. Reading by list instead leaves CreatedBy empty.
  EXPECT_TRUE(Is<ErrUserDoesNotExist>(GetListTaskByID(db_.engine(), orphan.ID).err));
}

}  // namespace
}  // namespace tarvolo::models
