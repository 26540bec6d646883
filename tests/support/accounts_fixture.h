// Accounts and namespaces for model tests: a fresh database of the run's engine with every table,
// the configuration defaults loaded, and users inserted with a
// cheap bcrypt hash (cost 4) so that only the tests about hashing pay cost 14. Header-only;
// programs that include it link tarvolo_models.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "config/config_internal.h"
#include "models/operation.h"
#include "models/tables/tables.h"
#include "models/accounts/user_credentials.h"
#include "support/data_db.h"
#include "support/child_process.h"

namespace tarvolo::testing {

inline constexpr const char* kFixturePassword = "fixture-password";

// The hash of kFixturePassword at cost 4, made once per program.
inline const std::string& FixtureHash() {
  static const std::string hash = models::HashPasswordWithCost(kFixturePassword, 4).value;
  return hash;
}

class AccountsDB : public ::testing::Test {
 protected:
  void SetUp() override {
    static TempDir* config_dir = [] {
      auto* d = new TempDir();
      config::internal::Load({.executable_dir = d->path().string(),
                              .system_dir = (d->path() / "etc").string(),
                              .home = "",
                              .working_dir = d->path().string()});
      return d;
    }();
    (void)config_dir;
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    for (auto& t : models::GetTables()) ASSERT_EQ(db_.engine().Sync(t->Describe()), nullptr);
  }

  // The context of an operation by `caller` on this database (caller must outlive it).
  models::OpContext Ctx(const models::User& caller) { return models::OpContext{db_.engine(), caller}; }

  models::User AddUser(const std::string& name, bool active = true, const std::string& email = "") {
    models::User u;
    u.Username = name;
    u.Password = FixtureHash();
    u.Email = email;
    u.IsActive = active;
    EXPECT_EQ(db_.engine().Insert(u), nullptr);
    return u;
  }

  template <class R>
  R Add(R rec) {
    EXPECT_EQ(db_.engine().Insert(rec), nullptr) << rec.Describe().name;
    return rec;
  }

  // The stored row of the user, address and tokens included.
  models::User Stored(int64_t id) {
    models::User u;
    db::Query q;
    q.where = db::Cond::Eq("id", id);
    q.hooks = false;
    EXPECT_TRUE(db_.engine().Get(u, q).value);
    return u;
  }

  DataTestDB db_;
};

}  // namespace tarvolo::testing
