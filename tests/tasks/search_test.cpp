// The search across the caller's lists: sort keywords, the date window, top-level tasks only,
// paging by lists and the empty answer.
#include <gtest/gtest.h>

#include <chrono>

#include "models/error.h"
#include "models/tasks/task_search.h"
#include "task_matrix.h"

namespace tarvolo::testing {
namespace {

using models::Action;
using models::ListTask;

// Seconds, the unit of the Unix date columns the tests fill from it.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Drives ReadAll with the wanted sorting and date window set as fields on an otherwise blank
// ListTask, and hands back the texts in result order for the tests to compare.
class Search : public TaskMatrix {
 protected:
  // The texts of the tasks `caller` finds through ReadAll.
  std::vector<std::string> Found(const std::string& caller, std::function<void(ListTask&)> query = {},
                                 int64_t page = 1, std::string_view search = "") {
    ListTask rec;
    if (query) query(rec);
    models::Records out;
    Outcome o = Drive(rec, Action::ReadAll, caller, &out, search, page);
    EXPECT_EQ(o.err, nullptr) << o.err->Message();
    std::vector<std::string> texts;
    // Null means no tasks, or a failed call already reported by the EXPECT above, since Drive
    // fills out only on success.
    if (!out) return texts;
    EXPECT_FALSE(out->empty());  // empty is null, never []
    for (const auto& r : *out) texts.push_back(static_cast<const ListTask&>(*r).Text);
    return texts;
  }
};

// Due dates run against the priorities (p3 has d1, p1 has d3), so two expected vectors serve both
// keys: due date descending is priority ascending. The tasks are added in an order that matches
// neither.
TEST_F(Search, SortKeywordsAsSpelled) {
  AddTask("p1 d3", list.ID, [](ListTask& t) { t.Priority = 1; t.DueDateUnix = 3000; });
  AddTask("p3 d1", list.ID, [](ListTask& t) { t.Priority = 3; t.DueDateUnix = 1000; });
  AddTask("p2 d2", list.ID, [](ListTask& t) { t.Priority = 2; t.DueDateUnix = 2000; });
  using V = std::vector<std::string>;
  const V by_priority_desc{"p3 d1", "p2 d2", "p1 d3"}, by_priority_asc{"p1 d3", "p2 d2", "p3 d1"};
  struct Case {
    const char* sort;
    V want;  // empty: no order asked, any order
  };
  // The descending due date keywords are spelled "dueadate" and "dueadatedesc"; "duedate" and
  // "duedatedesc" count as no sorting, while "duedateasc" is known. Case matters: "Priority" is
  // not a keyword.
  const std::vector<Case> cases{
      {"priority", by_priority_desc}, {"prioritydesc", by_priority_desc}, {"priorityasc", by_priority_asc},
      {"dueadate", by_priority_asc},  {"dueadatedesc", by_priority_asc},  {"duedateasc", by_priority_desc},
      {"duedate", {}},                {"duedatedesc", {}},                {"Priority", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    EXPECT_EQ(models::SortByKeyword(c.sort) == models::SortTasksByUnsorted, c.want.empty());
    V got = Found("reader", [&](ListTask& t) { t.Sorting = c.sort; });
    // Without a known keyword the order is open, so just the number of tasks is checked.
    if (c.want.empty()) {
      EXPECT_EQ(got.size(), 3u);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(Search, DateWindow) {
  // The dates lie at least an hour from the window edges, so the time that passes between this
  // clock reading and the search does not change a result.
  const int64_t now = Now(), hour = 3600;
  AddTask("due past", list.ID, [&](ListTask& t) { t.DueDateUnix = now - 10 * hour; });
  AddTask("due future", list.ID, [&](ListTask& t) { t.DueDateUnix = now + 10 * hour; });
  AddTask("starts past", list.ID, [&](ListTask& t) { t.DueDateUnix = now - 100 * hour; t.StartDateUnix = now - 5 * hour; });
  AddTask("ends future", list.ID, [&](ListTask& t) { t.EndDateUnix = now + 5 * hour; });
  AddTask("no dates", list.ID);
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    int64_t start, end;
    V want;
  };
  // One date inside the window is enough: "starts past" was due 100 hours ago, outside the 20 hour
  // window, but started 5 hours ago and is found. If just one bound is given, the other is now, so
  // a start one hour ahead with no end leaves an empty window. Two zeros mean no filter.
  const std::vector<Case> cases{
      {"no window", 0, 0, {"due past", "due future", "starts past", "ends future", "no dates"}},
      {"start in the past to now", now - 20 * hour, 0, {"due past", "starts past"}},
      {"start in the future: nothing", now + hour, 0, {}},
      {"now to end", 0, now + 20 * hour, {"due future", "ends future"}},
      {"both", now - 6 * hour, now + 6 * hour, {"starts past", "ends future"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V got = Found("owner", [&](ListTask& t) {
      t.StartDateSortUnix = c.start;
      t.EndDateSortUnix = c.end;
    });
    std::sort(got.begin(), got.end());
    V want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(Search, TopLevelTasksOfVisibleListsOnly) {
  const ListTask parent = AddTask("parent", list.ID);
  AddTask("child", list.ID, [&](ListTask& t) { t.ParentTaskID = parent.ID; t.DueDateUnix = Now(); });
  AddTask("elsewhere", other_list.ID);
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> want;
    if (m.read) want.push_back("parent");
    // name is a const char*; without std::string the comparison would be of pointers, not text.
    if (std::string(m.name) == "stranger") want.push_back("elsewhere");
    EXPECT_EQ(Found(m.name), want);
  }
  EXPECT_EQ(Found("owner", {}, 1, "par"), std::vector<std::string>{"parent"});
  EXPECT_TRUE(Found("owner", {}, 1, "nothing like it").empty());
}

TEST_F(Search, PagesSelectLists) {
  config::Set("service.pagecount", "2");
  // The stranger sees other_list and three more lists of its own, each with one task.
  for (int i = 0; i < 3; ++i) {
    models::List l = AddList("more " + std::to_string(i), users["stranger"], other_ns);
    AddTask("task " + std::to_string(i), l.ID);
    AddTask("task " + std::to_string(i) + " b", l.ID);
  }
  AddTask("elsewhere", other_list.ID);
  auto sorted = [](std::vector<std::string> v) { std::sort(v.begin(), v.end()); return v; };
  // A page counts lists, not tasks: page 1 holds other_list and "more 0" with 3 tasks, page 2
  // "more 1" and "more 2" with 4. "elsewhere" was added last yet is on page 1, as its list is the
  // oldest of the four.
  EXPECT_EQ(sorted(Found("stranger", {}, 1)), (std::vector<std::string>{"elsewhere", "task 0", "task 0 b"}));
  EXPECT_EQ(sorted(Found("stranger", {}, 2)), (std::vector<std::string>{"task 1", "task 1 b", "task 2", "task 2 b"}));
  EXPECT_TRUE(Found("stranger", {}, 3).empty());

  // Page -1 reads the tasks of all the caller's lists, and the two zeros leave the date window
  // off.
  auto all = models::GetTasksByUser(db_.engine(), "", Caller("stranger"), -1, models::SortTasksByUnsorted, 0, 0);
  ASSERT_TRUE(all.ok());
  // Unsorted and unpaged (the calendar feed): in the order of the tasks, not of their lists.
  std::vector<std::string> texts;
  for (const ListTask& t : all.value) texts.push_back(t.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"task 0", "task 0 b", "task 1", "task 1 b", "task 2", "task 2 b",
                                             "elsewhere"}));
  // An unknown user is an error, not an empty result.
  models::User gone;
  gone.ID = 99999;
  EXPECT_TRUE(IsErr<models::ErrUserDoesNotExist>(
      models::GetTasksByUser(db_.engine(), "", gone, 1, models::SortTasksByUnsorted, 0, 0).err));
}

}  // namespace
}  // namespace tarvolo::testing
