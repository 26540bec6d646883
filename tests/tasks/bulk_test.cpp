// Changing many tasks of one list at once: the per-task repeat rule in both id orders, the
// refusals, the limit, atomicity and assignees over several tasks.
#include <gtest/gtest.h>

#include "models/error.h"
#include "models/tasks/task_bulk.h"
#include "task_matrix.h"

namespace tarvolo::testing {
namespace {

using models::Action;
using models::BulkTask;
using models::ListTask;

// Checks one request that changes several tasks of a list. Tests seed tasks with AddTask, name
// their ids in a BulkTask, send it as an Update and read the stored rows back. The expected values
// are worked out per task, because one request can leave a repeating task open with later dates
// while closing a plain one. Refused or failing requests must leave the stored tasks as they were.
class Bulk : public TaskMatrix {
 protected:
  static BulkTask Named(std::vector<int64_t> ids) {
    BulkTask b;
    b.IDs = std::move(ids);
    b.Text = "bulk";
    return b;
  }
};

TEST_F(Bulk, RepeatRuleIsJudgedPerTaskInEitherOrder) {
  constexpr int64_t D = 1700000000, day = 86400;
  for (bool repeating_first : {true, false}) {
    SCOPED_TRACE(repeating_first ? "repeating task first" : "repeating task last");
    // Creation order decides which id is lower, and so which task is read first.
    ListTask a, b;
    auto repeating = [&] { return AddTask("repeats", list.ID, [&](ListTask& t) { t.RepeatAfter = day; t.DueDateUnix = D; t.Priority = 3; }); };
    auto plain = [&] { return AddTask("plain", list.ID, [&](ListTask& t) { t.DueDateUnix = D; t.Priority = 4; }); };
    if (repeating_first) { a = repeating(); b = plain(); } else { b = plain(); a = repeating(); }
    // The request order stays the same in both passes, so what varies is which task has the lower
    // id.
    BulkTask req = Named({b.ID, a.ID});
    req.Done = true;
    req.ID = other_list.ID;  // an "id" in the body never picks a row
    Outcome o = Drive(req, Action::Update, "writer");
    ASSERT_EQ(o.err, nullptr) << o.err->Message();
    EXPECT_FALSE(StoredTask(a.ID).Done);
    // Completing a repeating task moves its due date on by RepeatAfter and leaves it open:
    // 1700000000 + 86400 = 1700086400.
    EXPECT_EQ(StoredTask(a.ID).DueDateUnix, D + day);
    EXPECT_TRUE(StoredTask(b.ID).Done);
    EXPECT_EQ(StoredTask(b.ID).DueDateUnix, D);
    EXPECT_EQ(StoredTask(a.ID).Priority, 3);  // no priority sent: each keeps its own
    EXPECT_EQ(StoredTask(b.ID).Priority, 4);
    EXPECT_EQ(StoredTask(b.ID).Text, "bulk");
    EXPECT_TRUE(req.Done);  // the answer is the request as bound

    // Done is not set here, yet the task closed by the first request is open again: an unset Done
    // is written as false, whereas an unset priority keeps the stored one.
    BulkTask undone = Named({a.ID, b.ID});
    ASSERT_EQ(Drive(undone, Action::Update, "writer").err, nullptr);
    EXPECT_FALSE(StoredTask(b.ID).Done);
  }
}

// Rows that end up with the same values share one write; each row must still get its own.
TEST_F(Bulk, MixedTasksEachGetTheirOwnRow) {
  constexpr int64_t D = 1700000000, day = 86400;
  struct Seed {
    int64_t repeat, due, priority;
    const char* description;
    db::IntList reminders;
  };
  // Counting from zero, seeds 1 and 3 are equal but not adjacent, and the others differ from them
  // in at least one value. Seed 0 should end with due date 1700086400 and reminder 1700086340,
  // seed 4 moves two days to 1700172800, and seed 5 has no due date and stays at 0.
  const std::vector<Seed> seeds{
      {day, D, 1, "", std::vector<int64_t>{D - 60}},
      {0, D, 1, "", std::nullopt},
      {day, D + 5, 1, "", std::nullopt},
      {0, D, 1, "", std::nullopt},
      {2 * day, D, 2, "kept", std::nullopt},
      {0, 0, 2, "kept", std::nullopt},
      {0, D, 3, "", std::nullopt},
  };
  // Tasks, ids and seeds share one index, which lets the final loop match each stored row to its
  // seed.
  std::vector<ListTask> tasks;
  std::vector<int64_t> ids;
  for (const Seed& s : seeds) {
    tasks.push_back(AddTask("t", list.ID, [&](ListTask& t) {
      t.RepeatAfter = s.repeat;
      t.DueDateUnix = s.due;
      t.Priority = s.priority;
      t.Description = s.description;
      t.RemindersUnix = s.reminders;
    }));
    ids.push_back(tasks.back().ID);
  }
  BulkTask req = Named(ids);
  req.Done = true;
  ASSERT_EQ(Drive(req, Action::Update, "writer").err, nullptr);
  for (size_t i = 0; i < seeds.size(); ++i) {
    SCOPED_TRACE("task " + std::to_string(i));
    const Seed& s = seeds[i];
    const ListTask got = StoredTask(tasks[i].ID);
    const bool repeats = s.repeat > 0;
    EXPECT_EQ(got.Done, !repeats);
    // A due date of 0 means none, so the expectation never adds the interval to it.
    EXPECT_EQ(got.DueDateUnix, repeats && s.due ? s.due + s.repeat : s.due);
    // Works on a copy, since the seed is const; reminders move by the same interval as the due
    // date, and those of a plain task stay.
    db::IntList reminders = s.reminders;
    if (reminders && repeats) for (int64_t& r : *reminders) r += s.repeat;
    // An absent list and an empty one count as equal here.
    EXPECT_EQ(got.RemindersUnix.value_or(std::vector<int64_t>{}), reminders.value_or(std::vector<int64_t>{}));
    EXPECT_EQ(got.Priority, s.priority);
    // The request sets neither description, priority nor repeat interval, so each task must keep
    // its own.
    EXPECT_EQ(got.Description, s.description);
    EXPECT_EQ(got.RepeatAfter, s.repeat);
    EXPECT_EQ(got.Text, "bulk");
  }
}

TEST_F(Bulk, Refusals) {
  const ListTask here = AddTask("here", list.ID);
  const ListTask there = AddTask("there", other_list.ID);
  // One valid id repeated past the limit: the request is refused for its number of entries, even
  // though they name a single task.
  std::vector<int64_t> too_many(models::kMaxBulkTasks + 1, here.ID);
  struct Case {
    const char* what;
    db::IntList ids;
    std::string caller;
    // A predicate rather than an error type, because the reader's case expects no error at all and
    // the limit's case checks the HTTP status and code.
    std::function<bool(const web::ErrorPtr&)> is;
    bool refused = false;
  };
  // Unknown ids on their own count as no tasks, while id 0 fails the request even beside a valid
  // id. The reader's case is the one that sets refused.
  const std::vector<Case> cases{
      {"no ids", std::nullopt, "owner", IsErr<models::ErrBulkTasksNeedAtLeastOne>},
      {"empty ids", std::vector<int64_t>{}, "owner", IsErr<models::ErrBulkTasksNeedAtLeastOne>},
      {"only unknown ids", std::vector<int64_t>{99999}, "owner", IsErr<models::ErrBulkTasksNeedAtLeastOne>},
      {"id zero", std::vector<int64_t>{here.ID, 0}, "owner", IsErr<models::ErrListTaskDoesNotExist>},
      {"two lists", std::vector<int64_t>{here.ID, there.ID}, "owner", IsErr<models::ErrBulkTasksMustBeInSameList>},
      {"too many ids", too_many, "owner",
       [](const web::ErrorPtr& e) {
         const auto* p = web::AsHTTPErrorProcessor(e);
         // The pointer is null for an error that carries no HTTP answer, so it is tested before
         // use.
         return p && p->HTTPError().HTTPCode == 400 && p->HTTPError().Code == models::ErrCodeInvalidData;
       }},
      {"reader", std::vector<int64_t>{here.ID}, "reader", [](const web::ErrorPtr& e) { return e == nullptr; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BulkTask req;
    req.IDs = c.ids;
    req.Text = "changed";
    Outcome o = Drive(req, Action::Update, c.caller);
    EXPECT_TRUE(c.is(o.err)) << (o.err ? o.err->Message() : "no error");
    EXPECT_EQ(o.refused, c.refused);
    // Both tasks are checked after every case, which catches a refusal that had already written
    // one of them.
    EXPECT_EQ(StoredTask(here.ID).Text, "here");
    EXPECT_EQ(StoredTask(there.ID).Text, "there");
  }
  // An unknown id beside a known one is skipped and the known task is changed. This has to follow
  // the loop, which expects the text "here".
  BulkTask partly = Named({here.ID, 99999});
  ASSERT_EQ(Drive(partly, Action::Update, "owner").err, nullptr);
  EXPECT_EQ(StoredTask(here.ID).Text, "bulk");
}

TEST_F(Bulk, AFailingRowWriteUndoesTheWholeRequest) {
  if (db_.mysql()) GTEST_SKIP() << "the failing write is a SQLite trigger";
  const ListTask first = AddTask("first", list.ID);
  const ListTask second = AddTask("second", list.ID);
  // The trigger aborts updates of the second task's row alone, so the first task's write can
  // succeed before the request fails.
  ASSERT_TRUE(db_.engine()
                  .Exec("CREATE TRIGGER refuse_second BEFORE UPDATE ON tasks WHEN NEW.id = " +
                        std::to_string(second.ID) + " BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
                  .ok());
  BulkTask req = Named({first.ID, second.ID});
  // Adding an assignee makes the request touch the link table too, so the rollback has to cover
  // both tables.
  req.Assignees.emplace().push_back(std::make_shared<models::User>(users["reader"]));
  Outcome o = Drive(req, Action::Update, "owner");
  ASSERT_NE(o.err, nullptr);
  EXPECT_EQ(web::AsHTTPErrorProcessor(o.err), nullptr);  // a plain error: answered 500
  // The first task's write was not the one refused, so its old text and missing link show that the
  // request is undone as a whole.
  EXPECT_EQ(StoredTask(first.ID).Text, "first");
  EXPECT_TRUE(LinkedUsers(first.ID).empty());
}

TEST_F(Bulk, AssigneesAreAddedOnceToEveryTask) {
  const ListTask a = AddTask("a", list.ID);
  const ListTask b = AddTask("b", list.ID);
  // One task already has the reader and the other has no links, so the same request must add one
  // link to the first and two to the second.
  Assign(a.ID, users["reader"]);
  BulkTask req = Named({a.ID, b.ID});
  req.Assignees.emplace();
  for (const char* name : {"reader", "writer"}) req.Assignees->push_back(std::make_shared<models::User>(users[name]));
  Outcome o = Drive(req, Action::Update, "owner");
  ASSERT_EQ(o.err, nullptr) << o.err->Message();
  // The reader appears once, not twice: the link that existed before the request is not
  // duplicated.
  EXPECT_EQ(LinkedUsers(a.ID), (std::vector<int64_t>{users["reader"].ID, users["writer"].ID}));
  EXPECT_EQ(LinkedUsers(b.ID), (std::vector<int64_t>{users["reader"].ID, users["writer"].ID}));

  BulkTask none = Named({a.ID, b.ID});
  ASSERT_EQ(Drive(none, Action::Update, "owner").err, nullptr);
  EXPECT_EQ(LinkedUsers(a.ID).size(), 2u);  // no assignees in the body: links stay
}

}  // namespace
}  // namespace tarvolo::testing
