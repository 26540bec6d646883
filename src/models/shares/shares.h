// The four shares: a subject (a user or a team) holds a level on an object (a list or a
// namespace). One record family; each share is one line of data below.
//
// Members are generic (SubjectID, ObjectID); the descriptor carries the declared field names
// ("UserID", "TeamID", "ListID", "NamespaceID"), columns (user_id, team_id, list_id,
// namespace_id), JSON keys ("userID", "teamID"; the object has none) and path parameters.
//
// The operations are one implementation over the kind (shares.cpp): creating, changing or
// deleting any share needs admin on the object; listing needs read. A pair of subject and object
// has at most one share, held by a unique index over the two columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/descriptor.h"
#include "models/access/share_tables.h"
#include "models/user.h"
#include "models/operation.h"
#include "models/right.h"
#include "models/teams/team.h"
#include "web/web.h"

namespace tarvolo::models {

template <const ShareKind& K>
struct Share : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  int64_t SubjectID = 0;  // the user or the team
  int64_t ObjectID = 0;   // the list or the namespace
  models::Right Right = RightRead;
  int64_t Created = 0;
  int64_t Updated = 0;

  static constexpr const ShareKind& kShare = K;
  TARVOLO_RECORD()

  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  // UserWithRight or TeamWithRight records.
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  // Only the level changes.
  web::ErrorPtr Update(OpContext& ctx) override;

  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
  web::Result<bool> CanUpdate(OpContext& ctx) override;
};

// Listing elements: the subject flat, plus the level of its share.
struct UserWithRight : User {
  models::Right Right = RightRead;
  TARVOLO_RECORD()
};
struct TeamWithRight : Team {
  models::Right Right = RightRead;
  TARVOLO_RECORD()
};

using ListUser = Share<kListUser>;
using NamespaceUser = Share<kNamespaceUser>;
using TeamList = Share<kTeamList>;
using TeamNamespace = Share<kTeamNamespace>;

// The four are instantiated once, in shares.cpp.
extern template struct Share<kListUser>;
extern template struct Share<kNamespaceUser>;
extern template struct Share<kTeamList>;
extern template struct Share<kTeamNamespace>;

template <const ShareKind& K>
const db::Descriptor& Share<K>::Desc() {
  using db::F;
  static const db::Descriptor d = [] {
    const bool user = K.subject == Subject::User;
    db::Field id = F("ID", &Share::ID).Json("id").PK();
    if (K.id_param[0] != '\0') id.Param(K.id_param);
    db::Descriptor desc = db::MakeDescriptor<Share>(K.name, K.table, {
        id,
        F(SubjectField(K.subject), &Share::SubjectID).Json(user ? "userID" : "teamID").Sql("int(11)").NotNull()
            .Index().Param(user ? "user" : "team"),
        F(ObjectField(K.object), &Share::ObjectID).Sql("int(11)").NotNull().Index()
            .Param(K.object == Object::List ? "list" : "namespace"),
        RightField<Share>(),
        F("Created", &Share::Created).Json("created").Created().NotNull(),
        F("Updated", &Share::Updated).Json("updated").Updated().NotNull(),
    });
    desc.unique_together = {{ObjectColumn(K.object), SubjectColumn(K.subject)}};
    return desc;
  }();
  return d;
}

}  // namespace tarvolo::models
