/*
 * Reduces task rights to list rights: one function finds a task's list, the others build SQL for
 * the top-level tasks a user can read. TopTasksVisibleTo wraps the select of TopTaskIDsVisibleTo,
 * which wraps ListsVisibleTo, and each passes on the inner arguments so that placeholders and
 * values stay in step.
 */
#include "models/access/tasks.h"

#include <string>

#include "models/access/access.h"
#include "models/error.h"

namespace tarvolo::models {

web::Result<int64_t> ListOfTask(db::Executor& db, int64_t task_id) {
  if (task_id < 1) return MakeErr<ErrListTaskDoesNotExist>(task_id);
  auto rows = db.QueryInts("SELECT `list_id` FROM `tasks` WHERE `id` = ?", {task_id});
  if (!rows.ok()) return rows.err;
  if (rows.value.empty()) return MakeErr<ErrListTaskDoesNotExist>(task_id);
  return rows.value.front();
}

db::Cond TopTaskIDsVisibleTo(int64_t user_id) {
  // The alias must be the one the SELECT below gives to the list table, since the condition names
  // its columns through it.
  const db::Cond lists = ListsVisibleTo(user_id, Need::Read, "vl");
  // The visible lists drive (CROSS JOIN keeps that order in SQLite), never every top-level task.
  return db::Cond::Raw("SELECT vt.`id` FROM `list` vl CROSS JOIN `tasks` vt ON vt.`list_id` = vl.`id`"
                       " WHERE (vt.`parent_task_id` IS NULL OR vt.`parent_task_id` = 0) AND (" + lists.Sql() + ")",
                       lists.Args())
      .Uncached();
}

db::Cond TopTasksVisibleTo(int64_t user_id, std::string_view column) {
  const db::Cond tasks = TopTaskIDsVisibleTo(user_id);
  return db::Cond::Raw(db::QuoteName(column) + " IN (" + tasks.Sql() + ")", tasks.Args()).Uncached();
}

}  // namespace tarvolo::models
