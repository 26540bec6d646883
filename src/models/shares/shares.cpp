#include "models/shares/shares.h"

namespace tarvolo::models {

const db::Descriptor& ListUser::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<ListUser>("ListUser", "users_list", {
      // The list routes have no "namespace" parameter; the name is kept as declared.
      F("ID", &ListUser::ID).Json("id").PK().Param("namespace"),
      F("UserID", &ListUser::UserID).Json("userID").Sql("int(11)").NotNull().Index().Param("user"),
      F("ListID", &ListUser::ListID).Sql("int(11)").NotNull().Index().Param("list"),
      RightField<ListUser>(),
      F("Created", &ListUser::Created).Json("created").Created().NotNull(),
      F("Updated", &ListUser::Updated).Json("updated").Updated().NotNull(),
  });
  return d;
}

const db::Descriptor& NamespaceUser::Desc() {
  using db::F;
  using T = NamespaceUser;
  static const db::Descriptor d = db::MakeDescriptor<T>("NamespaceUser", "users_namespace", {
      F("ID", &T::ID).Json("id").PK().Param("namespace"),
      F("UserID", &T::UserID).Json("userID").Sql("int(11)").NotNull().Index().Param("user"),
      F("NamespaceID", &T::NamespaceID).Sql("int(11)").NotNull().Index().Param("namespace"),
      RightField<T>(),
      F("Created", &T::Created).Json("created").Created().NotNull(),
      F("Updated", &T::Updated).Json("updated").Updated().NotNull(),
  });
  return d;
}

}  // namespace tarvolo::models
