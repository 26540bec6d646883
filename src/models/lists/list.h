// A to-do list (table `list`) and its operations.
//
// List offers the record operations and rights checks, so the generic handler serves it; the
// rights themselves are decided by models/access. Records are owned by one request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "db/value.h"
#include "models/access/access.h"
#include "models/user.h"
#include "models/operation.h"
#include "web/web.h"

namespace tarvolo::models {

struct ListTask;

struct List : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  int64_t OwnerID = 0;
  int64_t NamespaceID = 0;
  User Owner;                      // no column; filled after a load
  db::RefList<ListTask> Tasks;     // no column
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()

  // Identifier below 1 or no row: ErrListDoesNotExist. The record becomes the stored row
  // (Owner and Tasks empty).
  web::ErrorPtr GetSimpleByID(db::Executor& db);
  // Checks the title and the namespace, writes (insert when ID is 0, else title and description
  // only), then reloads the stored list with its tasks and owner.
  web::ErrorPtr CreateOrUpdateList(OpContext& ctx);
  // Whether a share reaches `user_id` on this list at `need` (ownership is not asked here).
  web::Result<bool> checkRight(db::Executor& db, const User& user, Need need) const;
  bool isOwner(const User& u) const { return u.ID != 0 && u.ID == OwnerID; }

  // CRUDable
  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  web::ErrorPtr ReadOne(OpContext& ctx) override;
  web::ErrorPtr Update(OpContext& ctx) override;

  // Rights. CanRead loads the stored list into the record; the others load a separate copy, so
  // the request's values stay for Update.
  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
  web::Result<bool> CanRead(OpContext& ctx) override;
  web::Result<bool> CanUpdate(OpContext& ctx) override;
  web::Result<bool> CanWrite(OpContext& ctx) override;
  web::Result<bool> IsAdmin(OpContext& ctx) override;
};

// The rows of the lists `user_id` may see (owned, or shared at any level directly, through a
// team, or through the list's namespace), whose title contains `search`, one page (a negative
// page: all); lists whose namespace row is gone are never among them. No owners, no tasks.
// ErrUserDoesNotExist when the user is gone.
web::Result<std::vector<List>> getRawListsForUser(db::Executor& db, std::string_view search, int64_t user_id,
                                                  int64_t page);

// The list holding task `task_id`; ErrListDoesNotExist (and an empty list) when the task or its
// list is missing.
web::Result<List> GetListSimplByTaskID(db::Executor& db, int64_t task_id);

// Attaches to every list its owner (address empty) and its stored tasks as plain rows; two reads
// for any number of lists.
web::ErrorPtr AddListDetails(db::Executor& db, std::vector<List*> lists);
web::ErrorPtr AddListDetails(db::Executor& db, std::vector<List>& lists);

// What a delete of lists removed, for the counters.
struct ListsRemoved {
  int64_t lists = 0;
  int64_t tasks = 0;
};
// Deletes the lists `ids` with their tasks, the tasks' assignee and label links, and the lists'
// user and team shares. Run it inside a transaction; it counts nothing itself.
web::Result<ListsRemoved> DeleteListsWhere(db::Executor& tx, const std::vector<int64_t>& ids);

}  // namespace tarvolo::models
