// Signing and verifying tokens, and the token step's refusals as a client sees them.
#include <gtest/gtest.h>

#include "http/base64.h"
#include "http/token.h"
#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

constexpr const char* kKey = "fixture-key";
// Made with another implementation (PyJWT) over the same claims and key.
constexpr const char* kForeignToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJ1c2VybmFtZSI6ImFsaWNlIiwiZW1haWwiOiJhQGV4YW1wbGUuY29tIiwiaWQiOjcsImV4cCI6NDEwMjQ0NDgwMCwiYXZhdGFyIjoieCJ9."
    "rYeXGiwaJCvDTe2TMp-uGmWfYld73p17aBLkA6vFQkk";
// Refused below although it is verified with the same key: the verifier does not accept HS512.
constexpr const char* kForeignHS512 =
    "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJ1c2VybmFtZSI6ImFsaWNlIiwiaWQiOjd9."
    "DKl9VA81mPt2QSLKMz5mHZg7PqofJAe9VdXdh3z_0vqsLJ7192PixmxYv0s3u8i_mFEMy7iswBpYBoOvScBAVw";

// Whole seconds since the epoch, the unit of the exp, iat and nbf claims.
int64_t Now() { return std::time(nullptr); }

// Takes ordered_json because the order of the claims becomes part of the signed bytes; plain json
// would sort the keys and give another token. The check is an EXPECT since ASSERT cannot be used
// in a function that returns a value.
std::string Sign(const nlohmann::ordered_json& claims, const std::string& key = kKey) {
  auto token = SignToken(claims, key);
  EXPECT_TRUE(token.ok());
  return token.value;
}

TEST(Token, InteroperatesWithAnotherImplementation) {
  nlohmann::ordered_json claims = {
      {"username", "alice"}, {"email", "a@example.com"}, {"id", 7}, {"exp", 4102444800}, {"avatar", "x"}};
  // Comparing whole tokens works because HS256 is deterministic: equal header, claims, order and
  // key give equal text.
  EXPECT_EQ(Sign(claims), kForeignToken);
  auto verified = VerifyToken(kForeignToken, kKey, Now());
  ASSERT_TRUE(verified.ok()) << verified.err->Message();
  EXPECT_EQ(verified.value["id"], 7);
  EXPECT_EQ(verified.value["username"], "alice");
}

