/*
 * Turns the settings into Options and an engine; a malformed MySQL address stops here, while a
 * wrong password only surfaces when a session first connects.
 */
#include "db/db.h"

#include <utility>

#include "config/config.h"
#include "log/log.h"
#include "utils/host_port.h"

namespace tarvolo::db {

web::Result<Options> OptionsFromConfig() {
  // An empty type is taken to mean the settings are not loaded yet. The load result is dropped: a
  // type still empty afterwards selects SQLite.
  if (config::GetString("database.type").empty()) (void)config::InitConfig();
  Options o;
  if (config::GetString("database.type") == "mysql") {
    o.type = DBType::MySQL;
    // The host setting may carry a port; without one the server's default applies.
    auto address = utils::ParseHostPort(config::GetString("database.host"), o.port);
    if (!address.ok()) return address.err;
    o.host = address.value.host.empty() ? "127.0.0.1" : address.value.host;
    o.port = address.value.port;
    o.user = config::GetString("database.user");
    o.password = config::GetString("database.password");
    o.database = config::GetString("database.database");
    o.max_connections = static_cast<int>(config::GetInt("database.openconnections"));
  } else {
    // The openconnections setting is not read on this branch, so it does not cap SQLite sessions.
    o.type = DBType::SQLite;
    o.path = config::GetString("database.path");
    if (o.path.empty()) o.path = "./db.db";
  }
  // This silences statements only; warnings still reach the writer.
  o.show_sql = config::GetString("log.database") != "off";
  o.log = log::GetLogWriter("database");
  return o;
}

web::Result<std::shared_ptr<Engine>> CreateDBEngine() {
  auto o = OptionsFromConfig();
  if (!o.ok()) return o.err;
  auto e = Engine::Open(std::move(o.value));
  if (!e.ok()) return e.err;
  return e.value;
}

}  // namespace tarvolo::db
