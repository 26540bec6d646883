// The account endpoints end to end: the built binary on loopback, its mails caught by the SMTP
// sink, its tokens checked by an independent verifier (PyJWT). Accounts that a test only needs
// to exist are inserted with a cheap bcrypt hash; registration and the password changes pay cost 14.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>

#include "db/engine.h"
#include "models/user.h"
#include "models/accounts/user_credentials.h"
#include "support/child_process.h"
#include "models/accounts/user_email_confirm.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/mail_sink.h"
#include "support/server_process.h"
#include "support/test_env.h"
#include "utils/digest.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The plain password of the accounts made by AddUser; tests log in with it.
constexpr const char* kPassword = "cheap-password";

std::string Unique(const std::string& prefix) {
  // One generator, seeded once, serves the whole run. The suffix lies in 0..999999999, which makes
  // a clash with names or mail domains of other tests unlikely, though not impossible.
  static std::mt19937_64 rng{std::random_device{}()};
  return prefix + std::to_string(rng() % 1000000000);
}

// The message as sent: quoted-printable soft line breaks removed.
std::string Unfolded(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    // Near the end of the data compare() looks at the characters that are left, so a lone "="
    // there matches neither pattern and is copied.
    if (data.compare(i, 3, "=\r\n") == 0) {
      // Together with the loop's own step this passes over all three characters of the line break.
      i += 2;
      continue;
    }
    // An encoded equals sign is the one escape decoded here, as the link's "param=" depends on it:
    // "userEmailConfirm=3Dabc" becomes "userEmailConfirm=abc". Other escapes stay as they are.
    if (data.compare(i, 3, "=3D") == 0) {
      out += '=';
      i += 2;
      continue;
    }
    out += data[i];
  }
  return out;
}

// The token after `param=` in the mail's link.
std::string TokenIn(const SinkMessage& m, const std::string& param) {
  std::smatch match;
  // The soft breaks have to go first: quoted-printable lines hold at most 76 characters, so a
  // token of 400 letters is spread over several and the pattern would stop at the first break.
  std::string text = Unfolded(m.data);
  // Tokens are letters alone, so the match ends at the first other character, such as a quote or a
  // line end. No match gives an empty string, which the callers' length checks catch.
  if (!std::regex_search(text, match, std::regex(param + "=([A-Za-z]+)"))) return "";
  return match[1];
}

// The claims of a token as PyJWT verifies them with the server's secret (null when it refuses).
json VerifiedClaims(const std::string& token) {
  TempDir dir;
  auto script = dir.Write("verify.py",
                          "import jwt, json, sys\n"
                          "print(json.dumps(jwt.decode(sys.argv[1], sys.argv[2], algorithms=['HS256'])))\n");
  auto out = dir.path() / "claims.json";
  // Token and secret travel as single-quoted shell words, so neither may hold a single quote; a
  // JWT, being base64url parts joined by dots, has none.
  std::string cmd = "/usr/bin/python3 " + script.string() + " '" + token + "' '" + kServerJWTSecret + "' > " +
                    out.string() + " 2>/dev/null";
  // A bad signature or an expired token raises an exception in the script, which makes its exit
  // status non-zero.
  if (std::system(cmd.c_str()) != 0) return nullptr;
  // With exceptions switched off, unreadable output gives a discarded value. That is no object
  // either, so the caller's is_object() check covers it as well as the null above.
  return json::parse(ReadFile(out), nullptr, false);
}

// Whole seconds since the Unix epoch, the unit of a token's "exp" claim.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives each test its own server process, client and, when asked for, a direct way into the
// server's database. Start must run before the other helpers, since they use the server or the
// client it makes.
class AccountsTest : public ::testing::Test {
 protected:
  // mail: the server sends through the run's SMTP sink.
  void Start(bool mail) {
    ServerProcessOptions o;
    o.env = {{"TARVOLO_SERVICE_ROOTPATH", SourceDir().string()}};
    if (mail) {
      if (SmtpTestPort() == 0) GTEST_SKIP() << "no SMTP sink in this run";
      o.env.insert(o.env.end(), {{"TARVOLO_MAILER_ENABLED", "true"},
                                 {"TARVOLO_MAILER_HOST", "127.0.0.1"},
                                 {"TARVOLO_MAILER_PORT", std::to_string(SmtpTestPort())},
                                 {"TARVOLO_MAILER_FROMEMAIL", "tarvolo@accounts.test"}});
    }
    server_ = std::make_unique<ServerProcess>(o);
    ASSERT_TRUE(server_->Ready()) << server_->Stderr();
    client_ = std::make_unique<HttpClient>(server_->Port());
  }

