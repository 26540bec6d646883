#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config.h"
#include "db/db.h"
#include "support/data_db.h"

namespace tarvolo::db {
namespace {

// The client library would take "localhost" for its Unix socket and drop the port: with the
// server on a loopback port, that fails or reaches whatever server owns the default socket.
TEST(MySQLConnect, LocalhostWithAPortGoesOverTCPToThatPort) {
  if (testing::TestDatabaseType() != "mysql") GTEST_SKIP() << "MySQL runs only";
  testing::DataTestDB t;
  ASSERT_EQ(t.error(), "");
  const int port = t.options().port;
  const std::string address = "localhost:" + std::to_string(port);
  ::setenv("TARVOLO_DATABASE_TYPE", "mysql", 1);
  ::setenv("TARVOLO_DATABASE_HOST", address.c_str(), 1);
  ::setenv("TARVOLO_DATABASE_USER", t.options().user.c_str(), 1);
  ::setenv("TARVOLO_DATABASE_PASSWORD", t.options().password.c_str(), 1);
  ::setenv("TARVOLO_DATABASE_DATABASE", t.options().database.c_str(), 1);
  config::InitConfig();
  auto engine = CreateDBEngine();
  ASSERT_TRUE(engine.ok()) << engine.err->Message();
  auto served_by = engine.value->QueryInts("SELECT @@port");
  ASSERT_TRUE(served_by.ok()) << served_by.err->Message();
  EXPECT_EQ(served_by.value, std::vector<int64_t>{port});

  config::Set("database.host", "::1");  // a bare IPv6 address is refused, not guessed
  EXPECT_FALSE(CreateDBEngine().ok());
}

}  // namespace
}  // namespace tarvolo::db
