#include "models/accounts/user_credentials.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include "models/error.h"
#include "models/accounts/user_get.h"
#include "utils/worker_pool.h"

namespace tarvolo::models {

const db::Descriptor& UserLogin::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<UserLogin>("UserLogin", "", {
      F("Username", &UserLogin::Username).Json("username").NoColumn(),
      F("Password", &UserLogin::Password).Json("password").NoColumn(),
  });
  return d;
}

namespace {

bool IsBcrypt(std::string_view hash) {
  return hash.size() == 60 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// crypt_r over a setting; an error when libcrypt refuses (it answers "*0"/"*1" or null).
web::Result<std::string> Crypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = nullptr;
  utils::RunCpuHeavy([&] { out = crypt_r(password.c_str(), setting.c_str(), data.get()); });
  if (out == nullptr || out[0] == '*') return web::MakeError("bcrypt: could not compute the hash");
  return std::string(out);
}

}  // namespace

web::Result<std::string> HashPasswordWithCost(std::string_view password, int cost) {
  // bcrypt would cut the password at the NUL: refused as bad input, not as a failure.
  if (password.find('\0') != std::string_view::npos) return NewInvalidData({"password: must not contain a NUL byte"});
  // libcrypt refuses longer ones; that is bad input, not a failure of the server.
  if (password.size() >= CRYPT_MAX_PASSPHRASE_SIZE) return NewInvalidData({"password: too long"});
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return web::MakeError("bcrypt: could not make a salt");
  }
  return Crypt(std::string(password), setting);
}

web::Result<std::string> HashPassword(std::string_view password) { return HashPasswordWithCost(password, kBcryptCost); }

web::Result<bool> CompareHashAndPassword(std::string_view hash, std::string_view password) {
  if (!IsBcrypt(hash)) return web::MakeError("bcrypt: the stored value is not a bcrypt hash");
  // A NUL would cut the password short inside crypt_r: such a password never matches.
  if (password.find('\0') != std::string_view::npos) return false;
  // No stored hash can be of a password too long to hash.
  if (password.size() >= CRYPT_MAX_PASSPHRASE_SIZE) return false;
  auto computed = Crypt(std::string(password), std::string(hash));
  if (!computed.ok()) return computed.err;
  const std::string& c = computed.value;
  return c.size() == hash.size() && CRYPTO_memcmp(c.data(), hash.data(), hash.size()) == 0;
}

web::Result<User> CheckUserCredentials(db::Executor& db, const UserLogin& login) {
  if (login.Password.empty() || login.Username.empty()) return MakeErr<ErrNoUsernamePassword>();
  User pattern;
  pattern.Username = login.Username;
  auto user = GetUserWithEmail(db, pattern);
  if (!user.ok()) {
    if (!Is<ErrUserDoesNotExist>(user.err)) return user.err;
    // Unknown names cost as much as known ones, so timing tells nothing.
    (void)HashPassword(login.Username);
    return MakeErr<ErrWrongUsernameOrPassword>();
  }
  if (!user.value.IsActive) return MakeErr<ErrEmailNotConfirmed>(user.value.ID);
  auto match = CompareHashAndPassword(user.value.Password, login.Password);
  if (!match.ok()) return match.err;
  if (!match.value) return MakeErr<ErrWrongUsernameOrPassword>();
  return user;
}

}  // namespace tarvolo::models
