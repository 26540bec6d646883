// Facts about the test run that scripts/test passes in through the environment.
#pragma once

#include <string>

#include "utils/host_port.h"

namespace tarvolo::testing {

// "sqlite" or "mysql": the engine this run of the suite uses (TARVOLO_TEST_DB).
std::string TestDatabaseType();
// An environment value, or the fallback when unset or empty.
std::string Env(const char* name, const std::string& fallback = "");
// The run's MariaDB address (TARVOLO_TEST_MYSQL_HOST; "127.0.0.1:3306" when unset).
utils::HostPort MySQLTestAddress();

}  // namespace tarvolo::testing
