// Creating and changing a list.
#include <utility>
#include <vector>

#include "metrics/metrics.h"
#include "models/access/access.h"
#include "models/access/objects.h"
#include "models/accounts/user_get.h"
#include "models/error.h"
#include "models/lists/list.h"

namespace tarvolo::models {

web::ErrorPtr List::Create(OpContext& ctx) {
  auto owner = GetUserByID(ctx.db, ctx.caller.ID);
  if (!owner.ok()) return owner.err;
  OwnerID = owner.value.ID;
  Owner.ID = owner.value.ID;
  ID = 0;  // always a new row; NamespaceID is the path's
  return CreateOrUpdateList(ctx);
}

web::ErrorPtr List::Update(OpContext& ctx) {
  List stored;
  stored.ID = ID;
  if (auto err = stored.GetSimpleByID(ctx.db)) return err;
  // The owner and the namespace of a list never come from a request.
  OwnerID = 0;
  NamespaceID = 0;
  return CreateOrUpdateList(ctx);
}

web::ErrorPtr List::CreateOrUpdateList(OpContext& ctx) {
  if (Title.empty()) return MakeErr<ErrListTitleCannotBeEmpty>();
  if (NamespaceID != 0) {
    // The namespace must exist and so must its owner (the pseudo namespace has none).
    auto ns_owner = NamespaceOwner(ctx.db, NamespaceID);
    if (!ns_owner.ok()) return ns_owner.err;
    if (auto user = GetUserByID(ctx.db, ns_owner.value); !user.ok()) return user.err;
  }
  if (ID != 0) {
    // Title and description only (an empty description keeps the stored one); "updated" is stamped.
    auto fields = Description.empty() ? db::FieldsOf<List>(&List::Title)
                                      : db::FieldsOf<List>(&List::Title, &List::Description);
    auto changed = ctx.db.Update(*this, db::Cond::Eq("id", ID), fields);
    if (!changed.ok()) return changed.err;
  } else {
    if (auto err = ctx.db.Insert(*this)) return err;
    ctx.AfterCommit([] { metrics::UpdateCount(1, metrics::ListCountKey); });
  }
  if (auto err = GetSimpleByID(ctx.db)) return err;
  return ReadOne(ctx);
}

}  // namespace tarvolo::models
