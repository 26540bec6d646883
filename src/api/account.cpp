// The records of the account endpoints and the answer helpers they share.
#include "api/account.h"

namespace tarvolo::routes::v1 {

const db::Descriptor& Token::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<v1::Token>("v1.Token", "", {
      F("Token", &Token::Token).Json("token").NoColumn(),
  });
  return d;
}

const db::Descriptor& UserPassword::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<UserPassword>("v1.UserPassword", "", {
      F("OldPassword", &UserPassword::OldPassword).Json("old_password").NoColumn(),
      F("NewPassword", &UserPassword::NewPassword).Json("new_password").NoColumn(),
  });
  return d;
}

}  // namespace tarvolo::routes::v1
