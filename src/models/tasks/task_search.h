// The caller's tasks across every list the caller can see (GET "/tasks/all", the calendar feed,
// the label visibility rule).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "models/user.h"
#include "models/tasks/task.h"
#include "web/web.h"

namespace tarvolo::models {

// The order of GetTasksByUser; any other value gives the database's order.
enum SortBy : int64_t {
  SortTasksByUnsorted = -1,
  SortTasksByDueDateAsc = 1,
  SortTasksByDueDateDesc = 2,
  SortTasksByPriorityAsc = 3,
  SortTasksByPriorityDesc = 4,
};

// The keyword of the "sort" query parameter, compared whole and case-sensitively ("dueadate" is
// spelled with the a).
SortBy SortByKeyword(std::string_view keyword);

// The top-level tasks of the lists `user` can see, text LIKE %search%, in `sort` order. The page
// selects lists, not tasks (page p: the p-th group of service.pagecount visible lists in id
// order; a negative page: every list). The date window applies when start or end (Unix seconds)
// is not 0; a bound not given is now; a task is in it when its due, start or end date lies within
// both bounds. The visible lists are a subquery of the one task statement, whatever their
// number. ErrUserDoesNotExist when the user has no account. Details (creator, assignees, labels,
// subtasks) are not filled in.
web::Result<std::vector<ListTask>> GetTasksByUser(db::Executor& db, std::string_view search, const User& user,
                                                  int64_t page, SortBy sort, int64_t start_unix, int64_t end_unix);

}  // namespace tarvolo::models
