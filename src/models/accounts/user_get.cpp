/*
 * Reads one user by example: the filled fields of a User pattern become equalities, and Read
 * fetches a matching row. GetUser and GetUserWithEmail differ in the hooks flag alone, which
 * decides whether the address is emptied; GetUserByID goes through GetUser with a pattern holding
 * just the ID.
 */
#include "models/accounts/user_get.h"

#include "db/value.h"
#include "models/error.h"

namespace tarvolo::models {

namespace {

// Every non-empty identifying field as an equality, joined by AND; empty when there is none.
db::Cond PatternCond(const User& p) {
  db::Cond c;
  // The first equality replaces the empty condition and later ones are ANDed on: ID 5 with
  // Username "ann" gives id = 5 AND username = 'ann'.
  auto add = [&c](const char* col, db::Value v) { c = c.Empty() ? db::Cond::Eq(col, std::move(v)) : c && db::Cond::Eq(col, std::move(v)); };
  if (p.ID != 0) add("id", p.ID);
  if (!p.Username.empty()) add("username", p.Username);
  // Compared with the column as it is stored, so a pattern has to carry the hash, not the typed
  // password.
  if (!p.Password.empty()) add("password", db::Secret(p.Password));
  if (!p.Email.empty()) add("email", p.Email);
  if (!p.PasswordResetToken.empty()) add("password_reset_token", db::Secret(p.PasswordResetToken));
  if (!p.EmailConfirmToken.empty()) add("email_confirm_token", db::Secret(p.EmailConfirmToken));
  if (p.Created != 0) add("created", p.Created);
  if (p.Updated != 0) add("updated", p.Updated);
  return c;
}

web::Result<User> Read(db::Executor& db, const User& pattern, bool hooks) {
  db::Cond where = PatternCond(pattern);
  // Without this stop a blank pattern would query with no restriction and could return an
  // unrelated user.
  if (where.Empty()) return MakeErr<ErrUserDoesNotExist>(pattern.ID);
  User u;
  db::Query q;
  q.where = where;
  q.hooks = hooks;
  auto found = db.Get(u, q);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrUserDoesNotExist>(pattern.ID);
  return u;
}

}  // namespace

web::Result<User> GetUser(db::Executor& db, const User& pattern) { return Read(db, pattern, true); }
web::Result<User> GetUserWithEmail(db::Executor& db, const User& pattern) { return Read(db, pattern, false); }

web::Result<User> GetUserByID(db::Executor& db, int64_t id) {
  if (id < 1) return MakeErr<ErrUserDoesNotExist>(int64_t{0});
  User p;
  p.ID = id;
  return GetUser(db, p);
}

}  // namespace tarvolo::models
