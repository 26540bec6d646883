// The database a reference program of bench/run reaches, from its command line: one SQLite file
// or one MySQL server (password: MYSQL_PWD, so that it shows in no process list).
#pragma once

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

struct Target {
  std::string sqlite, mysql, user, database;
};

inline void AddTargetOptions(CLI::App& app, Target& t) {
  auto* lite = app.add_option("--sqlite", t.sqlite, "SQLite file");
  auto* my = app.add_option("--mysql", t.mysql, "MySQL host:port")->excludes(lite);
  lite->excludes(my);
  app.add_option("--user", t.user)->needs(my);
  app.add_option("--database", t.database)->needs(my);
}

// False, with a message, when the command line named no database.
inline bool TargetGiven(const Target& t) {
  if (!t.sqlite.empty() || !t.mysql.empty()) return true;
  std::fprintf(stderr, "--sqlite or --mysql is required\n");
  return false;
}

inline void OpenMySQL(soci::session& s, const Target& t) {
  auto colon = t.mysql.rfind(':');
  const char* pw = std::getenv("MYSQL_PWD");
  std::string conn = "host=" + t.mysql.substr(0, colon) +
                     (colon == std::string::npos ? "" : " port=" + t.mysql.substr(colon + 1)) + " user=" + t.user +
                     " db=" + t.database + " charset=utf8mb4";
  if (pw != nullptr && *pw != '\0') conn += std::string(" password=") + pw;
  s.open(*soci::factory_mysql(), conn);
}
