// Labels and their links from code, on the rights matrix: who sees which label, the status
// asymmetry of a missing label, and the set replacement of a task's labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "models/labels/label.h"
#include "models/labels/label_query.h"
#include "models/tasks/task.h"
#include "collab_fixture.h"

namespace tarvolo::testing {
namespace {

using models::Label;
using models::LabelTask;
using models::LabelTaskBulk;
using models::OpContext;

// Tasks and most links are inserted straight through the engine, while labels and the operations
// under test run as a person of the matrix through As.
class Labels : public CollabDB {
 protected:
  void SetUp() override {
    CollabDB::SetUp();
    // Set for each test, so that the value does not depend on which test ran before; the bulk test
    // lowers it to 2.
    config::Set("service.pagecount", "50");
    top = AddTask(m_.list.ID, "top task");
    second = AddTask(m_.list.ID, "second task");
    // Needs the id that the insert gave to top, so it has to follow it.
    sub = AddTask(m_.list.ID, "sub task", top.ID);
    elsewhere = AddTask(m_.other.ID, "elsewhere");
  }

  models::ListTask AddTask(int64_t list, const std::string& text, int64_t parent = 0) {
    models::ListTask t;
    t.Text = text;
    t.ListID = list;
    t.CreatedByID = m_.list.OwnerID;
    t.ParentTaskID = parent;
    EXPECT_EQ(db_.engine().Insert(t), nullptr);
    return t;
  }
  // Goes through Create as the given person, who thereby becomes the label's creator. The id is
  // filled in on the returned object.
  Label AddLabel(const std::string& who, const std::string& title) {
    Label l;
    l.Title = title;
    EXPECT_EQ(As(who, [&](OpContext& c) { return l.Create(c); }), nullptr);
    return l;
  }
  // Inserts past LabelTask's own checks, so a test can store links its person could not make,
  // including the same link twice.
  void Link(int64_t task, int64_t label) {
    LabelTask lt;
    lt.TaskID = task;
    lt.LabelID = label;
    EXPECT_EQ(db_.engine().Insert(lt), nullptr);
  }
  // The listing as (label id, task id) pairs; {} for null.
  std::vector<std::pair<int64_t, int64_t>> Listed(const std::string& who, const std::string& search = "",
                                                  int64_t page = 1) {
    Label probe;
    auto rows = As(who, [&](OpContext& c) { return probe.ReadAll(c, search, page); });
    EXPECT_TRUE(rows.ok());
    std::vector<std::pair<int64_t, int64_t>> out;
    // An error and a null listing both come back as an empty vector; only the error also fails the
    // test.
    if (!rows.ok() || !rows.value) return out;
    for (const auto& r : *rows.value) {
      // The rows arrive as pointers to a base type. The cast is unchecked and relies on Label's
      // ReadAll returning only labelWithTaskID rows.
      const auto& row = static_cast<const models::labelWithTaskID&>(*r);
      out.emplace_back(row.ID, row.TaskID);
    }
    return out;
  }
  // Only the id is set, so the check has to find out the rest from the database. The result is 1,
  // 0 or an error code.
  int CanRead(const std::string& who, int64_t label) {
    Label l;
    l.ID = label;
    return As(who, [&](OpContext& c) { return CheckOf(l.CanRead(c)); });
  }
  // Reads the table directly, without the paging of a listing. Expected values have to be in
  // ascending label order.
  std::vector<int64_t> LinksOf(int64_t task) {
    auto ids = db_.engine().QueryInts("SELECT `label_id` FROM `label_task` WHERE `task_id` = ? ORDER BY `label_id`", {task});
    return ids.value;
  }
  // Follows the order of a request, the rights check and then the creation, and returns 0, 403 for
  // a plain no, or the error's code.
  int Bulk(const std::string& who, int64_t task, const std::vector<int64_t>& labels) {
    LabelTaskBulk b;
    b.TaskID = task;
    // Labels is optional, so it is made present even for an empty list, which then asks for all
    // links to be removed.
    b.Labels.emplace();
    for (int64_t id : labels) {
      auto l = std::make_shared<Label>();
      l->ID = id;
      b.Labels->push_back(l);
    }
    return As(who, [&](OpContext& c) {
      auto can = b.CanCreate(c);
      // CheckOf gives 0 for a successful check that says no, which becomes 403. A failed check
      // keeps its own code, for example that of a missing task.
      if (!can.ok() || !can.value) return CheckOf(can) == 0 ? 403 : CheckOf(can);
      return CodeOf(b.Create(c));
    });
  }

