/*
 * Confirms an account's address by token, and supplies the digest and mail data that the password
 * reset uses too. The submitted token is digested and matched against email_confirm_token; a
 * single UPDATE activates the account and clears the token, and its row count tells success from
 * an unknown token.
 */
#include "models/accounts/user_email_confirm.h"

#include <openssl/evp.h>

#include "db/value.h"
#include "models/error.h"

namespace tarvolo::models {

const db::Descriptor& EmailConfirm::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<EmailConfirm>("EmailConfirm", "", {
      F("Token", &EmailConfirm::Token).Json("token").NoColumn(),
  });
  return d;
}

std::string TokenDigest(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest ends the process, so no caller can store or look up a partial one.
  if (EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr) != 1) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0x3f becomes "3f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

nlohmann::json AccountMailData(const User& u, const std::string& token) {
  nlohmann::json data = {{"User", {{"Username", u.Username}}}};
  if (!token.empty()) data["Token"] = token;
  return data;
}

web::ErrorPtr UserEmailConfirm(db::Executor& db, const EmailConfirm& c) {
  if (c.Token.empty()) return MakeErr<ErrInvalidEmailConfirmToken>(std::string());
  User activated;
  activated.IsActive = true;
  // EmailConfirmToken is still empty in `activated`, so naming it here clears the stored digest,
  // and a second use of the token matches no row.
  auto changed = db.Update(activated, db::Cond::Eq("email_confirm_token", db::Secret(TokenDigest(c.Token))),
                           &User::IsActive, &User::EmailConfirmToken);
  if (!changed.ok()) return changed.err;
  if (changed.value == 0) return MakeErr<ErrInvalidEmailConfirmToken>(c.Token);
  return nullptr;
}

}  // namespace tarvolo::models
