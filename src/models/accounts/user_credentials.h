// Passwords and the credential check of the login.
//
// Hashes are bcrypt at cost 14 ("$2b$"); hashing and comparing each cost over a second of CPU
// and always run on the CPU-heavy pool (utils/worker_pool.h), one thread per core: a caller
// elsewhere waits for it, so call them from worker threads only, never from an I/O thread. The
// routes that use them are served on that pool, so a burst of logins never takes the request
// workers.
#pragma once

#include <string>
#include <string_view>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

inline constexpr int kBcryptCost = 14;

// The login request ("username", "password"); no validation rules.
struct UserLogin : db::Record {
  std::string Username;
  std::string Password;
  TARVOLO_RECORD()
};

// A fresh "$2b$14$..." hash. A password holding a NUL byte cannot be hashed: a validation error
// naming "password" (code 2002), which the handlers answer with 400.
web::Result<std::string> HashPassword(std::string_view password);
// A variant with another cost, for tests that cannot wait for cost 14.
web::Result<std::string> HashPasswordWithCost(std::string_view password, int cost);

// Whether password matches hash. Only "$2a$", "$2b$" and "$2y$" hashes are compared (in constant
// time); any other stored value is an error, never a fallback to another scheme.
web::Result<bool> CompareHashAndPassword(std::string_view hash, std::string_view password);

// The login check: ErrNoUsernamePassword (nothing read), ErrWrongUsernameOrPassword (unknown name,
// after a dummy hash of equal cost, or a mismatch), ErrEmailNotConfirmed (password not compared),
// the comparison's own error for a stored value that is no bcrypt hash, a failed read as that
// failure. On success the user as stored, address included.
web::Result<User> CheckUserCredentials(db::Executor& db, const UserLogin& login);

}  // namespace tarvolo::models
