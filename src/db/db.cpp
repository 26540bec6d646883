#include "db/db.h"

#include <cstdlib>

#include "config/config.h"
#include "log/log.h"

namespace tarvolo::db {

Options OptionsFromConfig() {
  if (config::GetString("database.type").empty()) (void)config::InitConfig();
  Options o;
  if (config::GetString("database.type") == "mysql") {
    o.type = DBType::MySQL;
    // The host setting may carry a port; without one the server's default applies.
    std::string host = config::GetString("database.host");
    if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
      o.port = std::atoi(host.c_str() + colon + 1);
      host = host.substr(0, colon);
    } else if (host.size() > 2 && host.front() == '[') {
      auto close = host.find(']');
      if (close + 1 < host.size() && host[close + 1] == ':') o.port = std::atoi(host.c_str() + close + 2);
      host = host.substr(1, close - 1);
    }
    o.host = host.empty() ? "127.0.0.1" : host;
    o.user = config::GetString("database.user");
    o.password = config::GetString("database.password");
    o.database = config::GetString("database.database");
    o.max_connections = static_cast<int>(config::GetInt("database.openconnections"));
  } else {
    o.type = DBType::SQLite;
    o.path = config::GetString("database.path");
    if (o.path.empty()) o.path = "./db.db";
  }
  o.show_sql = config::GetString("log.database") != "off";
  o.log = log::GetLogWriter("database");
  return o;
}

web::Result<std::shared_ptr<Engine>> CreateDBEngine() {
  auto e = Engine::Open(OptionsFromConfig());
  if (!e.ok()) return e.err;
  return e.value;
}

}  // namespace tarvolo::db