  // An engine on the server's own database, for rows a test puts in place.
  db::Engine& Data() {
    // Opened at first use and kept for the test. It takes the database from the running server: a
    // schema name for MySQL, a file path otherwise.
    if (!data_) {
      db::Options o;
      if (TestDatabaseType() == "mysql") {
        const utils::HostPort address = MySQLTestAddress();
        o.type = db::DBType::MySQL;
        o.host = address.host;
        o.port = address.port;
        o.user = Env("TARVOLO_TEST_MYSQL_USER", "root");
        o.password = Env("TARVOLO_TEST_MYSQL_PASSWORD");
        o.database = server_->Database();
      } else {
        o.path = server_->Database();
      }
      data_ = db::Engine::Open(o).value;
    }
    return *data_;
  }

  models::User AddUser(const std::string& name, const std::string& email = "") {
    // Hashed once for the whole run and shared by the inserted rows. Cost 4 is the lowest bcrypt
    // allows, which keeps both this and the later logins quick.
    static const std::string hash = models::HashPasswordWithCost(kPassword, 4).value;
    models::User u;
    u.Username = name;
    u.Password = hash;
    u.Email = email;
    // The row bypasses registration and its confirmation mail, so it has to be marked active here
    // for logins to work.
    u.IsActive = true;
    EXPECT_EQ(Data().Insert(u), nullptr);
    return u;
  }

  HttpResponse Post(const std::string& path, const json& body, const std::string& token = "") {
    HttpHeaders h;
    // An empty token means no Authorization header at all, which is how a test acts as an
    // anonymous client.
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    return client_->JsonRequest("POST", "/api/v1" + path, body, h);
  }
  // Sends the body byte for byte, for what Post cannot express: broken JSON, forms, other content
  // types or no body. An empty type leaves the Content-Type header out.
  HttpResponse Raw(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& type, const std::string& token = "") {
    HttpHeaders h;
    if (!type.empty()) h.emplace_back("Content-Type", type);
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    return client_->Request(method, "/api/v1" + path, body, h);
  }
  std::string LoginToken(const std::string& name, const std::string& password) {
    HttpResponse r = Post("/login", {{"username", name}, {"password", password}});
    // A failed login is recorded without ending the test, and the result is then normally an empty
    // token.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json().value("token", "");
  }

  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> client_;
  std::shared_ptr<db::Engine> data_;
};

void ExpectCode(const HttpResponse& r, int status, int code) {
  EXPECT_EQ(r.status, status) << r.body;
  // An answer without "code" reads as 0, so it fails against the non-zero codes expected in these
  // tests.
  EXPECT_EQ(r.Json().value("code", 0), code) << r.body;
}

