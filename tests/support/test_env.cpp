#include "support/test_env.h"

#include <cstdlib>

namespace tarvolo::testing {

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string TestDatabaseType() { return Env("TARVOLO_TEST_DB", "sqlite") == "mysql" ? "mysql" : "sqlite"; }

}  // namespace tarvolo::testing
