// Creating, changing and deleting single tasks: the column rules, the repeat rule, refusals that
// leave nothing behind, and the task rights over the matrix.
#include <gtest/gtest.h>

#include <climits>

#include "models/error.h"
#include "models/tasks/task.h"
#include "task_matrix.h"

namespace tarvolo::testing {
namespace {

using models::Action;
using models::ListTask;

// The tests send a request through Drive and then read the rows back with StoredTask, LinkedUsers
// or a count, so they check what was written and not just what the request record holds
// afterwards.
class TaskChange : public TaskMatrix {
 protected:
  // Counts the whole table, so an expected 0 holds only while the test has added no tasks itself.
  int64_t TaskCount() { return Rows("SELECT COUNT(*) FROM `tasks`"); }
  int64_t LinkCount() { return Rows("SELECT COUNT(*) FROM `task_assignees`"); }
  // emplace() runs even without ids, which gives a list that is present but empty, distinct from
  // no list. The users carry just an id; the create test expects the name "reader" to be filled in
  // by the operation.
  static db::RefList<models::User> UsersOf(std::initializer_list<int64_t> ids) {
    db::RefList<models::User> out;
    out.emplace();
    for (int64_t id : ids) {
      auto u = std::make_shared<models::User>();
      u->ID = id;
      out->push_back(u);
    }
    return out;
  }
};

TEST_F(TaskChange, CreateStoresTheRequestByTheColumnRules) {
  const ListTask parent = AddTask("parent elsewhere", other_list.ID);
  ListTask req;
  // The id sent is ignored and the row gets its own. Likewise the stranger named as creator below
  // gives way to the caller.
  req.ID = 9999;
  req.Text = "write report";
  req.Description = "by friday";
  req.Done = true;
  req.DueDateUnix = 1700000000;
  req.RemindersUnix = std::vector<int64_t>{1699990000, 1699995000};
  req.ListID = list.ID;
  req.RepeatAfter = 3600;
  req.ParentTaskID = parent.ID;  // another list's task is taken as sent
  req.Priority = -7;
  req.StartDateUnix = 1690000000;
  req.EndDateUnix = 1710000000;
  req.CreatedByID = users["stranger"].ID;
  // A blank label and a blank subtask are enough to show that create drops both from the answer.
  req.Labels.emplace().push_back(std::make_shared<models::Label>());
  req.Subtasks.emplace().push_back(std::make_shared<ListTask>());
  req.Assignees = UsersOf({users["reader"].ID});

  Outcome o = Drive(req, Action::Create, "writer");
  ASSERT_EQ(o.err, nullptr) << o.err->Message();
  // A refused check leaves err null, as Drive clears it, so refusal has to be tested apart from
  // the error.
  ASSERT_FALSE(o.refused);
  EXPECT_EQ(o.after_commit, 1u);
  EXPECT_NE(req.ID, 9999);
  const ListTask row = StoredTask(req.ID);
  EXPECT_EQ(row.Text, "write report");
  EXPECT_EQ(row.Description, "by friday");
  EXPECT_TRUE(row.Done);
  EXPECT_EQ(row.DueDateUnix, 1700000000);
  EXPECT_EQ(row.RemindersUnix, (std::vector<int64_t>{1699990000, 1699995000}));
  EXPECT_EQ(row.CreatedByID, users["writer"].ID);
  EXPECT_EQ(row.ListID, list.ID);
  EXPECT_EQ(row.RepeatAfter, 3600);
  EXPECT_EQ(row.ParentTaskID, parent.ID);
  EXPECT_EQ(row.Priority, -7);
  EXPECT_EQ(row.StartDateUnix, 1690000000);
  EXPECT_EQ(row.EndDateUnix, 1710000000);
  EXPECT_GT(row.Created, 0);
  EXPECT_EQ(LinkedUsers(req.ID), std::vector<int64_t>{users["reader"].ID});
  // The answer is the stored task: its creator and assignees, no labels or subtasks from the body.
  EXPECT_EQ(req.CreatedBy.ID, users["writer"].ID);
  ASSERT_TRUE(req.Assignees.has_value());
  ASSERT_EQ(req.Assignees->size(), 1u);
  EXPECT_EQ((*req.Assignees)[0]->Username, "reader");
  EXPECT_FALSE(req.Labels.has_value());
  EXPECT_FALSE(req.Subtasks.has_value());
}

TEST_F(TaskChange, CreateRefusalsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(ListTask&)> req;
    std::function<bool(const web::ErrorPtr&)> is;
  };
  // In the third case the reader is a valid assignee and the stranger is not, so a good entry
  // comes before the bad one; the zero link count then shows that the reader's link did not stay
  // either.
  const std::vector<Case> cases{
      {"empty text", [](ListTask& t) { t.Text = ""; }, IsErr<models::ErrListTaskCannotBeEmpty>},
      {"missing list", [](ListTask& t) { t.ListID = 99999; }, IsErr<models::ErrListDoesNotExist>},
      {"assignee who cannot read the list",
       [this](ListTask& t) { t.Assignees = UsersOf({users["reader"].ID, users["stranger"].ID}); },
       IsErr<models::ErrUserDoesNotHaveAccessToList>},
      {"assignee without account", [](ListTask& t) { t.Assignees = UsersOf({99999}); },
       IsErr<models::ErrUserDoesNotExist>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListTask req;
    req.Text = "task";
    req.ListID = list.ID;
    c.req(req);
    Outcome o = Drive(req, Action::Create, "owner");
    EXPECT_TRUE(c.is(o.err)) << (o.err ? o.err->Message() : "no error");
    EXPECT_EQ(o.after_commit, 0u);
    EXPECT_EQ(TaskCount(), 0);
    EXPECT_EQ(LinkCount(), 0);
  }
}

TEST_F(TaskChange, UpdateWritesTheMergeAndClearsOnlyDoneAndPriority) {
  const ListTask parent = AddTask("parent", list.ID);
  const ListTask stored = AddTask("stored", list.ID, [&](ListTask& t) {
    t.Description = "kept";
    t.Done = true;
    t.DueDateUnix = 1700000000;
    t.RemindersUnix = std::vector<int64_t>{1699990000};
    // 0 keeps the repeat rule out of this test, so Done is written just as the request has it.
    t.RepeatAfter = 0;
    t.ParentTaskID = parent.ID;
    t.Priority = 3;
    t.StartDateUnix = 1690000000;
    t.EndDateUnix = 1710000000;
  });
  // This link is there to be removed: the requests below name no assignees, and the last check
  // expects none left.
  Assign(stored.ID, users["reader"]);

  struct Case {
    const char* what;
    std::function<void(ListTask&)> req;
    std::function<void(const ListTask&)> expect;
  };
  // The cases run in order on the same row: the last one expects reminders {1, 2} because the one
  // before stored them.
  const std::vector<Case> cases{
      {"only text: done and priority cleared, the rest kept",
       [](ListTask& t) { t.Text = "renamed"; },
       [&](const ListTask& r) {
         EXPECT_EQ(r.Text, "renamed");
         EXPECT_FALSE(r.Done);
         EXPECT_EQ(r.Priority, 0);
         EXPECT_EQ(r.Description, "kept");
         EXPECT_EQ(r.DueDateUnix, 1700000000);
         EXPECT_EQ(r.RemindersUnix, std::vector<int64_t>{1699990000});
         EXPECT_EQ(r.ParentTaskID, parent.ID);
         EXPECT_EQ(r.StartDateUnix, 1690000000);
         EXPECT_EQ(r.EndDateUnix, 1710000000);
         EXPECT_EQ(r.ListID, list.ID);
       }},
      {"non-empty values replace",
       [](ListTask& t) {
         t.Done = true;
         t.Priority = 5;
         t.DueDateUnix = 1800000000;
         t.RemindersUnix = std::vector<int64_t>{1, 2};
         t.Description = "new";
       },
       [](const ListTask& r) {
         EXPECT_TRUE(r.Done);
         EXPECT_EQ(r.Priority, 5);
         EXPECT_EQ(r.DueDateUnix, 1800000000);
         EXPECT_EQ(r.RemindersUnix, (std::vector<int64_t>{1, 2}));
         EXPECT_EQ(r.Description, "new");
       }},
      {"an empty reminder list keeps the stored one",
       [](ListTask& t) { t.RemindersUnix = std::vector<int64_t>{}; },
       [](const ListTask& r) { EXPECT_EQ(r.RemindersUnix, (std::vector<int64_t>{1, 2})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh request for each case, so fields a case does not set are empty. Empty means keep the
    // stored value, except for Done and Priority, where false and 0 are written as they are.
    ListTask req;
    req.ID = stored.ID;
    c.req(req);
    Outcome o = Drive(req, Action::Update, "writer");
    ASSERT_EQ(o.err, nullptr) << o.err->Message();
    c.expect(StoredTask(stored.ID));
    // From the second case on Text is not sent, so this holds only if Update loads the stored text
    // into the record.
    EXPECT_EQ(req.Text, StoredTask(stored.ID).Text);  // the answer is the stored task
  }
  EXPECT_TRUE(LinkedUsers(stored.ID).empty());  // no assignees in the request: all removed
}

TEST_F(TaskChange, RepeatRule) {
  constexpr int64_t D = 1700000000, R1 = 1699990000, R2 = 1699995000, day = 86400;
  using Ints = std::vector<int64_t>;
  struct Case {
    const char* what;
    bool stored_done;
    int64_t repeat, due;
    db::IntList reminders;
    // the request
    bool done;
    int64_t req_due;
    db::IntList req_reminders;
    // the row afterwards
    bool want_done;
    int64_t want_due;
    db::IntList want_reminders;
    bool out_of_range = false;
  };
  // Marking a repeating task done moves it instead: in the first case the due date goes from
  // 1700000000 to 1700086400, the reminders shift by the same day and Done ends false. Dates and
  // reminders are decided apart: a due date sent as D + 5 stays as sent while R1 still moves, but
  // one equal to the stored value counts as unchanged. 0 means no date and is not moved. LLONG_MAX
  // - 5 plus a day does not fit, and then the due date stays put too.
  const std::vector<Case> cases{
      {"moves by one interval", false, day, D, Ints{R1, R2}, true, 0, {}, false, D + day, Ints{R1 + day, R2 + day}},
      {"the task sent back as read still moves", false, day, D, Ints{R1, R2}, true, D, Ints{R1, R2}, false, D + day,
       Ints{R1 + day, R2 + day}},
      {"another due date wins", false, day, D, Ints{R1}, true, D + 5, {}, false, D + 5, Ints{R1 + day}},
      {"other reminders win", false, day, D, Ints{R1}, true, 0, Ints{7}, false, D + day, Ints{7}},
      {"no due date stays none", false, day, 0, Ints{0, R1}, true, 0, {}, false, 0, Ints{0, R1 + day}},
      {"not repeating is done", false, 0, D, Ints{R1}, true, 0, {}, true, D, Ints{R1}},
      {"already done does not move", true, day, D, Ints{R1}, true, 0, {}, true, D, Ints{R1}},
      {"not marked done does not move", false, day, D, Ints{R1}, false, 0, {}, false, D, Ints{R1}},
      {"a move past 64 bits changes nothing", false, day, D, Ints{LLONG_MAX - 5}, true, 0, {}, false, D,
       Ints{LLONG_MAX - 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListTask t = AddTask("repeating", list.ID, [&](ListTask& s) {
      s.Done = c.stored_done;
      s.RepeatAfter = c.repeat;
      s.DueDateUnix = c.due;
      s.RemindersUnix = c.reminders;
      s.Priority = 2;
    });
    ListTask req;
    req.ID = t.ID;
    req.Text = "repeating";
    req.Done = c.done;
    req.DueDateUnix = c.req_due;
    req.RemindersUnix = c.req_reminders;
    // Same as stored, since an update without it would write 0.
    req.Priority = 2;
    Outcome o = Drive(req, Action::Update, "owner");
    if (c.out_of_range) {
      ASSERT_NE(o.err, nullptr);
      const auto* p = web::AsHTTPErrorProcessor(o.err);
      ASSERT_NE(p, nullptr) << o.err->Message();
      EXPECT_EQ(p->HTTPError().HTTPCode, 400);
      EXPECT_EQ(p->HTTPError().Code, models::ErrCodeInvalidData);
    } else {
      ASSERT_EQ(o.err, nullptr) << o.err->Message();
    }
    // Runs after a failed move as well: the row must then be the stored one, due date included.
    const ListTask row = StoredTask(t.ID);
    EXPECT_EQ(row.Done, c.want_done);
    EXPECT_EQ(row.DueDateUnix, c.want_due);
    EXPECT_EQ(row.RemindersUnix, c.want_reminders);
    EXPECT_EQ(row.RepeatAfter, c.repeat);
  }
}

TEST_F(TaskChange, UpdateRefusalLeavesTaskAndLinksAsTheyWere) {
  const ListTask t = AddTask("stays", list.ID, [](ListTask& s) { s.Priority = 4; });
  Assign(t.ID, users["reader"]);
  ListTask req;
  req.ID = t.ID;
  req.Text = "changed";
  // The writer could be assigned but the stranger cannot, and the stored reader is missing from
  // the request. A half-applied update would therefore show up as an added writer or a lost
  // reader.
  req.Assignees = UsersOf({users["writer"].ID, users["stranger"].ID});
  Outcome o = Drive(req, Action::Update, "owner");
  EXPECT_TRUE(IsErr<models::ErrUserDoesNotHaveAccessToList>(o.err));
  EXPECT_EQ(StoredTask(t.ID).Text, "stays");
  EXPECT_EQ(StoredTask(t.ID).Priority, 4);
  EXPECT_EQ(LinkedUsers(t.ID), std::vector<int64_t>{users["reader"].ID});
}

TEST_F(TaskChange, DeleteTakesLinksAndFreesSubtasks) {
  const ListTask parent = AddTask("parent", list.ID);
  const ListTask child = AddTask("child", list.ID, [&](ListTask& s) { s.ParentTaskID = parent.ID; });
  const ListTask other = AddTask("other", list.ID);
  Assign(parent.ID, users["reader"]);
  Assign(other.ID, users["reader"]);
  // The test adds no label; the link row alone is what the delete has to remove.
  models::LabelTask lt;
  lt.TaskID = parent.ID;
  lt.LabelID = 1;
  Add(lt);

  ListTask req;
  req.ID = parent.ID;
  Outcome o = Drive(req, Action::Delete, "ns_writer");
  ASSERT_EQ(o.err, nullptr) << o.err->Message();
  EXPECT_EQ(o.after_commit, 1u);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM `tasks` WHERE `id` = ?", {parent.ID}), 0);
  // The subtask outlives its parent and becomes a top-level task.
  EXPECT_EQ(StoredTask(child.ID).ParentTaskID, 0);
  EXPECT_TRUE(LinkedUsers(parent.ID).empty());
  EXPECT_EQ(LinkedUsers(other.ID), std::vector<int64_t>{users["reader"].ID});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM `label_task` WHERE `task_id` = ?", {parent.ID}), 0);

  ListTask again;
  again.ID = parent.ID;
  // The second delete must give a missing-task error; a plain refusal would leave err null and
  // fail here.
  EXPECT_TRUE(IsErr<models::ErrListTaskDoesNotExist>(Drive(again, Action::Delete, "owner").err));
}

TEST_F(TaskChange, TaskRightsOverTheRightsMatrix) {
  RightsMatrix matrix(db_.engine());
  const ListTask t = AddTask("guarded", matrix.list.ID);
  for (const RightsMatrix::Person& p : matrix.people) {
    SCOPED_TRACE(p.name);
    const models::User caller = CallerOf(p);
    models::OpContext ctx{db_.engine(), caller};
    ListTask create;
    create.ListID = matrix.list.ID;
    auto can = create.CanCreate(ctx);
    ASSERT_TRUE(can.ok());
    // on_list is the person's level on the list: 1 and up may write, 0 and up may read, below 0
    // has no access.
    EXPECT_EQ(can.value, p.on_list >= 1);
    for (auto check : {&ListTask::CanUpdate, &ListTask::CanDelete}) {
      ListTask rec;
      rec.ID = t.ID;
      rec.ListID = matrix.other_list.ID;  // the stored list decides, not the request's
      auto r = (rec.*check)(ctx);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value, p.on_list >= 1);
    }
    ListTask read;
    read.ID = t.ID;
    auto r = read.CanRead(ctx);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, p.on_list >= 0);
    // Checked for people without access too: CanRead fills the record whatever its answer, so a
    // caller has to go by the result and not by whether the record has content.
    EXPECT_EQ(read.Text, "guarded");
  }
  models::OpContext ctx{db_.engine(), Caller("owner")};
  // For a task or list that does not exist the checks return an error rather than a plain false.
  ListTask missing;
  missing.ID = 99999;
  EXPECT_TRUE(IsErr<models::ErrListTaskDoesNotExist>(missing.CanUpdate(ctx).err));
  EXPECT_TRUE(IsErr<models::ErrListTaskDoesNotExist>(missing.CanDelete(ctx).err));
  ListTask nowhere;
  nowhere.ListID = 99999;
  EXPECT_TRUE(IsErr<models::ErrListDoesNotExist>(nowhere.CanCreate(ctx).err));
}

}  // namespace
}  // namespace tarvolo::testing
