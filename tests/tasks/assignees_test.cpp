// Assignees: who may assign, who may be assigned, the replacement that keeps the rows of users
// who stay, no duplicate links, removal and the listing.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "models/error.h"
#include "models/tasks/assignees.h"
#include "models/tasks/task.h"
#include "task_matrix.h"

namespace tarvolo::testing {
namespace {

using models::Action;
using models::BulkAssignees;
using models::ListTaskAssginee;

// Checks adding, replacing, removing and listing the users assigned to a task. Each test starts
// from one fresh task in the fixture's list; the helpers turn a caller and user ids into a
// request, send it through Drive and hand back an Outcome. A test then compares that Outcome with
// the rows left in `task_assignees`. Refused changes show up as the refused flag with a null
// error, while a caller who may not list the assignees gets an error. The base SetUp has to run
// first because the task is created in the list it provides.
class Assignees : public TaskMatrix {
 protected:
  void SetUp() override {
    TaskMatrix::SetUp();
    task = AddTask("assign me", list.ID);
  }
  // A task_id of 0 selects the fixture's task, so this helper cannot send task id 0 itself; other
  // ids, such as 99999, go through unchanged.
  Outcome AssignAs(const std::string& caller, int64_t user_id, int64_t task_id = 0) {
    ListTaskAssginee a;
    a.TaskID = task_id ? task_id : task.ID;
    a.UserID = user_id;
    return Drive(a, Action::Create, caller);
  }
  Outcome Replace(const std::string& caller, std::vector<int64_t> ids) {
    BulkAssignees b;
    b.TaskID = task.ID;
    // The list must be present even when ids is empty: Replace(caller, {}) then asks for no
    // assignees, which removes every link.
    b.Assignees.emplace();
    for (int64_t id : ids) {
      auto u = std::make_shared<models::User>();
      u->ID = id;
      b.Assignees->push_back(u);
    }
    return Drive(b, Action::Create, caller);
  }
  // The link rows of the task as (id, user, created).
  std::vector<db::Row> Links() {
    // Tests index the result, as in Links()[0], so the order has to be fixed; by id, older links
    // come first.
    auto rows = db_.engine().QueryRows("SELECT `id`, `user_id`, `created` FROM `task_assignees` WHERE `task_id` = ? "
                                       "ORDER BY `id`", {task.ID}, {db::Col::Int, db::Col::Int, db::Col::Int});
    EXPECT_TRUE(rows.ok());
    // EXPECT does not stop the test, so a failed query is recorded as a failure and still returns
    // an empty vector.
    return rows.ok() ? rows.value : std::vector<db::Row>{};
  }
  models::ListTask task;
};

TEST_F(Assignees, ChangingAssigneesNeedsWriteOnTheTasksList) {
  RightsMatrix matrix(db_.engine());
  const models::ListTask t = AddTask("in the matrix", matrix.list.ID);
  // One assignee serves every caller, so differing outcomes come from the caller's rights and not
  // from who is assigned.
  const int64_t assignee = matrix.Named("list owner").user.ID;
  for (const RightsMatrix::Person& p : matrix.people) {
    SCOPED_TRACE(p.name);
    const models::User caller = CallerOf(p);
    // At on_list 0 the three changes are refused but the listing works; below 0 the listing fails
    // as well.
    const bool write = p.on_list >= 1;  // the namespace owner has none on this list
    ListTaskAssginee add;
    add.TaskID = t.ID;
    add.UserID = assignee;
    Outcome o = DriveAs(add, Action::Create, caller);
    // The streamed message is evaluated when the assertion fails, which is when err is non-null,
    // so a null err is not dereferenced.
    ASSERT_EQ(o.err, nullptr) << o.err->Message();
    EXPECT_EQ(o.refused, !write);
    BulkAssignees bulk;
    bulk.TaskID = t.ID;
    bulk.Assignees.emplace();
    o = DriveAs(bulk, Action::Create, caller);
    ASSERT_EQ(o.err, nullptr) << o.err->Message();
    EXPECT_EQ(o.refused, !write);
    // For a caller with write the empty replacement has already cleared the links, so this delete
    // also shows that removing an absent link is no error.
    ListTaskAssginee del;
    del.TaskID = t.ID;
    del.UserID = assignee;
    o = DriveAs(del, Action::Delete, caller);
    ASSERT_EQ(o.err, nullptr) << o.err->Message();
    EXPECT_EQ(o.refused, !write);
    ListTaskAssginee read;
    read.TaskID = t.ID;
    models::Records out;
    o = DriveAs(read, Action::ReadAll, caller, &out);
    EXPECT_EQ(o.err == nullptr, p.on_list >= 0);
    if (p.on_list < 0) EXPECT_TRUE(IsErr<models::ErrNoRightToSeeTask>(o.err));
  }
  // For an unknown task, adding answers with the missing-list error, whereas listing the same id
  // answers with the missing-task error.
  EXPECT_TRUE(IsErr<models::ErrListDoesNotExist>(AssignAs("owner", users["reader"].ID, 99999).err));
}

TEST_F(Assignees, OnlyUsersWhoCanReadTheListAreAssigned) {
  // The owner does every assignment, so the member's own read right decides the result.
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    Outcome o = AssignAs("owner", users[m.name].ID);
    if (m.read) {
      EXPECT_EQ(o.err, nullptr) << o.err->Message();
    } else {
      EXPECT_TRUE(IsErr<models::ErrUserDoesNotHaveAccessToList>(o.err));
    }
  }
  // An id without a user gets a different error from an existing user who lacks access.
  EXPECT_TRUE(IsErr<models::ErrUserDoesNotExist>(AssignAs("owner", 0).err));
  EXPECT_TRUE(IsErr<models::ErrUserDoesNotExist>(AssignAs("owner", 99999).err));
}

// Each add reads no link before any inserts one; the stored pair then decides, and the adds that
// lose are answered with the link that won, as a later add would be.
TEST_F(Assignees, SameUserAssignedAtOnceGetsOneLink) {
  const models::User owner = Caller("owner");
  const int64_t reader = users["reader"].ID;
  // The outcome of a race depends on timing, so it is repeated, with a new task each round so that
  // no earlier link interferes.
  constexpr int kAtOnce = 4, kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const models::ListTask t = AddTask("crowded " + std::to_string(round), list.ID);
    // Both vectors have their full size before the threads start; each thread writes its own
    // element and nothing reallocates.
    std::vector<ListTaskAssginee> adds(kAtOnce);
    std::vector<Outcome> outcomes(kAtOnce);
    // The count must equal the number of threads: with fewer arrivals, arrive_and_wait would block
    // forever.
    std::latch start(kAtOnce);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
      // The index is copied because the loop goes on changing it; the other captures are
      // references, valid because the threads are joined within the round.
      threads.emplace_back([&, i] {
        adds[i].TaskID = t.ID;
        adds[i].UserID = reader;
        start.arrive_and_wait();
        outcomes[i] = DriveAs(adds[i], Action::Create, owner);
      });
    }
    for (auto& th : threads) th.join();
    const auto stored = db_.engine().QueryInts("SELECT `id` FROM `task_assignees` WHERE `task_id` = ?", {t.ID}).value;
    ASSERT_EQ(stored.size(), 1u);
    for (int i = 0; i < kAtOnce; ++i) {
      ASSERT_EQ(outcomes[i].err, nullptr) << outcomes[i].err->Message();
      EXPECT_EQ(adds[i].ID, stored[0]);
    }
  }
}

