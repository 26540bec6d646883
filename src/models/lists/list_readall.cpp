// The list listing: what the caller may see.
#include <string>
#include <tuple>
#include <utility>

#include "models/access/access.h"
#include "models/accounts/user_get.h"
#include "models/engine.h"
#include "models/lists/list.h"

namespace tarvolo::models {

web::Result<std::vector<List>> getRawListsForUser(db::Executor& db, std::string_view search, int64_t user_id,
                                                  int64_t page) {
  // Looking the user up first makes an unknown user an error rather than an empty page.
  auto user = GetUserByID(db, user_id);
  if (!user.ok()) return user.err;
  // A list whose namespace row is gone is never listed.
  const db::Cond in_namespace =
      db::Cond::Raw("EXISTS (SELECT 1 FROM " + db::QuoteName("namespaces") + " n WHERE " + db::QuoteName("n.id") +
                    " = " + db::QuoteName("list.namespace_id") + ")")
          .Uncached();
  db::Query q;
  // Visibility, namespace and title are all tested in the statement, so limit and offset count
  // only matching lists; filtering after the read would leave pages short.
  q.where = ListsVisibleTo(user.value.ID, Need::Read, "list") && in_namespace &&
            db::Cond::Contains("list.title", search);
  std::tie(q.limit, q.offset) = getLimitFromPageIndex(page);
  return db.Find<List>(q);
}

web::Result<Records> List::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  // The page is cut before the details are attached, so tasks and owners are read only for the
  // lists returned.
  auto lists = getRawListsForUser(ctx.db, search, ctx.caller.ID, page);
  if (!lists.ok()) return lists.err;
  if (auto err = AddListDetails(ctx.db, lists.value)) return err;
  return RecordsOrNull(std::move(lists.value));
}

}  // namespace tarvolo::models
