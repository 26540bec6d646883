// The four shares: a subject (a user or a team) holds a level on an object (a list or a
// namespace). One record family; each share is one line of data below.
//
// Members are generic (SubjectID, ObjectID); the descriptor carries the declared field names
// ("UserID", "TeamID", "ListID", "NamespaceID"), columns (user_id, team_id, list_id,
// namespace_id), JSON keys ("userID", "teamID"; the object has none) and path parameters.
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "models/right.h"

namespace tarvolo::models {

enum class Subject { User, Team };
enum class Object { List, Namespace };

struct ShareKind {
  const char* name;      // record name
  const char* table;
  Subject subject;
  Object object;
  const char* id_param;  // path parameter of the share's identifier, or ""
};

// Declared names of the two sides, and the column each is stored in.
inline const char* SubjectField(Subject s) { return s == Subject::User ? "UserID" : "TeamID"; }
inline const char* ObjectField(Object o) { return o == Object::List ? "ListID" : "NamespaceID"; }
inline const char* SubjectColumn(Subject s) { return s == Subject::User ? "user_id" : "team_id"; }
inline const char* ObjectColumn(Object o) { return o == Object::List ? "list_id" : "namespace_id"; }

template <const ShareKind& K>
struct Share : db::Record {
  int64_t ID = 0;
  int64_t SubjectID = 0;  // the user or the team
  int64_t ObjectID = 0;   // the list or the namespace
  models::Right Right = RightRead;
  int64_t Created = 0;
  int64_t Updated = 0;

  static constexpr const ShareKind& kShare = K;
  TARVOLO_RECORD()
};

// The list routes have no "namespace" parameter; the user shares' identifiers keep it as declared.
inline constexpr ShareKind kListUser{"ListUser", "users_list", Subject::User, Object::List, "namespace"};
inline constexpr ShareKind kNamespaceUser{"NamespaceUser", "users_namespace", Subject::User, Object::Namespace, "namespace"};
inline constexpr ShareKind kTeamList{"TeamList", "team_list", Subject::Team, Object::List, ""};
inline constexpr ShareKind kTeamNamespace{"TeamNamespace", "team_namespaces", Subject::Team, Object::Namespace, ""};

using ListUser = Share<kListUser>;
using NamespaceUser = Share<kNamespaceUser>;
using TeamList = Share<kTeamList>;
using TeamNamespace = Share<kTeamNamespace>;

template <const ShareKind& K>
const db::Descriptor& Share<K>::Desc() {
  using db::F;
  static const db::Descriptor d = [] {
    const bool user = K.subject == Subject::User;
    db::Field id = F("ID", &Share::ID).Json("id").PK();
    if (K.id_param[0] != '\0') id.Param(K.id_param);
    return db::MakeDescriptor<Share>(K.name, K.table, {
        id,
        F(SubjectField(K.subject), &Share::SubjectID).Json(user ? "userID" : "teamID").Sql("int(11)").NotNull()
            .Index().Param(user ? "user" : "team"),
        F(ObjectField(K.object), &Share::ObjectID).Sql("int(11)").NotNull().Index()
            .Param(K.object == Object::List ? "list" : "namespace"),
        RightField<Share>(),
        F("Created", &Share::Created).Json("created").Created().NotNull(),
        F("Updated", &Share::Updated).Json("updated").Updated().NotNull(),
    });
  }();
  return d;
}

}  // namespace tarvolo::models
