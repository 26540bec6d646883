// Who is assigned to a task: the replacement step, the single link and the listing.
#include "models/tasks/assignees.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "models/access/access.h"
#include "models/accounts/user_get.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/tasks/task_read.h"
#include "models/tasks/task_internal.h"

namespace tarvolo::models {

namespace {

std::vector<int64_t> UserIDs(const db::RefList<User>& users) {
  std::vector<int64_t> ids;
  if (!users) return ids;
  for (const auto& u : *users) {
    if (u) ids.push_back(u->ID);
  }
  return ids;
}

}  // namespace

web::Result<int64_t> AssigneeListOfTask(db::Executor& db, int64_t task_id) {
  auto task = getTaskByIDSimple(db, task_id);
  if (!task.ok()) {
    if (Is<ErrListTaskDoesNotExist>(task.err)) return MakeErr<ErrListDoesNotExist>(int64_t{0});
    return task.err;
  }
  auto exists = ListExists(db, task.value.ListID);
  if (!exists.ok()) return exists.err;
  if (!exists.value) return MakeErr<ErrListDoesNotExist>(task.value.ListID);
  return task.value.ListID;
}

web::Result<bool> canWriteTaskList(OpContext& ctx, int64_t task_id) {
  auto list = AssigneeListOfTask(ctx.db, task_id);
  if (!list.ok()) return list.err;
  return CanWriteList(ctx, list.value);
}

namespace {

// The account exists and may read the list; what `checks` already holds is not asked again.
web::ErrorPtr CheckAssignable(db::Executor& db, int64_t list_id, int64_t user_id, AssigneeChecks* checks) {
  if (checks && checks->list_id == list_id && checks->readers.count(user_id)) return nullptr;
  auto user = GetUserByID(db, user_id);
  if (!user.ok()) return user.err;
  auto can_read = HoldsOnList(db, user_id, list_id, Need::Read);
  if (!can_read.ok()) return can_read.err;
  if (!can_read.value) return MakeErr<ErrUserDoesNotHaveAccessToList>(list_id, user_id);
  if (checks && checks->list_id == list_id) checks->readers.insert(user_id);
  return nullptr;
}

web::ErrorPtr InsertLink(db::Executor& db, int64_t task_id, int64_t user_id, ListTaskAssginee& row) {
  row = ListTaskAssginee{};
  row.TaskID = task_id;
  row.UserID = user_id;
  return db.Insert(row);
}

// The stored link of the pair. On MySQL a locking read: it sees a link committed after this
// transaction's snapshot was taken, where a plain read would not.
web::Result<ListTaskAssginee> StoredLink(db::Executor& db, int64_t task_id, int64_t user_id) {
  const std::string lock = db.Type() == db::DBType::MySQL ? " LOCK IN SHARE MODE" : "";
  auto found = db.FindSQL<ListTaskAssginee>("SELECT " + db::ColumnList(ListTaskAssginee::Desc(), "task_assignees") +
                                                " FROM `task_assignees` WHERE `task_id` = ? AND `user_id` = ?" + lock,
                                            {task_id, user_id});
  if (!found.ok()) return found.err;
  if (found.value.empty()) return web::MakeError("the link of task " + std::to_string(task_id) + " and user " +
                                                 std::to_string(user_id) + " is gone");
  return std::move(found.value.front());
}

}  // namespace

web::ErrorPtr addNewAssigneeByID(db::Executor& db, int64_t task_id, int64_t list_id, int64_t user_id,
                                 ListTaskAssginee* link) {
  if (auto err = CheckAssignable(db, list_id, user_id, nullptr)) return err;
  // The task's few links, not the user's many (SQLite picks the user's index for the pair).
  db::Query of_task;
  of_task.where = db::Cond::Eq("task_id", task_id);
  of_task.order_by = "`id`";
  auto links = db.Find<ListTaskAssginee>(of_task);
  if (!links.ok()) return links.err;
  auto same = std::find_if(links.value.begin(), links.value.end(),
                           [&](const ListTaskAssginee& l) { return l.UserID == user_id; });
  ListTaskAssginee row;
  if (same != links.value.end()) {
    row = std::move(*same);
  } else if (auto err = InsertLink(db, task_id, user_id, row)) {
    // Another request stored the same link since the read above: answered like that read.
    if (db::FaultOf(err) != db::Fault::DuplicateKey) return err;
    auto stored = StoredLink(db, task_id, user_id);
    if (!stored.ok()) return stored.err;
    row = std::move(stored.value);
  }
  if (link) {
    link->ID = row.ID;
    link->TaskID = row.TaskID;
    link->UserID = row.UserID;
    link->Created = row.Created;
  }
  return nullptr;
}

web::ErrorPtr updateTaskAssignees(db::Executor& db, int64_t task_id, int64_t list_id,
                                  const db::RefList<User>& current, const db::RefList<User>& wanted,
                                  AssigneeChecks* checks) {
  // Without a current set (a new task, the bulk update) the wanted users are only added.
  const bool replace = current.has_value();
  // Nothing to add and nothing to replace (the bulk update without assignees): nothing to read.
  if (!replace && UserIDs(wanted).empty()) return nullptr;
  // Two replacements of one task's set at once each acted on the set they had read and left a mix
  // (or nothing) on MySQL: locking the task's row makes them take turns, and a locking read sees
  // the set the one before left.
  const std::string lock(db.ForUpdate());
  if (auto locked = db.QueryInts("SELECT `id` FROM `tasks` WHERE `id` = ?" + lock, {task_id}); !locked.ok())
    return locked.err;
  auto stored = db.QueryInts("SELECT `user_id` FROM `task_assignees` WHERE `task_id` = ?" + lock, {task_id});
  if (!stored.ok()) return stored.err;
  const std::vector<int64_t> have = std::move(stored.value);
  const std::vector<int64_t> want = UserIDs(wanted);
  if (want.empty()) {
    if (have.empty() || !replace) return nullptr;
    auto gone = db.Delete(ListTaskAssginee::Desc(), db::Cond::Eq("task_id", task_id));
    return gone.ok() ? nullptr : gone.err;
  }
  const std::set<int64_t> have_set(have.begin(), have.end()), want_set(want.begin(), want.end());
  std::vector<int64_t> leaving;
  for (int64_t id : have_set) {
    if (replace && !want_set.count(id)) leaving.push_back(id);
  }
  if (!leaving.empty()) {
    auto gone = db.Delete(ListTaskAssginee::Desc(),
                          db::Cond::Eq("task_id", task_id) && db::Cond::In("user_id", leaving));
    if (!gone.ok()) return gone.err;
  }
  if (checks && checks->list_id != list_id) *checks = AssigneeChecks{list_id};
  if (!checks || !checks->list_exists) {
    if (auto exists = ListExists(db, list_id); !exists.ok() || !exists.value) {
      return exists.ok() ? MakeErr<ErrListDoesNotExist>(list_id) : exists.err;
    }
    if (checks) checks->list_exists = true;
  }
  // The locking read above is what is stored now: a user missing from it is added at once. A plain
  // read of the link (MySQL answers it from the transaction's older snapshot) could still show one
  // that a replacement before this one had removed, and the user was then left out.
  std::set<int64_t> added;
  for (int64_t id : want) {
    if (have_set.count(id) || !added.insert(id).second) continue;
    if (auto err = CheckAssignable(db, list_id, id, checks)) return err;
    ListTaskAssginee row;
    // A single add of the same user since the locking read: the user is assigned as wanted.
    if (auto err = InsertLink(db, task_id, id, row); err && db::FaultOf(err) != db::Fault::DuplicateKey) return err;
  }
  return nullptr;
}

// --- one link --------------------------------------------------------------------------------

web::ErrorPtr ListTaskAssginee::Create(OpContext& ctx) {
  auto list = AssigneeListOfTask(ctx.db, TaskID);
  if (!list.ok()) return list.err;
  return addNewAssigneeByID(ctx.db, TaskID, list.value, UserID, this);
}

web::ErrorPtr ListTaskAssginee::Delete(OpContext& ctx) {
  if (UserID < 1) return MakeErr<ErrUserDoesNotExist>(UserID);
  auto gone = ctx.db.Delete(Desc(), db::Cond::Eq("task_id", TaskID) && db::Cond::Eq("user_id", UserID));
  return gone.ok() ? nullptr : gone.err;
}

web::Result<Records> ListTaskAssginee::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  auto caller = GetUserByID(ctx.db, ctx.caller.ID);
  if (!caller.ok()) return caller.err;
  ListTask task;
  task.ID = TaskID;
  auto can_read = task.CanRead(ctx);
  if (!can_read.ok()) return can_read.err;
  if (!can_read.value) return MakeErr<ErrNoRightToSeeTask>(TaskID, ctx.caller.ID);
  auto [limit, offset] = getLimitFromPageIndex(page);
  const std::string sql = "SELECT " + db::ColumnList(User::Desc(), "users") +
                          " FROM `task_assignees` INNER JOIN `users` ON `task_assignees`.`user_id` = `users`.`id`"
                          " WHERE `task_assignees`.`task_id` = ? AND `users`.`username` LIKE ?"
                          " ORDER BY `task_assignees`.`id`" + db::LimitText(limit, offset);
  auto users = ctx.db.FindSQL<User>(sql, {TaskID, "%" + std::string(search) + "%"});
  if (!users.ok()) return users.err;
  return RecordsOrNull(std::move(users.value));
}

web::Result<bool> ListTaskAssginee::CanCreate(OpContext& ctx) { return canWriteTaskList(ctx, TaskID); }
web::Result<bool> ListTaskAssginee::CanDelete(OpContext& ctx) { return canWriteTaskList(ctx, TaskID); }

// --- the whole set ---------------------------------------------------------------------------

const db::Descriptor& BulkAssignees::Desc() {
  using db::F;
  using T = BulkAssignees;
  static const db::Descriptor d = db::MakeDescriptor<T>("BulkAssignees", "", {
      F("Assignees", &T::Assignees).Json("assignees"),
      F("TaskID", &T::TaskID).NoColumn().Param("listtask"),
  });
  return d;
}

web::ErrorPtr BulkAssignees::Create(OpContext& ctx) {
  auto task = GetListTaskByID(ctx.db, TaskID);
  if (!task.ok()) return task.err;
  return updateTaskAssignees(ctx.db, TaskID, task.value.ListID, task.value.Assignees, Assignees);
}

web::Result<bool> BulkAssignees::CanCreate(OpContext& ctx) { return canWriteTaskList(ctx, TaskID); }

}  // namespace tarvolo::models