TEST_F(AccountsTest, RegisterConfirmAndLoginWithMail) {
  Start(true);
  // The sink's directory is shared by the run, so the mails are picked out by a domain that
  // belongs to this test, for example "@reg1234.test".
  const std::string domain = Unique("@reg") + ".test";
  const std::string name = Unique("ann");
  const std::string email = "ann" + domain;
  // The id is sent to show that a client cannot choose its own: the answer must carry another one.
  HttpResponse made = Post("/register", {{"username", name}, {"password", "a-good-password"}, {"email", email}, {"id", 777}});
  ASSERT_EQ(made.status, 200) << made.body;
  json user = made.Json();
  // The address is held back even in the answer to the registration that supplied it.
  EXPECT_EQ(user["email"], "");
  EXPECT_NE(user["id"], 777);
  EXPECT_GT(user["created"].get<int64_t>(), 0);

  // The password is right, but the address is not confirmed yet, which has its own code, 1012,
  // apart from the 1011 of wrong credentials.
  ExpectCode(Post("/login", {{"username", name}, {"password", "a-good-password"}}), 412, 1012);

  auto mails = WaitForSinkMessages(SmtpTestDir(), domain, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("Subject: " + name + " + Tarvolo = <3"), std::string::npos) << mails[0].data;
  const std::string token = TokenIn(mails[0], "userEmailConfirm");
  // Stops the test here when no token was found, since the steps below cut it up and send it.
  ASSERT_EQ(token.size(), 400u) << mails[0].data;

  // The last 399 letters of a real token must not match. The success that follows shows that the
  // failed try did not use the token up.
  ExpectCode(Post("/user/confirm", {{"token", token.substr(1)}}), 412, 1010);
  HttpResponse confirmed = Post("/user/confirm", {{"token", token}});
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.Json()["message"], "The email was confirmed successfully.");
  // A token works once: the same one is unknown after the confirmation.
  ExpectCode(Post("/user/confirm", {{"token", token}}), 412, 1010);

  // Taken before the login so that the time of issue lies between this value and the Now() read at
  // the end.
  const int64_t before = Now();
  HttpResponse login = Post("/login", {{"username", name}, {"password", "a-good-password"}});
  ASSERT_EQ(login.status, 200) << login.body;
  ASSERT_EQ(login.Json().size(), 1u);
  json claims = VerifiedClaims(login.Json()["token"]);
  ASSERT_TRUE(claims.is_object()) << "PyJWT refused the token";
  std::vector<std::string> keys;
  for (auto& [k, v] : claims.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"avatar", "email", "exp", "id", "username"}));
  EXPECT_EQ(claims["username"], name);
  EXPECT_EQ(claims["email"], email);
  EXPECT_EQ(claims["id"], user["id"]);
  EXPECT_EQ(claims["avatar"], utils::Md5(email));
  // Tokens last 259200 seconds, three days. With before = 1000, issue at 1001 and the last clock
  // reading at 1002, exp is 260201: 259201 after the first, within the lower bound, and 259199
  // after the last, within the upper one.
  EXPECT_GE(claims["exp"].get<int64_t>() - before, 259200);
  EXPECT_LE(claims["exp"].get<int64_t>() - Now(), 259200);

  // A wrong password and an unknown name give the same code, so the answer does not tell which
  // names exist.
  ExpectCode(Post("/login", {{"username", name}, {"password", "wrong-password"}}), 412, 1011);
  ExpectCode(Post("/login", {{"username", "nobody-" + name}, {"password", "a-good-password"}}), 412, 1011);
}

TEST_F(AccountsTest, RegistrationRefusals) {
  Start(false);
  AddUser("taken-name", "taken@refusals.test");
  // Just one value clashes in each of these two requests, so each code can be pinned to its cause:
  // 1001 for the name, 1002 for the address.
  ExpectCode(Post("/register", {{"username", "taken-name"}, {"password", "password-1"}, {"email", "x@refusals.test"}}),
             400, 1001);
  ExpectCode(Post("/register", {{"username", "fresh-name"}, {"password", "password-1"}, {"email", "taken@refusals.test"}}),
             400, 1002);
  ExpectCode(Post("/register", {{"username", "fresh-name"}}), 400, 1004);

  // Each of the three values breaks a rule of its own, and one answer must list them all instead
  // of stopping at the first.
  HttpResponse invalid = Post("/register", {{"username", "ab"}, {"password", "short"}, {"email", "not-an-address"}});
  ExpectCode(invalid, 400, 2002);
  EXPECT_EQ(invalid.Json()["message"], "Invalid Data");
  EXPECT_EQ(invalid.Json()["invalid_fields"].size(), 3u) << invalid.body;

  struct Case {
    std::string body, type;
  };
  // Bodies that never become a user: empty, cut short, null, a wrong value type and two content
  // types that are not accepted. All must end in the same message.
  const Case unbound[] = {
      {"", "application/json"},
      {"{\"username\": ", "application/json"},
      {"null", "application/json"},
      {"{\"username\": 5}", "application/json"},
      {"<user><username>x</username></user>", "application/xml"},
      {"username=x", "text/plain"},
  };
  for (const Case& c : unbound) {
    HttpResponse r = Raw("POST", "/register", c.body, c.type);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.Json()["message"], "No or invalid user model provided.") << c.body;
  }
  // The one row is the account inserted at the top, so none of the refused requests left a user
  // behind.
  EXPECT_EQ(Data().Count(models::User::Desc()).value, 1) << "nothing registered";
}

TEST_F(AccountsTest, RegisterWithoutMailIsActiveAtOnceAndTheTokenWorks) {
  Start(false);
  const std::string name = Unique("bo");
  HttpResponse made = Raw("POST", "/register", "username=" + name + "&password=form-password&email=bo%40form.test",
                          "application/x-www-form-urlencoded");
  ASSERT_EQ(made.status, 200) << made.body;
  // Logging in straight away proves the account active: without a mailer there is no confirmation
  // to wait for.
  std::string token = LoginToken(name, "form-password");

  HttpResponse me = Raw("GET", "/user", "", "", token);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.Json()["username"], name);
  EXPECT_EQ(me.Json()["email"], "");

  HttpResponse tea = Raw("POST", "/tokenTest", "", "", token);
  EXPECT_EQ(tea.status, 418);
  EXPECT_EQ(tea.Json()["message"], "\xF0\x9F\x8D\xB5");
  // The server's output reaches the test apart from the HTTP answer, so it is given up to five
  // seconds to appear.
  EXPECT_TRUE(server_->WaitForStdout("true\n", 5s));

  // An empty body fails to bind and gets a plain message, while a bound body that lacks the
  // password gets code 1004.
  EXPECT_EQ(Raw("POST", "/login", "", "application/json").Json()["message"], "Please provide a username and password.");
  ExpectCode(Post("/login", {{"username", name}}), 400, 1004);
}

