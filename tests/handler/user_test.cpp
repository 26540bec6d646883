// The caller, user reads and the credential check, on the engine of this run.
#include <gtest/gtest.h>

#include "models/error.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_current.h"
#include "models/accounts/user_get.h"
#include "http/request.h"
#include "support/data_db.h"

namespace tarvolo::models {
namespace {

// Runs the login check, the user reads and the password hashing of the models against a real test
// database, and the building of the current user against hand-made claims. googletest builds a new
// fixture for each TEST_F, so SetUp must create the users table before Insert can add rows, and no
// row carries over between tests. The tests then hand the fixture's engine to the function under
// test and tell expected refusals, which have their own error types, from plain failures. The
// claims test needs no database and stands outside the fixture.
class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a database
    // that did not open.
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    ASSERT_EQ(db_.engine().Sync(User::Desc()), nullptr);
  }

  // Cost 4 keeps the fixture fast; the comparison reads the cost from the hash.
  User Insert(const std::string& name, const std::string& password, bool active, const std::string& stored = "") {
    User u;
    u.Username = name;
    u.Email = name + "@example.com";
    u.IsActive = active;
    // A non-empty `stored` goes into the row verbatim, which is how a test plants a value that
    // HashPasswordWithCost would not produce.
    u.Password = stored.empty() ? HashPasswordWithCost(password, 4).value : stored;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a User. The insert also fills in u.ID, which callers compare against later.
    EXPECT_EQ(db_.engine().Insert(u), nullptr);
    return u;
  }

  testing::DataTestDB db_;
};

// The cases pin the order of refusals: missing name or password, then the inactive account, then
// the password. So carol gets ErrEmailNotConfirmed even with a wrong password, while an unknown
// name gets the same error as a wrong password.
TEST_F(UserTest, CredentialCheckRefusesInItsOrder) {
  User alice = Insert("alice", "correct horse", true);
  Insert("carol", "correct horse", false);
  Insert("dave", "x", true, "plaintext-password");
  Insert("erin", "x", true, "$1$abcdefgh$cfzAqDOKxQUlwnuGjHImK0");  // md5-crypt: libcrypt would take it

  struct Case {
    std::string name, password;
    bool (*is)(const web::ErrorPtr&);
  } cases[] = {
      {"alice", "", Is<ErrNoUsernamePassword>},
      {"", "correct horse", Is<ErrNoUsernamePassword>},
      {"alice", "wrong", Is<ErrWrongUsernameOrPassword>},
      {"carol", "wrong", Is<ErrEmailNotConfirmed>},
      {"carol", "correct horse", Is<ErrEmailNotConfirmed>},
      {"nobody", "correct horse", Is<ErrWrongUsernameOrPassword>},  // pays the dummy hash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.password);
    UserLogin login;
    login.Username = c.name;
    login.Password = c.password;
    auto r = CheckUserCredentials(db_.engine(), login);
    EXPECT_TRUE(c.is(r.err)) << (r.err ? r.err->Message() : "no error");
  }
  // A stored value that is no bcrypt hash is a failure of its own (answered 500), not a mismatch.
  for (const char* name : {"dave", "erin"}) {
    UserLogin login;
    login.Username = name;
    // Equal to dave's stored text on purpose: a comparison of plain strings would let him in.
    login.Password = "plaintext-password";
    auto r = CheckUserCredentials(db_.engine(), login);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(web::AsHTTPErrorProcessor(r.err), nullptr) << name;
  }
  UserLogin ok;
  ok.Username = "alice";
  ok.Password = "correct horse";
  auto r = CheckUserCredentials(db_.engine(), ok);
  ASSERT_TRUE(r.ok()) << r.err->Message();
  EXPECT_EQ(r.value.ID, alice.ID);
  EXPECT_EQ(r.value.Email, "alice@example.com");  // kept for the token
}

