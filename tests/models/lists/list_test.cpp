// List operations from code, on the rights matrix plus rows inserted for each case.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/json.h"
#include "models/error.h"
#include "models/labels/label.h"
#include "models/lists/list.h"
#include "models/namespaces/namespace.h"
#include "models/shares/shares.h"
#include "models/tasks/task.h"
#include "models/lists/lists_fixture.h"

namespace tarvolo::testing {
namespace {

using models::List;
using models::ListTask;
using models::OpContext;

// Fixture that puts rows straight into the tables, runs a list operation, and reads the result
// back apart from the object under test. Rows and Stored do the reading, so an operation that only
// changes its own fields is noticed.
class ListTest : public ListsDB {
 protected:
  void SetUp() override {
    // The base set-up comes first because Named looks up a person from the data it prepares.
    ListsDB::SetUp();
    // Set again before each test, so the page size of 2 that the listing test chooses does not
    // carry over.
    config::Set("service.pagecount", "50");
    owner = Named("list owner").user;
  }

  // Inserts the row without a rights check and without asking whether the list exists, which lets
  // a test make a task for list 313131. A parent of 0 makes a top-level task; the returned copy is
  // the one whose ID the tests use.
  ListTask AddTask(int64_t list, const std::string& text, int64_t parent = 0) {
    ListTask t;
    t.Text = text;
    t.ListID = list;
    t.CreatedByID = owner.ID;
    t.ParentTaskID = parent;
    return Add(t);
  }
  // An assignee and a label on the task.
  void LinkUserAndLabel(int64_t task) {
    models::ListTaskAssginee as;
    as.TaskID = task;
    as.UserID = owner.ID;
    Add(as);
    models::Label label;
    label.Title = "label";
    label.CreatedByID = owner.ID;
    // The label must be stored and taken back first, because the link below needs its ID. Each
    // call makes a new label, so tasks linked here share none.
    label = Add(label);
    models::LabelTask link;
    link.TaskID = task;
    link.LabelID = label.ID;
    Add(link);
  }
  // The table name is quoted, but the condition is pasted in as written, so values belong in
  // params, one for each question mark.
  int64_t Rows(const std::string& table, const std::string& where, db::Params params) {
    auto n = db_.engine().QueryInts("SELECT COUNT(*) FROM " + db::QuoteName(table) + " WHERE " + where, params);
    EXPECT_EQ(n.err, nullptr);
    // A failed query gives -1, which cannot be mistaken for the 0 rows expected after a delete.
    return n.ok() ? n.value.front() : -1;
  }
  List Stored(int64_t id) {
    List l;
    l.ID = id;
    EXPECT_EQ(l.GetSimpleByID(db_.engine()), nullptr);
    return l;
  }

