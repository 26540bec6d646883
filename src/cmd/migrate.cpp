#include "cmd/commands.h"
#include "migration/migration.h"

namespace tarvolo::cmd {

// Failures end the process inside the migration operations (exit status 1).
int RunMigrate() {
  migration::Migrate(nullptr);
  return 0;
}

int RunMigrateList() {
  migration::ListMigrations();
  return 0;
}

int RunMigrateRollback(const std::string& name) {
  migration::Rollback(name);
  return 0;
}

}  // namespace tarvolo::cmd
