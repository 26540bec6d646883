#include "cmd/commands.h"

namespace tarvolo::cmd {

int RunMigrate() { return 0; }
int RunMigrateList() { return 0; }
int RunMigrateRollback(const std::string&) { return 0; }

}  // namespace tarvolo::cmd
