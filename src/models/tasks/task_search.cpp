#include "models/tasks/task_search.h"

#include <chrono>
#include <string>

#include "models/access/access.h"
#include "models/accounts/user_get.h"
#include "models/engine.h"

namespace tarvolo::models {

namespace {

std::string OrderOf(SortBy sort) {
  switch (sort) {
    case SortTasksByDueDateAsc: return " ORDER BY `tasks`.`due_date_unix` ASC, `tasks`.`id`";
    case SortTasksByDueDateDesc: return " ORDER BY `tasks`.`due_date_unix` DESC, `tasks`.`id`";
    case SortTasksByPriorityAsc: return " ORDER BY `tasks`.`priority` ASC, `tasks`.`id`";
    case SortTasksByPriorityDesc: return " ORDER BY `tasks`.`priority` DESC, `tasks`.`id`";
    default: return "";
  }
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

SortBy SortByKeyword(std::string_view keyword) {
  if (keyword == "priority" || keyword == "prioritydesc") return SortTasksByPriorityDesc;
  if (keyword == "priorityasc") return SortTasksByPriorityAsc;
  if (keyword == "dueadate" || keyword == "dueadatedesc") return SortTasksByDueDateDesc;
  if (keyword == "duedateasc") return SortTasksByDueDateAsc;
  return SortTasksByUnsorted;
}

web::Result<std::vector<ListTask>> GetTasksByUser(db::Executor& db, std::string_view search, const User& user,
                                                  int64_t page, SortBy sort, int64_t start_unix, int64_t end_unix) {
  auto account = GetUserByID(db, user.ID);
  if (!account.ok()) return account.err;

  // The page of visible lists as a derived table: MySQL takes no LIMIT inside IN (...). A page of
  // lists is read first in any case; all of them must be made to come first (CROSS JOIN keeps that
  // order in SQLite, MySQL reads it as an inner join): SQLite flattened them into the join and
  // walked every top-level task of the database.
  const db::Cond visible = ListsVisibleTo(user.ID, Need::Read, "l");
  auto [limit, offset] = getLimitFromPageIndex(page);
  const std::string lists = "(SELECT l.`id` FROM `list` l INNER JOIN `namespaces` n ON n.`id` = l.`namespace_id`"
                            " WHERE " + visible.Sql() + " ORDER BY l.`id`" + db::LimitText(limit, offset) + ") vl";
  std::string sql = "SELECT " + db::ColumnList(ListTask::Desc(), "tasks") +
                    (limit > 0 ? " FROM `tasks` INNER JOIN " + lists : " FROM " + lists + " CROSS JOIN `tasks`") +
                    " ON `tasks`.`list_id` = vl.`id` WHERE `tasks`.`text` LIKE ?"
                    " AND (`tasks`.`parent_task_id` = 0 OR `tasks`.`parent_task_id` IS NULL)";
  db::Params params = visible.Args();
  params.emplace_back("%" + std::string(search) + "%");
  if (start_unix != 0 || end_unix != 0) {
    const int64_t now = NowUnix();
    const int64_t from = start_unix != 0 ? start_unix : now;
    const int64_t to = end_unix != 0 ? end_unix : now;
    sql += " AND (`tasks`.`due_date_unix` BETWEEN ? AND ? OR `tasks`.`start_date_unix` BETWEEN ? AND ?"
           " OR `tasks`.`end_date_unix` BETWEEN ? AND ?)";
    for (int i = 0; i < 3; ++i) params.insert(params.end(), {from, to});
  }
  // Unsorted and unpaged, the tasks came in the order of their identifiers; they still do.
  sql += sort == SortTasksByUnsorted && limit <= 0 ? std::string(" ORDER BY `tasks`.`id`") : OrderOf(sort);
  return db.FindSQL<ListTask>(sql, params);
}

web::Result<Records> ListTask::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  auto tasks = GetTasksByUser(ctx.db, search, ctx.caller, page, SortByKeyword(Sorting), StartDateSortUnix,
                              EndDateSortUnix);
  if (!tasks.ok()) return tasks.err;
  return RecordsOrNull(std::move(tasks.value));
}

}  // namespace tarvolo::models
