#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/request.h"

namespace tarvolo::routes {
namespace {

// Credentials of the calendar feed's "Authorization" header; a null result is answered as if none
// were sent.
TEST(BasicAuth, ReadsNameAndPasswordOrNothing) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"Basic YW5uOnM6ZWNyZXQ=", {{"ann", "s:ecret"}}},  // the password may hold colons
      {"basic YW5uOnM6ZWNyZXQ=", {{"ann", "s:ecret"}}},  // the scheme is case-blind
      {"BASIC w5xuw686cHc=", {{"Ünï", "pw"}}},
      {"Basic OnB3", {{"", "pw"}}},  // empty parts are left for the credential check to refuse
      {"Basic YW5uOg==", {{"ann", ""}}},
      {"Basic bm9jb2xvbg==", std::nullopt},  // no colon
      {"Basic YW5uOnM6ZWNyZXQ", std::nullopt},  // padding missing
      {"Basic YW5u*nM6ZWNyZXQ=", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basic", std::nullopt},
      {"Bearer YW5uOnM6ZWNyZXQ=", std::nullopt},
      {"BasicYW5uOnM6ZWNyZXQ=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    Headers headers;
    if (c.header) headers.emplace_back("Authorization", *c.header);
    Request req("GET", "/api/v1/tasks/caldav", headers, "", "127.0.0.1");
    auto got = req.BasicAuth();
    std::string label = c.header.value_or("(none)");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << label;
    if (got) {
      EXPECT_EQ(got->username, c.want->first) << label;
      EXPECT_EQ(got->password, c.want->second) << label;
    }
  }
}

}  // namespace
}  // namespace tarvolo::routes
