// The bodies of the commands; the dispatch in cmd.cpp calls them after the configuration is
// loaded. Each returns the process exit status.
#pragma once

#include <string>

namespace tarvolo::cmd {

int RunWeb();                                  // web.cpp: the server's start and orderly stop
int RunMigrate();                              // migrate.cpp: apply pending migrations
int RunMigrateList();                          // migrate.cpp: print the applied migrations
int RunMigrateRollback(const std::string& name);  // migrate.cpp: roll back to a named one

}  // namespace tarvolo::cmd
