// The factory of database engines from the `database` settings.
#pragma once

#include <memory>

#include "db/engine.h"
#include "base/error.h"

namespace tarvolo::db {

// A new, independent engine: MySQL when `database.type` is exactly "mysql" (`database.host` as
// host, host:port or [v6]:port, always reached over TCP, "localhost" too; `database.user`,
// `.password`, `.database`, at most
// `database.openconnections` sessions), SQLite on `database.path` ("./db.db" when empty)
// otherwise. Statements are logged on the "database" channel unless `log.database` is "off".
// Nothing is opened here.
web::Result<std::shared_ptr<Engine>> CreateDBEngine();

// The Options CreateDBEngine uses; a `database.host` that is no address is an error.
web::Result<Options> OptionsFromConfig();

}  // namespace tarvolo::db
