/*
 * Reads the test run's settings from the environment, with defaults for a plain local run.
 */
#include "support/test_env.h"

#include <cstdlib>

namespace tarvolo::testing {

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

utils::HostPort MySQLTestAddress() {
  auto address = utils::ParseHostPort(Env("TARVOLO_TEST_MYSQL_HOST", "127.0.0.1:3306"), 3306);
  // An address that does not parse falls back to the default as well.
  return address.ok() ? address.value : utils::HostPort{"127.0.0.1", 3306};
}

// Any value other than "mysql" selects sqlite.
std::string TestDatabaseType() { return Env("TARVOLO_TEST_DB", "sqlite") == "mysql" ? "mysql" : "sqlite"; }

}  // namespace tarvolo::testing
