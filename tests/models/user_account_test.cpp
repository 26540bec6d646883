// Registration and the account flows from code. Only the tests about hashing pay bcrypt cost 14.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "config/config.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_get.h"
#include "models/accounts/user_list.h"
#include "models/accounts/user_password.h"
#include "models/accounts/user_register.h"
#include "support/accounts_fixture.h"

namespace tarvolo::models {
namespace {

// The mailer setting is process-wide, so SetUp turns it off for each test, whatever ran before.
// With mail off, a registration is active at once.
class UserAccountTest : public testing::AccountsDB {
 protected:
  void SetUp() override {
    AccountsDB::SetUp();
    config::Set("mailer.enabled", "false");
  }
  // Plants a token whose plain text the test knows, since the row keeps just its digest. The
  // column name is joined into the SQL because a placeholder cannot stand for an identifier; pass
  // literals. A failed ASSERT leaves this helper, not the calling test.
  void SetToken(int64_t id, const char* column, const std::string& token) {
    ASSERT_TRUE(db_.engine()
                    .Exec(std::string("UPDATE `users` SET `") + column + "` = ? WHERE `id` = ?", {TokenDigest(token), id})
                    .ok());
  }
  // Gives back the error alone: null means that the name and password were accepted.
  web::ErrorPtr Login(const std::string& name, const std::string& password) {
    UserLogin l;
    l.Username = name;
    l.Password = password;
    return CheckUserCredentials(db_.engine(), l).err;
  }
};

// The password is plain text here and CreateUser hashes it, whereas accounts made with AddUser
// already carry FixtureHash().
User Registration(const std::string& name, const std::string& password, const std::string& email = "") {
  User u;
  u.Username = name;
  u.Password = password;
  u.Email = email;
  return u;
}

TEST_F(UserAccountTest, RegistrationRefusalsBeforeAnyHash) {
  AddUser("taken", true, "taken@example.com");
  struct Case {
    User in;
    int code;
  };
  const Case cases[] = {
      {Registration("", "password1"), ErrCodeNoUsernamePassword},
      {Registration("someone", ""), ErrCodeNoUsernamePassword},
      // The name is looked up first, so a taken name wins over a taken address.
      {Registration("taken", "password1", "taken@example.com"), ErrorCodeUsernameExists},
      {Registration("another", "password1", "taken@example.com"), ErrorCodeUserEmailExists},
  };
  for (const Case& c : cases) {
    auto r = CreateUser(db_.engine(), c.in);
    // p is a plain pointer obtained from r.err, so r has to stay in scope while p is used.
    const auto* p = web::AsHTTPErrorProcessor(r.err);
    ASSERT_NE(p, nullptr) << c.in.Username;
    EXPECT_EQ(p->HTTPError().Code, c.code) << c.in.Username;
  }
  // The one account is the one added at the start: none of the refused registrations left a row.
  EXPECT_EQ(db_.engine().Count(User::Desc()).value, 1);
}

// Follows one registration from the returned copy to the stored row and the namespace made with
// it, then makes the second write fail to show that the first is undone.
TEST_F(UserAccountTest, RegistrationStoresAccountAndFirstNamespaceTogether) {
  User in = Registration("bea", "a-password", "bea@example.com");
  in.ID = 4242;  // the database assigns the identifier
  auto made = CreateUser(db_.engine(), in);
  ASSERT_TRUE(made.ok()) << made.err->Message();
  EXPECT_NE(made.value.ID, 4242);
  // The returned copy has lost its address, while the stored row checked below still has it.
  EXPECT_TRUE(made.value.Email.empty());
  EXPECT_NE(made.value.Created, 0);

  User row = Stored(made.value.ID);
  EXPECT_TRUE(row.IsActive) << "mail off: active at once";
  EXPECT_TRUE(row.EmailConfirmToken.empty());
  EXPECT_EQ(row.Email, "bea@example.com");
  // $2b$ marks a bcrypt hash and 14 is its cost; lowering the cost in the code fails here.
  EXPECT_TRUE(row.Password.starts_with("$2b$14$"));
  EXPECT_EQ(Login("bea", "a-password"), nullptr);

  auto ns = db_.engine().Find<Namespace>();
  ASSERT_EQ(ns.value.size(), 1u);
  EXPECT_EQ(ns.value[0].Name, "bea");
  EXPECT_EQ(ns.value[0].Description, "bea's namespace.");
  EXPECT_EQ(ns.value[0].OwnerID, made.value.ID);

  // With the namespace table gone the namespace cannot be written: no account stays behind.
  ASSERT_EQ(db_.engine().Exec("DROP TABLE `namespaces`").err, nullptr);
  // The account is written together with its namespace. If the two were separate, cid would exist
  // without a namespace and the name could not be registered again.
  auto failed = CreateUser(db_.engine(), Registration("cid", "a-password"));
  EXPECT_FALSE(failed.ok());
  User by_name;
  by_name.Username = "cid";
  EXPECT_TRUE(Is<ErrUserDoesNotExist>(GetUser(db_.engine(), by_name).err)) << "the name stays free";
}

TEST_F(UserAccountTest, RegistrationWithMailLeavesAnInactiveAccountWithADigest) {
  config::Set("mailer.enabled", "true");
  auto made = CreateUser(db_.engine(), Registration("dot", "a-password", "dot@example.com"));
  // Switched back before the first ASSERT, so that an early exit cannot leave mail on for later
  // tests.
  config::Set("mailer.enabled", "false");
  ASSERT_TRUE(made.ok());
  User row = Stored(made.value.ID);
  EXPECT_FALSE(row.IsActive);
  EXPECT_EQ(row.EmailConfirmToken.size(), 64u) << "only the digest is stored";
  // The password is right, so the login names the unconfirmed address as the reason and not wrong
  // credentials.
  EXPECT_TRUE(Is<ErrEmailNotConfirmed>(Login("dot", "a-password")));
}

TEST_F(UserAccountTest, ConfirmationTokenWorksOnce) {
  User u = AddUser("eve", false);
  SetToken(u.ID, "email_confirm_token", "the-token");

  EmailConfirm wrong;
  // The value presented is hashed before the lookup, so the digest is hashed once more and matches
  // no row. Reading the column is therefore not enough to confirm an account.
  wrong.Token = TokenDigest("the-token");  // the stored value itself is no token
  EXPECT_TRUE(Is<ErrInvalidEmailConfirmToken>(UserEmailConfirm(db_.engine(), wrong)));
  // A confirmed account has an empty token column, as checked below, so an empty token must be
  // refused and not matched against such rows.
  EXPECT_TRUE(Is<ErrInvalidEmailConfirmToken>(UserEmailConfirm(db_.engine(), EmailConfirm{})));

  EmailConfirm right;
  right.Token = "the-token";
  ASSERT_EQ(UserEmailConfirm(db_.engine(), right), nullptr);
  EXPECT_TRUE(Stored(u.ID).IsActive);
  EXPECT_TRUE(Stored(u.ID).EmailConfirmToken.empty());
  // The first use emptied the column, so the same token now finds nothing.
  EXPECT_TRUE(Is<ErrInvalidEmailConfirmToken>(UserEmailConfirm(db_.engine(), right)));
}

TEST_F(UserAccountTest, ResetTokenRequestStoresADigestEvenWithMailOff) {
  User u = AddUser("fay", true, "fay@example.com");
  PasswordTokenRequest r;
  r.Email = "fay@example.com";
  ASSERT_EQ(RequestUserPasswordResetToken(db_.engine(), r), nullptr);
  // Kept as a copy to compare with after the second request, which has to store a different
  // digest; the earlier token then no longer matches.
  std::string first = Stored(u.ID).PasswordResetToken;
  EXPECT_EQ(first.size(), 64u);
  ASSERT_EQ(RequestUserPasswordResetToken(db_.engine(), r), nullptr);
  EXPECT_NE(Stored(u.ID).PasswordResetToken, first) << "a new request replaces the token";

  // An account may be stored without an address, so an empty one must not find it and is answered
  // like an unknown address.
  for (const char* address : {"", "nobody@example.com"}) {
    PasswordTokenRequest none;
    none.Email = address;
    EXPECT_TRUE(Is<ErrUserDoesNotExist>(RequestUserPasswordResetToken(db_.engine(), none))) << address;
  }
}

// The password is checked before the token: with both empty the answer is the missing password,
// and a valid token does not help without one. Token errors show up only once a password is given.
TEST_F(UserAccountTest, ResetRefusalsInOrder) {
  User u = AddUser("gil");
  SetToken(u.ID, "password_reset_token", "reset-token");
  struct Case {
    const char* token;
    const char* password;
    int code;
  };
  const Case cases[] = {
      {"", "", ErrCodeNoUsernamePassword},
      {"reset-token", "", ErrCodeNoUsernamePassword},
      {"", "new-password", ErrCodeInvalidPasswordResetToken},
      {"other-token", "new-password", ErrCodeInvalidPasswordResetToken},
  };
  for (const Case& c : cases) {
    PasswordReset r;
    r.Token = c.token;
    r.NewPassword = c.password;
    web::ErrorPtr err = UserPasswordReset(db_.engine(), r);
    const auto* p = web::AsHTTPErrorProcessor(err);
    ASSERT_NE(p, nullptr) << c.token << "/" << c.password;
    EXPECT_EQ(p->HTTPError().Code, c.code) << c.token << "/" << c.password;
  }
  // After all four refusals the hash is still the one the account was created with.
  EXPECT_EQ(Stored(u.ID).Password, testing::FixtureHash());
}

// Looking up the token and clearing it must act as one step in the database. If they were
// separate, both threads could find the token before either cleared it, and both passwords would
// be accepted in turn.
TEST_F(UserAccountTest, RacingResetsWithOneTokenLetExactlyOneThrough) {
  // Starts inactive, so that the last check can tell whether a reset activates the account.
  User u = AddUser("hal", false);
  SetToken(u.ID, "password_reset_token", "race-token");
  std::atomic<int> passed{0}, refused{0};
  std::vector<std::thread> resets;
  for (const char* pw : {"first-password", "second-password"}) {
    // pw is captured by value because the loop variable changes while the thread runs. The
    // references to the counters and the fixture hold because both threads are joined before the
    // test ends.
    resets.emplace_back([&, pw] {
      PasswordReset r;
      r.Token = "race-token";
      r.NewPassword = pw;
      web::ErrorPtr err = UserPasswordReset(db_.engine(), r);
      if (err == nullptr) ++passed;
      // Another failure, such as a database error, raises neither counter and so shows up in the
      // two checks after the join.
      if (Is<ErrInvalidPasswordResetToken>(err)) ++refused;
    });
  }
  for (auto& t : resets) t.join();
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(refused, 1);
  User row = Stored(u.ID);
  EXPECT_TRUE(row.PasswordResetToken.empty());
  EXPECT_FALSE(row.IsActive) << "a reset does not activate";
}

TEST_F(UserAccountTest, PasswordChange) {
  User u = AddUser("ida");
  EXPECT_TRUE(Is<ErrNoUsernamePassword>(UpdateUserPassword(db_.engine(), u, "")));
  EXPECT_EQ(Stored(u.ID).Password, testing::FixtureHash());
  User gone;
  // An identifier that no row has: the update must report the missing account and not succeed with
  // nothing changed.
  gone.ID = u.ID + 100;
  EXPECT_TRUE(Is<ErrUserDoesNotExist>(UpdateUserPassword(db_.engine(), gone, "whatever1")));
  // Takes the account and the new password only; comparing the old password is not part of this
  // call.
  ASSERT_EQ(UpdateUserPassword(db_.engine(), u, "brand-new-pw"), nullptr);
  EXPECT_EQ(Login("ida", "brand-new-pw"), nullptr);
}

// The search matches anywhere in the name: "anne" finds jo-anne, "jo" finds jo-anne and joe, and
// an empty search lists all three accounts.
TEST_F(UserAccountTest, SearchByNameNeverFillsAddresses) {
  AddUser("jo-anne", true, "jo@example.com");
  AddUser("joe", true, "joe@example.com");
  AddUser("kim", true, "kim@example.com");
  // Checks on the way that no address is filled in, and sorts the names so that the order of the
  // listing does not matter.
  auto names = [](const std::vector<User>& users) {
    std::vector<std::string> out;
    for (const User& u : users) {
      EXPECT_TRUE(u.Email.empty());
      out.push_back(u.Username);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(ListUsers(db_.engine(), "jo").value), (std::vector<std::string>{"jo-anne", "joe"}));
  EXPECT_EQ(names(ListUsers(db_.engine(), "anne").value), std::vector<std::string>{"jo-anne"});
  EXPECT_EQ(ListUsers(db_.engine(), "").value.size(), 3u);
  EXPECT_TRUE(ListUsers(db_.engine(), "zed").value.empty());
}

}  // namespace
}  // namespace tarvolo::models