TEST(Token, LoginClaimsCarryExactlyTheFiveClaims) {
  auto claims = LoginClaims("bob", "", 42, 1'700'000'000);
  // The dump also fixes the order of the claims. The expiry is the given time plus three days:
  // 1700000000 + 259200 = 1700259200.
  EXPECT_EQ(claims.dump(), R"({"username":"bob","email":"","id":42,"exp":1700259200,)"
                           R"("avatar":"d41d8cd98f00b204e9800998ecf8427e"})");
}

TEST(Token, VerificationRefusesBadClaimsAndForgeries) {
  // One clock reading serves both for building and for verifying the tokens, so the cases at
  // exactly `now` and `now - 1` cannot drift while the test runs.
  const int64_t now = Now();
  auto base = [&] { return nlohmann::ordered_json{{"username", "alice"}, {"id", 7}, {"exp", now + 60}}; };
  // Changes one claim and then signs properly with the right key, so a refusal must come from the
  // claim check and not from the signature.
  auto with = [&](const char* key, nlohmann::ordered_json v) {
    auto c = base();
    c[key] = std::move(v);
    return Sign(c);
  };
  auto without = [&](const char* key) {
    auto c = base();
    c.erase(key);
    return Sign(c);
  };
  std::string good = Sign(base());
  std::string parts[3];
  // For the third part find returns npos; the oversized count makes substr take the rest of the
  // string. `start` then wraps to 0, which no longer matters as the loop ends.
  for (std::size_t i = 0, start = 0; i < 3; ++i) {
    auto dot = good.find('.', start);
    parts[i] = good.substr(start, dot - start);
    start = dot + 1;
  }
  // The same claims with id 8 instead of 7, joined below to the signature made for id 7.
  std::string tampered_payload = Base64URLEncode(R"({"username":"alice","id":8,"exp":)" + std::to_string(now + 60) + "}");

  struct Case {
    const char* what;
    std::string token;
    bool ok;
  };
  // The edges lie close together: exp equal to `now` still passes while one second less fails, and
  // 2^63 is the first value past a signed 64-bit id.
  const Case cases[] = {
      {"valid", good, true},
      {"exp is exactly now", with("exp", now), true},
      {"no exp", without("exp"), true},
      {"foreign HS512", kForeignHS512, false},
      {"other key", Sign(base(), "other-key"), false},
      {"tampered payload", parts[0] + "." + tampered_payload + "." + parts[2], false},
      {"alg none", Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." + parts[1] + ".", false},
      {"alg none keeping the signature", Base64URLEncode(R"({"alg":"none"})") + "." + parts[1] + "." + parts[2], false},
      {"padding in the signature", good + "=", false},
      {"two parts", parts[0] + "." + parts[1], false},
      {"four parts", good + ".x", false},
      {"expired", with("exp", now - 1), false},
      {"exp as text", with("exp", std::to_string(now + 60)), false},
      {"iat in the future", with("iat", now + 60), false},
      {"nbf in the future", with("nbf", now + 60), false},
      {"id with a fraction", with("id", 5.9), false},
      {"id as text", with("id", "7"), false},
      {"id beyond 64 bits", with("id", uint64_t{1} << 63), false},
      {"no id", without("id"), false},
      {"username as number", with("username", 1), false},
      {"no username", without("username"), false},
      {"email as number", with("email", 1), false},
  };
  for (const auto& c : cases) {
    auto result = VerifyToken(c.token, kKey, now);
    EXPECT_EQ(result.ok(), c.ok) << c.what << (result.err ? ": " + result.err->Message() : "");
  }
}

TEST(TokenStep, RefusesWithTheExactAnswers) {
  TestServer srv([](Router& r) {
    Group& api = r.NewGroup("/api/v1");
    api.Use(TokenStep(kKey));
    // Dereferences the stored claims without a check: the handler runs only after TokenStep has
    // accepted the token and put them there.
    api.GET("/me", [](Request& req) { return req.JSON(200, *req.Get(kUserContextKey)); });
  });
  std::string token = Sign(LoginClaims("alice", "a@example.com", 7, Now()));
  // Issued one second more than a full lifetime ago, so exp is `now - 1`. Exactly one lifetime
  // would not do, because exp equal to `now` is still valid.
  std::string expired = Sign(LoginClaims("alice", "", 7, Now() - kTokenLifetimeSeconds - 1));
  // 400 means that the header is absent or does not have the form "Bearer token", with the scheme
  // matched by case; 401 means that a token was found but failed verification.
  const std::pair<std::string, int> cases[] = {
      {"", 400},
      {"bearer " + token, 400},
      {"Bearer", 400},
      {"Bearer ", 400},
      {"Basic YTpi", 400},
      {"Bearer  " + token, 401},  // the second blank becomes part of the token
      {"Bearer garbage", 401},
      {"Bearer " + expired, 401},
      {"Bearer " + Sign(LoginClaims("alice", "", 7, Now()), "other"), 401},
  };
  for (const auto& [auth, status] : cases) {
    SCOPED_TRACE(auth);
    testing::HttpHeaders headers;
    // The empty case sends no Authorization header at all, rather than an empty one.
    if (!auth.empty()) headers.emplace_back("Authorization", auth);
    auto res = srv.Request("GET", "/api/v1/me", "", headers);
    EXPECT_EQ(res.status, status);
    // Compares parsed JSON, so spacing and a trailing newline do not count.
    EXPECT_EQ(res.Json(), (nlohmann::json{{"message", status == 400 ? "missing or malformed jwt" : "invalid or expired jwt"}}));
  }
  auto res = srv.Request("GET", "/api/v1/me", "", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["id"], 7);
  EXPECT_EQ(res.Json()["email"], "a@example.com");
}

}  // namespace
}  // namespace tarvolo::routes::test