TEST_F(Assignees, NoDuplicateLinks) {
  ASSERT_EQ(AssignAs("owner", users["reader"].ID).err, nullptr);
  ListTaskAssginee again;
  again.TaskID = task.ID;
  again.UserID = users["reader"].ID;
  ASSERT_EQ(Drive(again, Action::Create, "owner").err, nullptr);
  EXPECT_EQ(again.ID, Links()[0][0].Int());  // the existing link answers
  EXPECT_EQ(Links().size(), 1u);
  // Three ids end as two links: the repeated writer counts once, and the reader is already linked.
  ASSERT_EQ(Replace("owner", {users["writer"].ID, users["writer"].ID, users["reader"].ID}).err, nullptr);
  EXPECT_EQ(LinkedUsers(task.ID), (std::vector<int64_t>{users["reader"].ID, users["writer"].ID}));
}

TEST_F(Assignees, ReplacementKeepsTheRowsOfUsersWhoStay) {
  Assign(task.ID, users["writer"]);   // B
  Assign(task.ID, users["reader"]);   // C
  // Copied before the replacement so that the row can be compared with what is left afterwards.
  const db::Row kept = Links()[0];
  ASSERT_EQ(Replace("owner", {users["owner"].ID, users["writer"].ID}).err, nullptr);  // A, B
  const auto after = Links();
  ASSERT_EQ(after.size(), 2u);
  // An equal id and created time show that the writer's row stayed in place; deleting and
  // reinserting it would lose them. It also stays first although the request names the owner
  // first.
  EXPECT_EQ(after[0][0].Int(), kept[0].Int());
  EXPECT_EQ(after[0][1].Int(), users["writer"].ID);
  EXPECT_EQ(after[0][2].Int(), kept[2].Int());
  EXPECT_EQ(after[1][1].Int(), users["owner"].ID);

  // A failing entry undoes the whole replacement.
  EXPECT_TRUE(IsErr<models::ErrUserDoesNotHaveAccessToList>(Replace("owner", {users["stranger"].ID}).err));
  EXPECT_EQ(Links().size(), 2u);
  ASSERT_EQ(Replace("owner", {}).err, nullptr);
  EXPECT_TRUE(Links().empty());
}

