// Loading one list, the list of a task, and the details of a page of lists.
#include <utility>

#include "db/attach.h"
#include "models/accounts/user_get.h"
#include "models/error.h"
#include "models/lists/list.h"
#include "models/tasks/task.h"
#include "models/tasks/task_read.h"

namespace tarvolo::models {

web::ErrorPtr List::GetSimpleByID(db::Executor& db) {
  if (ID < 1) return MakeErr<ErrListDoesNotExist>(ID);
  const int64_t id = ID;
  List stored;  // nothing but the identifier selects the row
  auto found = db.GetByID(stored, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrListDoesNotExist>(id);
  // Reached only once a row was found, so a failed lookup leaves the request's values untouched;
  // on success every List member is replaced, including unsaved ones.
  static_cast<List&>(*this) = std::move(stored);
  return nullptr;
}

web::Result<List> GetListSimplByTaskID(db::Executor& db, int64_t task_id) {
  db::Query q;
  q.where = db::Cond::Raw(db::QuoteName("list.id") + " IN (SELECT " + db::QuoteName("list_id") + " FROM " +
                              db::QuoteName("tasks") + " WHERE " + db::QuoteName("id") + " = ?)",
                          {task_id})
                .Uncached();
  List l;
  auto found = db.Get(l, q);
  if (!found.ok()) return found.err;
  // The error carries 0 because only the task's identifier is known here, not a list's.
  if (!found.value) return MakeErr<ErrListDoesNotExist>(int64_t{0});
  return l;
}

// Works from ID and OwnerID as they stand, so the stored row must be loaded first, as CanRead and
// CreateOrUpdateList do through GetSimpleByID.
web::ErrorPtr List::ReadOne(OpContext& ctx) {
  auto tasks = GetTasksByListID(ctx.db, ID);
  if (!tasks.ok()) return tasks.err;
  Tasks = std::move(tasks.value);
  auto owner = GetUserByID(ctx.db, OwnerID);
  // A failed owner lookup empties Owner and returns its error, though Tasks is already filled.
  Owner = owner.ok() ? owner.value : User{};
  return owner.err;
}

web::ErrorPtr AddListDetails(db::Executor& db, std::vector<List*> lists) {
  if (auto err = db::AttachMany(db, lists, &List::ID, &List::Tasks, &ListTask::ListID)) return err;
  return db::AttachOne(db, lists, &List::OwnerID, &List::Owner);
}

// The pointers refer to the caller's own elements, so the details land in `lists` itself.
web::ErrorPtr AddListDetails(db::Executor& db, std::vector<List>& lists) {
  std::vector<List*> all;
  all.reserve(lists.size());
  for (List& l : lists) all.push_back(&l);
  return AddListDetails(db, std::move(all));
}

}  // namespace tarvolo::models
