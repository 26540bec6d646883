/*
 * Turns the token claims in the request context into a User holding just an ID and a name, and
 * marks that caller active. The shape of the claims is checked first, then the ID is converted
 * according to how the JSON number was parsed, and values beyond int64 are refused.
 */
#include "models/accounts/user_current.h"

#include <cmath>

#include "metrics/metrics.h"
#include "models/error.h"

namespace tarvolo::models {

web::Result<User> GetCurrentUser(const web::Context& ctx) {
  const nlohmann::json* claims = ctx.Get("user");
  if (claims == nullptr || !claims->is_object()) return MakeErr<ErrCouldNotGetUserID>();
  auto id = claims->find("id");
  if (id == claims->end() || !id->is_number()) return MakeErr<ErrCouldNotGetUserID>();
  auto name = claims->find("username");
  if (name == claims->end() || !name->is_string()) return MakeErr<ErrCouldNotGetUserID>();

  User u;
  if (id->is_number_float()) {
    // Truncation gives 7 for 7.9 and 0 for -0.5. The range test has to come before the cast, which
    // is undefined for values that do not fit; being negated, it also catches NaN.
    double d = std::trunc(id->get<double>());
    // Outside the 64-bit range (or not finite) is no identifier at all.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return MakeErr<ErrCouldNotGetUserID>();
    u.ID = static_cast<int64_t>(d);
  } else if (id->is_number_unsigned()) {
    uint64_t v = id->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return MakeErr<ErrCouldNotGetUserID>();
    u.ID = static_cast<int64_t>(v);
  } else {
    u.ID = id->get<int64_t>();
  }
  u.Username = name->get<std::string>();
  return u;
}

web::ErrorPtr UpdateActiveUsersFromContext(const web::Context& ctx) {
  auto u = GetCurrentUser(ctx);
  if (!u.ok()) return u.err;
  return metrics::MarkUserActive(u.value.ID);
}

}  // namespace tarvolo::models