  models::User owner;
  // Contexts that are given its address collect their callbacks here. The tests count the entries
  // and do not run them.
  std::vector<std::function<void()>> after_commit;
};

TEST_F(ListTest, ReadOneGivesTheStoredListWithOwnerAndTasksOrNull) {
  OpContext ctx{db_.engine(), owner};
  List read;
  read.ID = matrix->list.ID;
  // ReadOne must replace this with the stored title, which shows that values sent by the caller do
  // not survive a read.
  read.Title = "not from the request";
  ASSERT_TRUE(read.CanRead(ctx).value);
  ASSERT_EQ(read.ReadOne(ctx), nullptr);
  auto json = db::ToJSON(read);
  EXPECT_EQ(json["title"], "matrix-list");
  EXPECT_TRUE(json["tasks"].is_null()) << json.dump();
  EXPECT_EQ(json["owner"]["id"], owner.ID);
  EXPECT_EQ(json["owner"]["email"], "");

  // The second task names the first as its parent, so the list shows one top-level entry with
  // "task b" under its subtasks. The same object is read again to show that its tasks are
  // refreshed.
  const ListTask a = AddTask(matrix->list.ID, "task a");
  AddTask(matrix->list.ID, "task b", a.ID);
  ASSERT_EQ(read.ReadOne(ctx), nullptr);
  json = db::ToJSON(read);
  ASSERT_EQ(json["tasks"].size(), 1u) << json.dump();
  EXPECT_EQ(json["tasks"][0]["text"], "task a");
  EXPECT_EQ(json["tasks"][0]["subtasks"][0]["text"], "task b");
}

TEST_F(ListTest, UpdateWritesOnlyTitleAndDescription) {
  OpContext ctx{db_.engine(), owner};
  List body;
  body.ID = matrix->list.ID;
  body.Title = "renamed";
  body.Description = "new words";
  // Owner and namespace are set to values that differ from the stored ones, so a write of the
  // whole row would show in the checks on the stored list.
  body.OwnerID = Named("stranger").user.ID;
  body.NamespaceID = matrix->space.ID + 1000;
  body.Owner.ID = Named("stranger").user.ID;
  ASSERT_TRUE(body.CanUpdate(ctx).value);
  EXPECT_EQ(body.Title, "renamed");  // the check leaves the request's values
  ASSERT_EQ(body.Update(ctx), nullptr);
  List stored = Stored(matrix->list.ID);
  EXPECT_EQ(stored.Title, "renamed");
  EXPECT_EQ(stored.Description, "new words");
  EXPECT_EQ(stored.OwnerID, owner.ID);
  EXPECT_EQ(stored.NamespaceID, matrix->space.ID);
  // The answer is the stored list read afresh.
  EXPECT_EQ(body.OwnerID, owner.ID);
  // The request put the stranger here, so the nested owner has to be replaced along with OwnerID.
  EXPECT_EQ(body.Owner.ID, owner.ID);
  EXPECT_EQ(body.NamespaceID, matrix->space.ID);

  List again;
  again.ID = matrix->list.ID;
  again.Title = "renamed twice";  // an empty description keeps the stored one
  ASSERT_EQ(again.Update(ctx), nullptr);
  EXPECT_EQ(Stored(matrix->list.ID).Description, "new words");

  // The list exists, so the missing title alone causes this error. An empty title is refused,
  // while an empty description just means no change.
  List empty;
  empty.ID = matrix->list.ID;
  EXPECT_TRUE(models::Is<models::ErrListTitleCannotBeEmpty>(empty.Update(ctx)));
  List missing;
  missing.ID = 999999;
  // A valid title keeps the title check from answering first, so the error really is about the
  // list.
  missing.Title = "nothing there";
  EXPECT_TRUE(models::Is<models::ErrListDoesNotExist>(missing.Update(ctx)));
}

TEST_F(ListTest, CreateChecksTheNamespaceAndCountsAfterCommit) {
  models::User nsowner = Named("namespace owner").user;
  OpContext ctx{db_.engine(), nsowner, &after_commit};
  List l;
  l.Title = "fresh list";
  l.NamespaceID = matrix->space.ID;
  l.ID = 77;  // never taken over
  // Names someone other than the caller. The new list must still belong to nsowner, the user in
  // the context.
  l.OwnerID = owner.ID;
  ASSERT_EQ(l.Create(ctx), nullptr);
  EXPECT_NE(l.ID, 77);
  EXPECT_EQ(Stored(l.ID).OwnerID, nsowner.ID);
  EXPECT_EQ(l.Owner.Username, nsowner.Username);
  EXPECT_EQ(after_commit.size(), 1u);

  // Create is called without CanCreate here, so these errors come from Create itself. Namespace
  // 987654 is reported as missing, whereas -1 is answered with a missing user.
  struct Case {
    const char* name;
    int64_t ns;
    std::string title;
    std::function<bool(const web::ErrorPtr&)> is;
  } cases[] = {
      {"empty title", matrix->space.ID, "", models::Is<models::ErrListTitleCannotBeEmpty>},
      {"missing namespace", 987654, "a list", models::Is<models::ErrNamespaceDoesNotExist>},
      {"pseudo namespace", -1, "a list", models::Is<models::ErrUserDoesNotExist>},
  };
  // A fresh list for each case keeps values of a failed create out of the next, while the shared
  // context lets the callback count be checked after the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List bad;
    bad.Title = c.title;
    bad.NamespaceID = c.ns;
    EXPECT_TRUE(c.is(bad.Create(ctx)));
  }
  // A namespace whose owner account is gone.
  models::Namespace orphan;
  orphan.Name = "orphan-space";
  // Inserted directly with an owner id that has no account. The namespace can be found, so the
  // error must be about the user.
  orphan.OwnerID = 55555;
  orphan = Add(orphan);
  List in_orphan;
  in_orphan.Title = "a list";
  in_orphan.NamespaceID = orphan.ID;
  EXPECT_TRUE(models::Is<models::ErrUserDoesNotExist>(in_orphan.Create(ctx)));
  EXPECT_EQ(after_commit.size(), 1u);  // no failed create counts

