/*
 * Runs a table of host and port texts through ParseHostPort, comparing the parts of accepted ones
 * and expecting an error for the others, then checks that JoinHostPort puts the brackets back.
 */
#include "utils/host_port.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarvolo::utils {
namespace {

TEST(ParseHostPort, SplitsEveryWrittenFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    // Used when the text has no port or ends in a bare colon; with nullopt, "host" is refused but
    // ":6379" passes.
    std::optional<int> default_port;
    const char* host;  // null: refused
    int port;
  };
  // The default of 1 beside "[::1]:3306" shows that a written port wins, and 65536 is one above
  // the highest port.
  const Case cases[] = {
      {"localhost", 3306, "localhost", 3306},
      {"localhost:3307", 3306, "localhost", 3307},
      {"127.0.0.1:0", 3306, "127.0.0.1", 0},
      {":6379", std::nullopt, "", 6379},
      {"[::1]:3306", 1, "::1", 3306},
      {"[fe80::1]", 3306, "fe80::1", 3306},
      {"db.example:", 3306, "db.example", 3306},
      {"", 3306, "", 3306},
      {"::1", 3306, nullptr, 0},           // a bare IPv6 address needs brackets
      {"fe80::1:3306", 3306, nullptr, 0},
      {"[::1", 3306, nullptr, 0},
      {"[::1]3306", 3306, nullptr, 0},
      {"host:65536", 3306, nullptr, 0},
      {"host:-1", 3306, nullptr, 0},
      {"host:33o6", 3306, nullptr, 0},
      {"host", std::nullopt, nullptr, 0},  // a port is required here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseHostPort(c.text, c.default_port);
    // A refused row has no value to compare, so its port of 0 is never looked at.
    if (c.host == nullptr) {
      EXPECT_FALSE(got.ok());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.err->Message();
    EXPECT_EQ(got.value.host, c.host);
    EXPECT_EQ(got.value.port, c.port);
  }
  EXPECT_EQ(JoinHostPort("::1", 3306), "[::1]:3306");
  EXPECT_EQ(JoinHostPort("db.example", 25), "db.example:25");
}

}  // namespace
}  // namespace tarvolo::utils
