#include "models/accounts/user_get.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "db/value.h"
#include "log/log.h"
#include "models/engine.h"
#include "models/error.h"

namespace tarvolo::models {

namespace {

// Every non-empty identifying field as an equality, joined by AND; empty when there is none.
db::Cond PatternCond(const User& p) {
  db::Cond c;
  auto add = [&c](const char* col, db::Value v) { c = c.Empty() ? db::Cond::Eq(col, std::move(v)) : c && db::Cond::Eq(col, std::move(v)); };
  if (p.ID != 0) add("id", p.ID);
  if (!p.Username.empty()) add("username", p.Username);
  if (!p.Password.empty()) add("password", db::Secret(p.Password));
  if (!p.Email.empty()) add("email", p.Email);
  if (!p.PasswordResetToken.empty()) add("password_reset_token", db::Secret(p.PasswordResetToken));
  if (!p.EmailConfirmToken.empty()) add("email_confirm_token", db::Secret(p.EmailConfirmToken));
  if (p.Created != 0) add("created", p.Created);
  if (p.Updated != 0) add("updated", p.Updated);
  return c;
}

web::Result<User> Read(const User& pattern, bool hooks) {
  db::Cond where = PatternCond(pattern);
  if (where.Empty()) return MakeErr<ErrUserDoesNotExist>(pattern.ID);
  db::Engine* e = x();
  if (e == nullptr) return web::MakeError("no database engine");
  User u;
  db::Query q;
  q.where = where;
  q.hooks = hooks;
  auto found = e->Get(u, q);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrUserDoesNotExist>(pattern.ID);
  return u;
}

std::string TypeName(const web::Auth& a) {
  const char* raw = typeid(a).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string("*") + demangled.get() : std::string(raw);
}

}  // namespace

web::Result<User> GetUser(const User& pattern) { return Read(pattern, true); }
web::Result<User> GetUserWithEmail(const User& pattern) { return Read(pattern, false); }

web::Result<User> GetUserByID(int64_t id) {
  if (id < 1) return MakeErr<ErrUserDoesNotExist>(int64_t{0});
  User p;
  p.ID = id;
  return GetUser(p);
}

web::Result<User> getUserWithError(web::Auth& a) {
  if (auto* u = dynamic_cast<User*>(&a)) return *u;
  return web::MakeError("user is not user element, is " + TypeName(a));
}

User getUserForRights(web::Auth& a) {
  auto u = getUserWithError(a);
  if (!u.ok()) {
    log::Error("{}", u.err->Message());
    return User{};
  }
  return u.value;
}

}  // namespace tarvolo::models