  // Namespace 0 is refused by the check with a 404 error.
  List zero;
  zero.Title = "a list";
  EXPECT_TRUE(models::Is<models::ErrNamespaceDoesNotExist>(zero.CanCreate(ctx).err));
}

TEST_F(ListTest, DeleteRemovesEverythingOfTheListInOneGo) {
  // A task with a subtask in the list to delete, and one task in a second list. Each gets an
  // assignee and a label, so both link tables hold rows that must go and rows that must stay.
  const ListTask a = AddTask(matrix->list.ID, "task a");
  const ListTask b = AddTask(matrix->list.ID, "task b", a.ID);
  const ListTask kept = AddTask(matrix->other_list.ID, "kept task");
  for (int64_t task : {a.ID, b.ID, kept.ID}) LinkUserAndLabel(task);
  // Gives the other list a user share of its own, so a delete that ignored the list id would be
  // caught in users_list.
  models::ListUser other_share;
  other_share.SubjectID = owner.ID;
  other_share.ObjectID = matrix->other_list.ID;
  Add(other_share);

  OpContext ctx{db_.engine(), owner, &after_commit};
  List l;
  l.ID = matrix->list.ID;
  ASSERT_TRUE(l.CanDelete(ctx).value);
  ASSERT_EQ(l.Delete(ctx), nullptr);
  EXPECT_EQ(after_commit.size(), 1u);

  // The subtask is included, so links of nested tasks must go as well as those of top-level ones.
  const db::Params gone{a.ID, b.ID};
  EXPECT_EQ(Rows("list", "`id` = ?", {matrix->list.ID}), 0);
  EXPECT_EQ(Rows("tasks", "`list_id` = ?", {matrix->list.ID}), 0);
  EXPECT_EQ(Rows("task_assignees", "`task_id` IN (?,?)", gone), 0);
  EXPECT_EQ(Rows("label_task", "`task_id` IN (?,?)", gone), 0);
  EXPECT_EQ(Rows("users_list", "`list_id` = ?", {matrix->list.ID}), 0);
  EXPECT_EQ(Rows("team_list", "`list_id` = ?", {matrix->list.ID}), 0);
  // Everything of the other list stays, and the namespace's shares too.
  EXPECT_EQ(Rows("list", "`id` = ?", {matrix->other_list.ID}), 1);
  EXPECT_EQ(Rows("tasks", "`id` = ?", {kept.ID}), 1);
  EXPECT_EQ(Rows("task_assignees", "`task_id` = ?", {kept.ID}), 1);
  EXPECT_EQ(Rows("label_task", "`task_id` = ?", {kept.ID}), 1);
  EXPECT_EQ(Rows("users_list", "`list_id` = ?", {matrix->other_list.ID}), 1);
  // Deleting a list must not touch shares of the namespace around it; the test needs some to
  // remain and does not depend on how many there are.
  EXPECT_GT(Rows("users_namespace", "`namespace_id` = ?", {matrix->space.ID}), 0);

  List again;
  again.ID = matrix->list.ID;
  // Delete finds out by itself that the list is gone, since no rights check runs before this
  // second call.
  EXPECT_TRUE(models::Is<models::ErrListDoesNotExist>(again.Delete(ctx)));
}

TEST_F(ListTest, ListingFiltersBySearchNamespaceAndPage) {
  // A list of the owner whose namespace row is gone is never listed.
  List lost;
  lost.Title = "lost-list";
  lost.OwnerID = owner.ID;
  lost.NamespaceID = 424242;
  lost = Add(lost);
  for (int i = 0; i < 4; ++i) {
    List l;
    l.Title = "page-list-" + std::to_string(i);
    l.OwnerID = owner.ID;
    l.NamespaceID = matrix->space.ID;
    Add(l);
  }
  // Lists as the owner and keeps just the titles, in the order the query gives them.
  auto titles = [&](std::string_view search, int64_t page) {
    auto rows = models::getRawListsForUser(db_.engine(), search, owner.ID, page);
    EXPECT_EQ(rows.err, nullptr);
    std::vector<std::string> out;
    for (const List& l : rows.value) out.push_back(l.Title);
    return out;
  };
  // Five are the four page lists and matrix-list; lost-list is left out although the owner
  // matches.
  EXPECT_EQ(titles("", 1).size(), 5u);
  EXPECT_EQ(titles("page-list", 1).size(), 4u);
  EXPECT_EQ(titles("matrix", 1), std::vector<std::string>{"matrix-list"});
  EXPECT_EQ(titles("lost", 1).size(), 0u);
  EXPECT_EQ(titles("page_list", 1).size(), 4u);  // "_" is a wildcard of LIKE
  // Five lists at two per page make pages of 2, 2 and 1, so page 3 holds one.
  config::Set("service.pagecount", "2");
  EXPECT_EQ(titles("", 1).size(), 2u);
  EXPECT_EQ(titles("", 3).size(), 1u);
  EXPECT_EQ(titles("", -1).size(), 5u);  // no limit
  // An unknown user is an error and not an empty listing, so the two cases can be told apart.
  EXPECT_TRUE(models::Is<models::ErrUserDoesNotExist>(models::getRawListsForUser(db_.engine(), "", 999999, 1).err));

  // No match is an absent result, not an empty one.
  OpContext ctx{db_.engine(), owner};
  List probe;
  // The same search through the model's own method. Success with nothing found leaves the optional
  // unset, so callers must test it before reading the rows.
  auto none = probe.ReadAll(ctx, "no such title", 1);
  ASSERT_EQ(none.err, nullptr);
  EXPECT_FALSE(none.value.has_value());
}

TEST_F(ListTest, TheListOfATask) {
  const ListTask t = AddTask(matrix->other_list.ID, "a task");
  auto found = models::GetListSimplByTaskID(db_.engine(), t.ID);
  ASSERT_EQ(found.err, nullptr);
  EXPECT_EQ(found.value.ID, matrix->other_list.ID);
  EXPECT_EQ(found.value.Title, "matrix-other");
  EXPECT_TRUE(models::Is<models::ErrListDoesNotExist>(models::GetListSimplByTaskID(db_.engine(), 999999).err));
  // The task exists but its list does not. This gives the same error as a task that does not
  // exist, so a caller cannot tell the two apart by type.
  const ListTask orphan = AddTask(313131, "task of no list");
  EXPECT_TRUE(models::Is<models::ErrListDoesNotExist>(models::GetListSimplByTaskID(db_.engine(), orphan.ID).err));
}

TEST_F(ListTest, NamespaceDeleteTakesItsListsTasksLinksAndShares) {
  // One task in each of the namespace's two lists, so a delete that handled just the first list
  // would leave rows behind.
  const ListTask a = AddTask(matrix->list.ID, "task a");
  const ListTask b = AddTask(matrix->other_list.ID, "task b");
  for (int64_t task : {a.ID, b.ID}) LinkUserAndLabel(task);
  // Something outside the namespace that must stay.
  models::Namespace elsewhere;
  elsewhere.Name = "elsewhere";
  // The outside namespace and list have the same owner as matrix-list, so a delete that went by
  // owner instead of by namespace would remove them too.
  elsewhere.OwnerID = owner.ID;
  elsewhere = Add(elsewhere);
  List outside;
  outside.Title = "outside";
  outside.OwnerID = owner.ID;
  outside.NamespaceID = elsewhere.ID;
  outside = Add(outside);
  models::ListUser outside_share;
  outside_share.SubjectID = Named("stranger").user.ID;
  outside_share.ObjectID = outside.ID;
  Add(outside_share);
  // Completes the outside chain of namespace, list, share and task; the last three are looked up
  // after the delete.
  const ListTask c = AddTask(outside.ID, "task c");

  models::User nsowner = Named("namespace owner").user;
  OpContext ctx{db_.engine(), nsowner, &after_commit};
  models::Namespace ns;
  ns.ID = matrix->space.ID;
  ASSERT_TRUE(ns.CanDelete(ctx).value);
  ASSERT_EQ(ns.Delete(ctx), nullptr);
  // One callback for the whole delete, although two lists go with the namespace.
  EXPECT_EQ(after_commit.size(), 1u);

  const db::Params lists{matrix->list.ID, matrix->other_list.ID};
  EXPECT_EQ(Rows("namespaces", "`id` = ?", {matrix->space.ID}), 0);
  EXPECT_EQ(Rows("list", "`id` IN (?,?)", lists), 0);
  EXPECT_EQ(Rows("tasks", "`id` IN (?,?)", {a.ID, b.ID}), 0);
  EXPECT_EQ(Rows("task_assignees", "`task_id` IN (?,?)", {a.ID, b.ID}), 0);
  EXPECT_EQ(Rows("label_task", "`task_id` IN (?,?)", {a.ID, b.ID}), 0);
  EXPECT_EQ(Rows("users_list", "`list_id` IN (?,?)", lists), 0);
  EXPECT_EQ(Rows("team_list", "`list_id` IN (?,?)", lists), 0);
  // Here the namespace's own shares must go as well, unlike after the delete of a single list,
  // where they stay.
  EXPECT_EQ(Rows("users_namespace", "`namespace_id` = ?", {matrix->space.ID}), 0);
  EXPECT_EQ(Rows("team_namespaces", "`namespace_id` = ?", {matrix->space.ID}), 0);
  EXPECT_EQ(Rows("list", "`id` = ?", {outside.ID}), 1);
  EXPECT_EQ(Rows("tasks", "`id` = ?", {c.ID}), 1);
  EXPECT_EQ(Rows("users_list", "`list_id` = ?", {outside.ID}), 1);
}

}  // namespace
}  // namespace tarvolo::testing