  models::ListTask top, second, sub, elsewhere;
};

TEST_F(Labels, WhoSeesWhichLabel) {
  const Label lonely = AddLabel("owner", "lonely");
  const Label twice = AddLabel("owner", "twice");
  const Label shared = AddLabel("stranger", "on a shared task");
  const Label hidden = AddLabel("stranger", "on a subtask only");
  const Label gone = AddLabel("stranger", "deleted later");
  Link(top.ID, twice.ID);
  Link(second.ID, twice.ID);
  Link(second.ID, twice.ID);  // an equal link shows once
  Link(top.ID, shared.ID);
  Link(sub.ID, hidden.ID);
  Link(top.ID, gone.ID);

  using P = std::vector<std::pair<int64_t, int64_t>>;
  // The owner sees own labels even without a link, shown with task id 0, and others' labels on
  // tasks of the list. The label that hangs only on the subtask is left out.
  EXPECT_EQ(Listed("owner"), (P{{lonely.ID, 0}, {twice.ID, top.ID}, {twice.ID, second.ID}, {shared.ID, top.ID},
                                {gone.ID, top.ID}}));
  // A reader through a share of the list sees the labels on its top-level tasks only.
  EXPECT_EQ(Listed("ul0"), (P{{twice.ID, top.ID}, {twice.ID, second.ID}, {shared.ID, top.ID}, {gone.ID, top.ID}}));
  // The creator sees the label on the subtask as well, without any right to the list.
  EXPECT_EQ(Listed("stranger"), (P{{shared.ID, top.ID}, {hidden.ID, sub.ID}, {gone.ID, top.ID}}));
  EXPECT_TRUE(Listed("nsowner").empty());  // owning the namespace is no right on another's list
  // The search matches inside a title: "wic" finds "twice", with one row for each linked task.
  EXPECT_EQ(Listed("owner", "wic"), (P{{twice.ID, top.ID}, {twice.ID, second.ID}}));

  // want is 1 or 0 as CheckOf returns it. A missing label is a plain no when reading, whereas
  // changing or deleting it, in the next test, gives an error code.
  struct Case {
    const char* who;
    int64_t label;
    int want;
  } cases[] = {
      {"owner", lonely.ID, 1}, {"ul0", lonely.ID, 0}, {"ul0", shared.ID, 1},   {"tn0m", shared.ID, 1},
      {"ul0", hidden.ID, 0},   {"odd", shared.ID, 0}, {"stranger", twice.ID, 0}, {"owner", 999999, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CanRead(c.who, c.label), c.want) << c.who << " " << c.label;

  Label del;
  del.ID = gone.ID;
  ASSERT_EQ(As("stranger", [&](OpContext& c) { return CheckOf(del.CanDelete(c)); }), 1);
  ASSERT_EQ(As("stranger", [&](OpContext& c) { return del.Delete(c); }), nullptr);
  EXPECT_EQ(CanRead("owner", gone.ID), 0);
  // The five rows from before without the deleted label: lonely once, twice on two tasks, and
  // shared once.
  EXPECT_EQ(Listed("owner").size(), 4u);
}

TEST_F(Labels, OnlyTheCreatorChangesALabelAndAMissingOneIsNotFound) {
  const Label l = AddLabel("owner", "groceries");
  Link(top.ID, l.ID);
  // Builds a new label with just the id, so nothing from an earlier check can influence the next.
  // del selects CanDelete over CanUpdate.
  auto check = [&](const char* who, int64_t id, bool del) {
    Label x;
    x.ID = id;
    return As(who, [&](OpContext& c) { return CheckOf(del ? x.CanDelete(c) : x.CanUpdate(c)); });
  };
  EXPECT_EQ(check("owner", l.ID, false), 1);
  EXPECT_EQ(check("ul2", l.ID, false), 0);  // may read it, may not change it
  EXPECT_EQ(check("ul2", l.ID, true), 0);
  EXPECT_EQ(check("owner", 999999, false), models::ErrCodeLabelDoesNotExist);
  EXPECT_EQ(check("owner", 999999, true), models::ErrCodeLabelDoesNotExist);
  Label missing;
  missing.ID = 999999;
  EXPECT_EQ(As("owner", [&](OpContext& c) { return CodeOf(missing.ReadOne(c)); }), models::ErrCodeLabelDoesNotExist);

  Label up;
  up.ID = l.ID;
  up.HexColor = "ff0000";  // title and description empty: kept
  ASSERT_EQ(As("owner", [&](OpContext& c) { return up.Update(c); }), nullptr);
  // Update leaves the object as it is stored, so the kept title appears although it was not sent.
  EXPECT_EQ(up.Title, "groceries");
  EXPECT_EQ(up.HexColor, "ff0000");
  ASSERT_TRUE(up.CreatedBy);
  EXPECT_EQ(up.CreatedBy->ID, m_.Get("owner").user.ID);
  // The creator is loaded along with the label, but the email address must not go out with it.
  EXPECT_EQ(up.CreatedBy->Email, "");
}

TEST_F(Labels, LinksNeedWriteOnTheTaskAndTheLabelOnce) {
  const Label mine = AddLabel("ul1", "mine");
  // Uses the same two steps and the same mapping to 403 as Bulk, for a single link. The calls
  // below build on each other, so their order matters.
  auto attach = [&](const char* who, int64_t task, int64_t label) {
    LabelTask lt;
    lt.TaskID = task;
    lt.LabelID = label;
    return As(who, [&](OpContext& c) {
      auto can = lt.CanCreate(c);
      if (!can.ok() || !can.value) return CheckOf(can) == 0 ? 403 : CheckOf(can);
      return CodeOf(lt.Create(c));
    });
  };
  EXPECT_EQ(attach("ul1", top.ID, mine.ID), 0);
  EXPECT_EQ(attach("ul1", top.ID, mine.ID), models::ErrCodeLabelIsAlreadyOnTask);
  EXPECT_EQ(attach("ul0", second.ID, mine.ID), 403);  // reads the list only
  EXPECT_EQ(attach("ul2", second.ID, mine.ID), 0);    // sees the label on a top-level task now
  EXPECT_EQ(attach("ul1", elsewhere.ID, mine.ID), 403);
  // A missing task or label is reported with its own code and not as a 403.
  EXPECT_EQ(attach("ul1", 999999, mine.ID), models::ErrCodeListTaskDoesNotExist);
  EXPECT_EQ(attach("ul1", top.ID, 999999), models::ErrCodeLabelDoesNotExist);

  LabelTask probe;
  probe.TaskID = top.ID;
  auto listed = As("ul0", [&](OpContext& c) { return probe.ReadAll(c, "", 1); });
  ASSERT_TRUE(listed.ok() && listed.value);
  // Only the first attach stored a link on this task; the repeated one and the one with a missing
  // label left nothing behind.
  EXPECT_EQ(listed.value->size(), 1u);
  probe.TaskID = elsewhere.ID;
  EXPECT_EQ(CodeOf(As("ul0", [&](OpContext& c) { return probe.ReadAll(c, "", 1); }).err),
            models::ErrCodeNoRightToSeeTask);
  probe.TaskID = second.ID;
  probe.LabelID = mine.ID;
  EXPECT_EQ(As("ul0", [&](OpContext& c) { return CheckOf(probe.CanDelete(c)); }), 0);
  EXPECT_EQ(As("ul1", [&](OpContext& c) { return CheckOf(probe.CanDelete(c)); }), 1);
  probe.TaskID = top.ID;
  probe.LabelID = 999999;
  // Deleting a link that does not exist is a plain no, even for a person with write access, and
  // not a "does not exist" error.
  EXPECT_EQ(As("ul1", [&](OpContext& c) { return CheckOf(probe.CanDelete(c)); }), 0);
}

TEST_F(Labels, BulkReplacesEveryLinkOrNone) {
  config::Set("service.pagecount", "2");  // the task carries more labels than a page
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(AddLabel("owner", "label " + std::to_string(i)).ID);
  for (int64_t id : ids) Link(top.ID, id);
  const int64_t foreign = AddLabel("stranger", "not visible to owner").ID;

  // Of five links the first and last stay and three go, although a page holds two, so the
  // replacement has to look at all of them. Naming a label twice does no harm.
  EXPECT_EQ(Bulk("owner", top.ID, {ids[4], ids[0], ids[4]}), 0);
  EXPECT_EQ(LinksOf(top.ID), (std::vector<int64_t>{ids[0], ids[4]}));

  const Label extra = AddLabel("owner", "extra");
  EXPECT_EQ(Bulk("owner", top.ID, {ids[0], extra.ID, extra.ID}), 0);  // named twice, linked once
  // One call keeps ids[0], removes ids[4] and adds extra. extra was created last and so sorts
  // after it.
  EXPECT_EQ(LinksOf(top.ID), (std::vector<int64_t>{ids[0], extra.ID}));

  // A refused label leaves the links as they were.
  EXPECT_EQ(Bulk("owner", top.ID, {ids[1], foreign}), models::ErrCodeUserHasNoAccessToLabel);
  EXPECT_EQ(Bulk("owner", top.ID, {ids[2], 999999}), models::ErrCodeLabelDoesNotExist);
  // ids[1] and ids[2] were acceptable by themselves, yet neither was linked and neither existing
  // link was removed, so a refusal undoes or prevents the whole change.
  EXPECT_EQ(LinksOf(top.ID), (std::vector<int64_t>{ids[0], extra.ID}));

  // An empty list is still a write: the reader is refused, a missing task has its own code, and
  // the write holder below clears the task.
  EXPECT_EQ(Bulk("ul0", top.ID, {}), 403);
  EXPECT_EQ(Bulk("owner", 999999, {}), models::ErrCodeListTaskDoesNotExist);
  EXPECT_EQ(Bulk("ul1", top.ID, {}), 0);
  EXPECT_TRUE(LinksOf(top.ID).empty());
}

}  // namespace
}  // namespace tarvolo::testing
