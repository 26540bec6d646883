/*
 * Loads tasks in separate statements for the rows, assignees, labels and creators, and joins the
 * results in memory. Assignee and label rows carry a task id, which is looked up in an index from
 * id to task pointer, and are then appended to that task's list. For a whole list the completed
 * tasks are finally nested into a tree; a single task takes the same attaching step with an index
 * of one entry. The index holds raw pointers, so the tasks must stay at their addresses until the
 * last attach is done.
 */
#include "models/tasks/task_read.h"

#include <memory>
#include <unordered_map>

#include "models/error.h"
#include "models/labels/label_query.h"
#include "models/tasks/task_tree.h"

namespace tarvolo::models {

const db::Descriptor& ListTaskAssigneeWithUser::Desc() {
  // The task id stands in front of the user's columns, the same order in which the SELECT of
  // AppendAssignees names them.
  static const db::Descriptor d = db::ExtendFront<ListTaskAssigneeWithUser>(
      User::Desc(), "ListTaskAssigneeWithUser", "",
      {db::F("TaskID", &ListTaskAssigneeWithUser::TaskID).Json("TaskID")});
  return d;
}

namespace {

constexpr size_t kIDChunk = 500;

using Assignees = std::vector<ListTaskAssigneeWithUser>;
using TaskIndex = std::unordered_map<int64_t, ListTask*>;

// `links` is a condition on `task_assignees`.`task_id`.
web::ErrorPtr AppendAssignees(db::Executor& on, const db::Cond& links, Assignees& out) {
  // A condition known to match nothing costs no statement and leaves `out` as it was.
  if (links.IsNever()) return nullptr;
  const std::string sql = "SELECT `task_assignees`.`task_id`," + db::ColumnList(User::Desc(), "users") +
                          " FROM `task_assignees` INNER JOIN `users` ON `task_assignees`.`user_id` = `users`.`id`"
                          " WHERE " + links.Sql() + " ORDER BY `task_assignees`.`id`";
  // Each row is read into a new element at the end of `out`, so repeated calls accumulate.
  return on.FindSQLInto(ListTaskAssigneeWithUser::Desc(), sql, links.Args(), true,
                        [&]() -> db::Record& { return out.emplace_back(); });
}

// Appends each row, as the record it extends, to the list of the task it names; rows naming a
// task outside `tasks` (one added between two statements) are left out.
template <class Elem, class Row>
void Attach(const std::vector<Row>& rows, const TaskIndex& tasks, db::RefList<Elem> ListTask::*list) {
  for (const Row& row : rows) {
    auto it = tasks.find(row.TaskID);
    if (it == tasks.end()) continue;
    auto& to = it->second->*list;
    // The list is created with its first row, so a task without rows keeps its list unset.
    if (!to) to.emplace();
    // Copies only the Elem part and drops the task id, so the shared element does not depend on
    // `rows`, which is freed later.
    to->push_back(std::make_shared<Elem>(static_cast<const Elem&>(row)));
  }
}

// Every label link of the tasks the options name: internal loads are never paged.
web::Result<std::vector<labelWithTaskID>> AllLabels(db::Executor& on, LabelByTaskIDsOptions opts) {
  opts.Page = -1;
  return getLabelsByTaskIDs(on, opts);
}

}  // namespace

web::Result<Assignees> getRawTaskAssigneesForTasks(db::Executor& on, const std::vector<int64_t>& taskIDs) {
  Assignees out;
  for (size_t at = 0; at < taskIDs.size(); at += kIDChunk) {
    // The last chunk is cut at the end of the ids: 1,200 ids give chunks of 500, 500 and 200. An
    // id listed once has its links in one chunk, so its assignees stay in link order.
    std::vector<int64_t> chunk(taskIDs.begin() + at, taskIDs.begin() + std::min(taskIDs.size(), at + kIDChunk));
    if (auto err = AppendAssignees(on, db::Cond::In("task_assignees.task_id", chunk), out)) return err;
  }
  return out;
}

web::Result<db::RefList<ListTask>> GetTasksByListID(db::Executor& on, int64_t listID) {
  db::Query q;
  q.where = db::Cond::Eq("list_id", listID);
  auto read = on.Find<ListTask>(q);
  if (!read.ok()) return read.err;
  if (read.value.empty()) return db::RefList<ListTask>();

  std::vector<std::shared_ptr<ListTask>> tasks;
  tasks.reserve(read.value.size());
  TaskIndex index;
  index.reserve(read.value.size());
  for (auto& t : read.value) {
    // Each task moves to its own heap object before its address is taken; the pointers in `index`
    // survive any growth or move of the vector.
    tasks.push_back(std::make_shared<ListTask>(std::move(t)));
    index.emplace(tasks.back()->ID, tasks.back().get());
  }
  read.value.clear();

  // The other reads select the list's tasks by a subquery, so that their statements do not grow
  // with the number of tasks.
  const std::string of_list = "SELECT `id` FROM `tasks` WHERE `list_id` = ?";
  Assignees assignees;
  if (auto err = AppendAssignees(on, db::Cond::Raw("`task_assignees`.`task_id` IN (" + of_list + ")", {listID}),
                                 assignees)) {
    return err;
  }
  Attach(assignees, index, &ListTask::Assignees);

  LabelByTaskIDsOptions label_opts;
  label_opts.TaskIDsQuery = db::Cond::Raw(of_list, {listID});
  auto labels = AllLabels(on, label_opts);
  if (!labels.ok()) return labels.err;
  Attach(labels.value, index, &ListTask::Labels);

  auto creators = on.FindSQL<User>("SELECT " + db::ColumnList(User::Desc(), "users") +
                                       " FROM `users` WHERE `users`.`id` IN (SELECT `created_by_id` FROM `tasks`"
                                       " WHERE `list_id` = ?)",
                                   {listID});
  if (!creators.ok()) return creators.err;
  std::unordered_map<int64_t, const User*> creator_of;
  // The map points into `creators.value`, which must stay unchanged until the loop below has
  // copied the users out.
  for (const User& u : creators.value) creator_of.emplace(u.ID, &u);
  for (auto& t : tasks) {
    if (auto it = creator_of.find(t->CreatedByID); it != creator_of.end()) t->CreatedBy = *it->second;
  }

  return db::RefList<ListTask>(ArrangeSubtasks(std::move(tasks)));
}

web::Result<ListTask> getTaskByIDSimple(db::Executor& on, int64_t id) {
  if (id < 1) return MakeErr<ErrListTaskDoesNotExist>(id);
  ListTask t;
  auto found = on.GetByID(t, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrListTaskDoesNotExist>(id);
  return t;
}

web::Result<ListTask> GetListTaskByID(db::Executor& on, int64_t id) {
  auto task = getTaskByIDSimple(on, id);
  if (!task.ok()) return task;
  ListTask& t = task.value;

  // Any creator id below 1 is reported as user 0, without reading the users: a stored -3 also
  // gives 0.
  if (t.CreatedByID < 1) return MakeErr<ErrUserDoesNotExist>(int64_t{0});
  auto found = on.GetByID(t.CreatedBy, t.CreatedByID);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrUserDoesNotExist>(t.CreatedByID);

  auto assignees = getRawTaskAssigneesForTasks(on, {t.ID});
  if (!assignees.ok()) return assignees.err;
  const TaskIndex index{{t.ID, &t}};
  Attach(assignees.value, index, &ListTask::Assignees);

  LabelByTaskIDsOptions label_opts;
  label_opts.TaskIDs = {t.ID};
  auto labels = AllLabels(on, label_opts);
  // Setting only the error keeps the value; returning `labels.err` here would build a result
  // without the task.
  if (!labels.ok()) task.err = labels.err;
  else Attach(labels.value, index, &ListTask::Labels);
  return task;
}

}  // namespace tarvolo::models
