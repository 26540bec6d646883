// Versioned schema migrations: the registry, the runner and the three operations behind the
// `migrate` commands. All of them work on a database engine of their own, never on the request
// engine. Run on the main thread, before the server serves, or as a whole command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/engine.h"
#include "web/web.h"

namespace tarvolo::migration {

struct Migration {
  std::string ID;  // 14 digits: year, month, day, hour, minute, second
  std::string Description;
  std::function<web::ErrorPtr(db::Executor&)> Migrate;
  std::function<web::ErrorPtr(db::Executor&)> Rollback;
};

// The registered migrations, sorted by ID.
std::vector<Migration> Registry();

// Brings the database up to date; on an empty one creates the tables and records every
// migration as applied. With a null engine, one is made. Every failure logs its message at
// CRITICAL ("Could not connect to db: %v", "Migration failed: %v") and ends the process with
// exit status 1; success logs "Ran all migrations successfully.". The server start calls this.
void Migrate(db::Engine* engine);
// Undoes the applied migrations after the named one ("Could not rollback: %v" / "Rolled back
// successfully.").
void Rollback(const std::string& id);
// Prints the table of recorded migrations on standard output.
void ListMigrations();

// The steps behind the operations, returning error values instead of ending the process.
web::ErrorPtr RunMigrations(db::Engine& engine, const std::vector<Migration>& registry);
web::ErrorPtr RunRollback(db::Engine& engine, const std::vector<Migration>& registry, const std::string& id);
// The thirteen tables, in GetTables order; the first error is returned.
web::ErrorPtr initSchema(db::Executor& ex);
// Drops a column when it is there; a re-run after a crash finds it gone and succeeds.
web::ErrorPtr dropTableColum(db::Executor& ex, const std::string& table, const std::string& column);
// Drops the index of the table when it is there.
web::ErrorPtr dropIndex(db::Executor& ex, const std::string& table, const std::string& name);
// Runs step on the ids a few hundred at a time, so that no statement binds too many; the first
// error is returned.
web::ErrorPtr eachIDChunk(const std::vector<int64_t>& ids,
                          const std::function<web::ErrorPtr(const std::vector<int64_t>&)>& step);
// Deletes the rows of the table with the given ids, a few hundred per statement.
web::ErrorPtr deleteByIDs(db::Executor& ex, const db::Descriptor& d, const std::vector<int64_t>& ids);
// Drops the unique indexes the record declares over several columns, where they are there.
web::ErrorPtr dropUniqueIndexes(db::Executor& ex, const db::Descriptor& d);
// Removes stored duplicate shares of one pair (keeping the highest valid level, then the oldest
// row) and adds the unique index over each share table's pair; and the index removal back.
web::ErrorPtr removeDuplicateShares(db::Executor& ex);
web::ErrorPtr dropShareUniqueIndexes(db::Executor& ex);
// Removes stored duplicate member rows of one team and user (keeping the oldest, an admin when
// any of them was) and makes the pair unique.
web::ErrorPtr oneRowPerTeamMember(db::Executor& ex);
// The bordered table of ListMigrations for the given rows of (id, description).
std::string RenderTable(const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace tarvolo::migration
