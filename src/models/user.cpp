/*
 * Describes how User maps to the `users` table: the columns, constraints, JSON names and
 * validation rules of its fields, held in one descriptor that callers of Desc share.
 */
#include "models/user.h"

namespace tarvolo::models {

const db::Descriptor& User::Desc() {
  using db::F;
  // Built on the first call, and only once even when threads race for it; callers may keep the
  // reference.
  static const db::Descriptor d = db::MakeDescriptor<User>("User", "users", {
      F("ID", &User::ID).Json("id").PK(),
      F("Username", &User::Username).Json("username").Sql("varchar(250)").NotNull().Unique().Valid("length(3|250)"),
      F("Password", &User::Password).Sql("varchar(250)").NotNull(),
      F("Email", &User::Email).Json("email").Sql("varchar(250)").OutEmpty().Valid("email,length(0|250)"),
      F("IsActive", &User::IsActive),
      F("PasswordResetToken", &User::PasswordResetToken).Sql("varchar(450)"),
      F("EmailConfirmToken", &User::EmailConfirmToken).Sql("varchar(450)"),
      F("Created", &User::Created).Json("created").Created().NotNull(),
      F("Updated", &User::Updated).Json("updated").Updated().NotNull(),
  });
  return d;
}

}  // namespace tarvolo::models