TEST_F(AccountsTest, PasswordResetByMailedToken) {
  Start(true);
  const std::string domain = Unique("@reset") + ".test";
  const std::string name = Unique("cy");
  AddUser(name, "cy" + domain);

  // Three ways to name no account: a malformed address fails validation, whereas an unknown one
  // and a missing one both end in 404.
  HttpResponse invalid = Post("/user/password/token", {{"email", "no-address"}});
  ExpectCode(invalid, 400, 2002);
  ExpectCode(Post("/user/password/token", {{"email", "nobody" + domain}}), 404, 1005);
  ExpectCode(Post("/user/password/token", json::object()), 404, 1005);
  EXPECT_EQ(Raw("POST", "/user/password/token", "", "application/json").Json()["message"], "No username provided.");

  HttpResponse sent = Post("/user/password/token", {{"email", "cy" + domain}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.Json()["message"], "Token was sent.");
  auto mails = WaitForSinkMessages(SmtpTestDir(), domain, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("Subject: Reset your password on Tarvolo"), std::string::npos);
  const std::string token = TokenIn(mails[0], "userPasswordReset");
  ASSERT_EQ(token.size(), 400u);

  // Refused without spending the token, as the reset with the same token two steps below still
  // succeeds.
  ExpectCode(Post("/user/password/reset", {{"token", token}, {"new_password", ""}}), 400, 1004);
  ExpectCode(Post("/user/password/reset", {{"token", ""}, {"new_password", "new-password"}}), 412, 1009);
  HttpResponse reset = Post("/user/password/reset", {{"token", token}, {"new_password", "new-password"}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.Json()["message"], "The password was updated successfully.");
  ExpectCode(Post("/user/password/reset", {{"token", token}, {"new_password", "other-password"}}), 412, 1009);

  // The count includes the first mail, so 2 waits for the notice that follows the change.
  mails = WaitForSinkMessages(SmtpTestDir(), domain, 2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[1].data.find("Subject: Your password on Tarvolo was changed"), std::string::npos);
  // The raw data is searched, where line breaks would split the full 400 letters and hide a match;
  // a prefix of 40 is short enough to fit on one line.
  EXPECT_EQ(mails[1].data.find(token.substr(0, 40)), std::string::npos) << "the token is not mailed again";

  EXPECT_FALSE(LoginToken(name, "new-password").empty());
  // The old password must stop working, not merely be joined by the new one.
  ExpectCode(Post("/login", {{"username", name}, {"password", kPassword}}), 412, 1011);
}

TEST_F(AccountsTest, PasswordChange) {
  Start(false);
  const std::string name = Unique("di");
  AddUser(name);
  const std::string token = LoginToken(name, kPassword);
  // Form bodies bind by the declared field names; file parts are ignored.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"Username\"\r\n\r\n" + name +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"password\"; filename=\"p.txt\"\r\n\r\nignored"
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"Password\"\r\n\r\n" + kPassword + "\r\n--XyZ--\r\n";
  // The file part named "password" holds a wrong value and comes before the real field, so a 200
  // shows that it neither won nor blocked the field after it.
  EXPECT_EQ(Raw("POST", "/login", multipart, "multipart/form-data; boundary=XyZ").status, 200);

  ExpectCode(Post("/user/password", {{"old_password", "wrong"}, {"new_password", "next-password"}}, token), 412, 1011);
  ExpectCode(Post("/user/password", {{"old_password", kPassword}, {"new_password", ""}}, token), 400, 1004);
  // A missing new or old password is treated like an empty one.
  ExpectCode(Post("/user/password", {{"new_password", "next-password"}}, token), 400, 1004);
  EXPECT_EQ(Raw("POST", "/user/password", "[", "application/json", token).Json()["message"], "No password provided.");
  EXPECT_EQ(Post("/user/password", {{"old_password", kPassword}, {"new_password", "x"}}).status, 400) << "no token";

  // The old password is still accepted here, which shows that the refused attempts above changed
  // nothing.
  HttpResponse changed = Post("/user/password", {{"old_password", kPassword}, {"new_password", "next-password"}}, token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_FALSE(LoginToken(name, "next-password").empty());
}

// bcrypt would cut a password at a NUL byte: every way of setting one refuses it as bad input.
TEST_F(AccountsTest, PasswordsWithANulByteAreRefusedAsInvalidData) {
  Start(false);
  // The NUL is added as a single char because a literal with one inside would be cut there when
  // turned into a std::string.
  const std::string nul_password = std::string("abcd") + '\0' + "efgh";
  const std::string name = Unique("nul");
  AddUser(name);
  const std::string reset_token = "a-reset-token-for-the-nul-test";
  models::User with_token;
  // The table holds the digest of a reset token while the request carries the token itself, so the
  // row gets TokenDigest's result.
  with_token.PasswordResetToken = models::TokenDigest(reset_token);
  // Naming the one column keeps the blank fields of with_token from overwriting the name and
  // password of the row.
  ASSERT_TRUE(Data().Update(with_token, db::Cond::Eq("username", name), &models::User::PasswordResetToken).ok());
  const std::string token = LoginToken(name, kPassword);

  struct Case {
    std::string path;
    json body;
    std::string token;
  };
  const Case cases[] = {
      {"/register", {{"username", Unique("nul")}, {"password", nul_password}}, ""},
      {"/user/password/reset", {{"token", reset_token}, {"new_password", nul_password}}, ""},
      {"/user/password", {{"old_password", kPassword}, {"new_password", nul_password}}, token},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponse r = Post(c.path, c.body, c.token);
    ExpectCode(r, 400, 2002);
    json fields = r.Json()["invalid_fields"];
    ASSERT_EQ(fields.size(), 1u) << r.body;
    // rfind with position 0 tests for a prefix. Being the sole entry, it shows that the password
    // alone was at fault.
    EXPECT_EQ(fields[0].get<std::string>().rfind("password: ", 0), 0u) << r.body;
  }
  // Neither the reset nor the change took effect before the refusal.
  EXPECT_FALSE(LoginToken(name, kPassword).empty()) << "the password stays";
  EXPECT_EQ(Data().Count(models::User::Desc()).value, 1) << "nothing registered";
}

// The binder reads the first JSON value of a body and ignores what follows it.
TEST_F(AccountsTest, TextAfterTheFirstJSONValueIsIgnored) {
  Start(false);
  const std::string name = Unique("tail");
  AddUser(name);
  const std::string login = json{{"username", name}, {"password", kPassword}}.dump();
  // The second tail is a complete object with a wrong password: if it were merged or read in place
  // of the first, the login would fail.
  for (const std::string& tail : {std::string(" trailing"), std::string("{\"password\":\"other\"}"), std::string("}")}) {
    SCOPED_TRACE(tail);
    HttpResponse r = Raw("POST", "/login", login + tail, "application/json");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.Json().value("token", "").empty());
  }
}

TEST_F(AccountsTest, UserSearchNeverShowsAddresses) {
  Start(false);
  AddUser("searcher", "searcher@search.test");
  AddUser("sea-lion", "lion@search.test");
  AddUser("walrus", "walrus@search.test");
  const std::string token = LoginToken("searcher", kPassword);

  auto names = [&](const std::string& query) {
    HttpResponse r = Raw("GET", "/users" + query, "", "", token);
    EXPECT_EQ(r.status, 200) << r.body;
    // The raw body is searched, so an address would be caught in whichever field it appeared.
    EXPECT_EQ(r.body.find("@search.test"), std::string::npos) << r.body;
    std::vector<std::string> out;
    json j = r.Json();
    // A search without hits answers JSON null, not an empty array; the marker keeps the two apart
    // in the comparisons below.
    if (j.is_null()) return std::vector<std::string>{"null"};
    for (const auto& u : j) out.push_back(u["username"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The address of walrus contains "sea" too, in "search.test". Its absence shows that addresses
  // are not searched, so a query cannot be used to probe for them.
  EXPECT_EQ(names("?s=sea"), (std::vector<std::string>{"sea-lion", "searcher"}));
  // A match inside the name counts, not just one at its start.
  EXPECT_EQ(names("?s=lion"), std::vector<std::string>{"sea-lion"});
  EXPECT_EQ(names(""), (std::vector<std::string>{"sea-lion", "searcher", "walrus"}));
  EXPECT_EQ(names("?s=nobody"), std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace tarvolo::testing