TEST_F(Assignees, RemovalTakesEveryLinkOfTheUserAndRefusesUserZero) {
  Assign(task.ID, users["reader"]);
  Assign(task.ID, users["writer"]);
  // UserID is left unset; both links must survive, so zero is not taken to mean all users.
  ListTaskAssginee zero;
  zero.TaskID = task.ID;
  Outcome o = Drive(zero, Action::Delete, "owner");
  EXPECT_TRUE(IsErr<models::ErrUserDoesNotExist>(o.err));
  EXPECT_EQ(Links().size(), 2u);
  ListTaskAssginee del;
  del.TaskID = task.ID;
  del.UserID = users["reader"].ID;
  ASSERT_EQ(Drive(del, Action::Delete, "owner").err, nullptr);
  EXPECT_EQ(LinkedUsers(task.ID), std::vector<int64_t>{users["writer"].ID});
}

TEST_F(Assignees, Listing) {
  auto list_as = [&](const std::string& caller, std::string_view search, int64_t task_id, models::Records& out) {
    ListTaskAssginee a;
    a.TaskID = task_id;
    return Drive(a, Action::ReadAll, caller, &out, search);
  };
  models::Records out;
  ASSERT_EQ(list_as("reader", "", task.ID, out).err, nullptr);
  EXPECT_FALSE(out.has_value());  // none: null
  Assign(task.ID, users["writer"]);
  Assign(task.ID, users["team_reader"]);
  ASSERT_EQ(list_as("team_reader", "", task.ID, out).err, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 2u);
  // The search matches "team_reader" and leaves out the writer, so one of the two assignees
  // remains.
  ASSERT_EQ(list_as("reader", "team_", task.ID, out).err, nullptr);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1u);
  // Records are reached through a base type and this cast is unchecked, so it relies on the
  // listing producing User objects.
  EXPECT_EQ(static_cast<const models::User&>(*(*out)[0]).Username, "team_reader");
  EXPECT_TRUE(IsErr<models::ErrNoRightToSeeTask>(list_as("ns_owner", "", task.ID, out).err));
  EXPECT_TRUE(IsErr<models::ErrListTaskDoesNotExist>(list_as("owner", "", 99999, out).err));
}

}  // namespace
}  // namespace tarvolo::testing