// The comparison has three outcomes: a value of true, a value of false for a mismatch, and an
// error when the stored hash cannot be used.
TEST_F(UserTest, HashesAreBcryptAtCost14AndOnlyBcryptIsCompared) {
  auto h = HashPassword("s3cret");
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h.value.starts_with("$2b$14$")) << h.value;
  EXPECT_TRUE(CompareHashAndPassword(h.value, "s3cret").value);

  std::string low = HashPasswordWithCost("pw", 4).value;
  EXPECT_FALSE(CompareHashAndPassword(low, "pW").value);
  // The explicit length keeps the zero byte and the tail. Read as a C string this would be "pw"
  // and match.
  EXPECT_FALSE(CompareHashAndPassword(low, std::string("pw\0tail", 7)).value);
  std::string y = low;
  // Turns "$2b$04$" into "$2y$04$". The rest of the hash is untouched and must still match.
  y[2] = 'y';
  EXPECT_TRUE(CompareHashAndPassword(y, "pw").value);
  EXPECT_FALSE(HashPassword(std::string("a\0b", 3)).ok());
  // The "$2x$" and "$6$" values are 60 characters long like a real bcrypt hash (8 + 52 for the
  // latter), so length alone cannot reject them; the substr(0, 59) value is one short.
  for (std::string bad : {std::string(""), std::string("$2x$") + low.substr(4), low.substr(0, 59),
                          std::string("$6$salt$") + std::string(52, 'a')}) {
    EXPECT_FALSE(CompareHashAndPassword(bad, "pw").ok()) << bad;
  }
}

TEST_F(UserTest, ReadsTellMissingRowsFromFailures) {
  User bob = Insert("bob", "pw", true);
  auto found = GetUserByID(db_.engine(), bob.ID);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.Username, "bob");
  EXPECT_EQ(found.value.Email, "");  // withheld from every read

  User by_name;
  by_name.Username = "bob";
  EXPECT_EQ(GetUser(db_.engine(), by_name).value.ID, bob.ID);
  User with_email;
  with_email.Username = "bob";
  EXPECT_EQ(GetUserWithEmail(db_.engine(), with_email).value.Email, "bob@example.com");

  struct Case {
    web::Result<User> got;
    // IDs below 1 are reported as 0, while a positive ID without a row is reported as asked for.
    int64_t carried;
  } missing[] = {{GetUserByID(db_.engine(), 0), 0}, {GetUserByID(db_.engine(), -3), 0}, {GetUserByID(db_.engine(), bob.ID + 100), bob.ID + 100}, {GetUser(db_.engine(), User{}), 0}};
  for (const Case& c : missing) {
    // Must be fatal: the next line dereferences the cast error.
    ASSERT_TRUE(Is<ErrUserDoesNotExist>(c.got.err));
    EXPECT_EQ(As<ErrUserDoesNotExist>(c.got.err)->UserID, c.carried);
  }
  // Without a users table the read fails: that is no "does not exist".
  testing::DataTestDB empty;
  auto failed = GetUserByID(empty.engine(), bob.ID);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(Is<ErrUserDoesNotExist>(failed.err));
  EXPECT_EQ(web::AsHTTPErrorProcessor(failed.err), nullptr);
}

// Fractions are cut toward zero, so 5.9 gives 5 and -5.9 gives -5. A number beyond int64_t such as
// 1e30, an ID of another type, or a missing or non-string username is refused.
TEST(CurrentUser, IsMadeFromTheClaimsAlone) {
  struct Case {
    nlohmann::json claims;
    int64_t id;  // -1: ErrCouldNotGetUserID
  } cases[] = {
      {{{"id", 5}, {"username", "bob"}, {"email", "bob@example.com"}}, 5},
      {{{"id", 5.9}, {"username", "bob"}}, 5},
      {{{"id", -5.9}, {"username", "bob"}}, -5},
      {{{"username", "bob"}}, -1},
      {{{"id", "5"}, {"username", "bob"}}, -1},
      {{{"id", nullptr}, {"username", "bob"}}, -1},
      {{{"id", 1e30}, {"username", "bob"}}, -1},
      {{{"id", 5}}, -1},
      {{{"id", 5}, {"username", 3}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claims.dump());
    routes::Request req("GET", "/", {}, "", "127.0.0.1");
    req.Set("user", c.claims);
    auto u = GetCurrentUser(req);
    if (c.id == -1) {
      EXPECT_TRUE(Is<ErrCouldNotGetUserID>(u.err));
      continue;
    }
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u.value.ID, c.id);
    EXPECT_EQ(u.value.Username, "bob");
    // Empty even in the first case, whose claims do hold an email.
    EXPECT_EQ(u.value.Email, "");
  }
  routes::Request bare("GET", "/", {}, "", "127.0.0.1");
  EXPECT_TRUE(Is<ErrCouldNotGetUserID>(GetCurrentUser(bare).err));
}

}  // namespace
}  // namespace tarvolo::models
