// The migration runner: its bookkeeping table, migrate and roll back.
#include <set>

#include "db/db.h"
#include "log/log.h"
#include "migration/migration.h"

namespace tarvolo::migration {
namespace {

// Marks a database whose tables were created directly; RunMigrations refuses a registry that uses
// this ID.
constexpr const char* kSchemaInit = "SCHEMA_INIT";

// One row of the table `migration`: the identifier of an applied migration.
struct MigrationRecord : db::Record {
  std::string ID;
  std::string Description;
  TARVOLO_RECORD()
};
const db::Descriptor& MigrationRecord::Desc() {
  static const db::Descriptor d = db::MakeDescriptor<MigrationRecord>(
      "Migration", db::MapName("Migration"),
      {db::F("ID", &MigrationRecord::ID), db::F("Description", &MigrationRecord::Description)});
  return d;
}

// The runner's own lines: plain, on the "database" channel (standard output when it is off).
void Say(const std::string& line) { log::GetLogWriter("database")->Write(log::EscapeControl(line) + "\n"); }

// A failed lookup is returned as an error, which RunMigrations stops on and RunRollback takes as
// not applied.
web::Result<bool> Applied(db::Executor& ex, const std::string& id) {
  return ex.Exist(MigrationRecord::Desc(), db::Cond::Eq("id", id));
}

// Sets only the ID, so rows written here have an empty description in the listing.
web::ErrorPtr Record(db::Executor& ex, const std::string& id) {
  MigrationRecord r;
  r.ID = id;
  return ex.Insert(r);
}

// fn has to send its statements through the same ex, or they fall outside the transaction. BEGIN
// IMMEDIATE takes SQLite's write lock at the start instead of at the first write.
web::ErrorPtr InTransaction(db::Executor& ex, const std::function<web::ErrorPtr()>& fn) {
  const bool my = ex.Type() == db::DBType::MySQL;
  if (auto r = ex.Exec(my ? "START TRANSACTION" : "BEGIN IMMEDIATE"); !r.ok()) return r.err;
  web::ErrorPtr err = fn();
  if (!err) {
    if (auto r = ex.Exec("COMMIT"); !r.ok()) err = r.err;
  }
  // Also reached after a failed COMMIT. The result is dropped so that the caller gets the error
  // that came first.
  if (err) (void)ex.Exec("ROLLBACK");
  return err;
}

// Two processes migrating one MySQL database take turns; SQLite serialises its writers itself.
web::ErrorPtr Locked(db::Engine& engine, const std::function<web::ErrorPtr(db::Executor&)>& fn) {
  // MySQL ties a named lock to the session that took it, so taking it, the work and the release
  // all go through this one executor.
  return engine.Pinned([&](db::Executor& ex) -> web::ErrorPtr {
    if (ex.Type() != db::DBType::MySQL) return fn(ex);
    const std::string name = "tarvolo_migrate";
    // Lock names are shared by the whole MySQL server; adding the database name keeps migrations
    // of different databases from waiting for each other.
    auto got = ex.QueryInts("SELECT GET_LOCK(CONCAT(?, DATABASE()), 600)", {name});
    if (!got.ok()) return got.err;
    // GET_LOCK gives 1 when the lock is held, 0 after waiting 600 seconds in vain and NULL on an
    // error; fn runs only on 1.
    if (got.value.empty() || got.value[0] != 1) return web::MakeError("could not take the migration lock");
    web::ErrorPtr err = fn(ex);
    (void)ex.QueryInts("SELECT RELEASE_LOCK(CONCAT(?, DATABASE()))", {name});
    return err;
  });
}

std::shared_ptr<db::Engine> OwnEngine() {
  auto e = db::CreateDBEngine();
  if (!e.ok()) log::Fatal("Could not connect to db: {}", e.err->Message());
  return e.value;
}
}  // namespace

// The IDs are checked before the database is touched, since a duplicate would find its twin's row
// and be skipped as already applied.
web::ErrorPtr RunMigrations(db::Engine& engine, const std::vector<Migration>& registry) {
  std::set<std::string> seen;
  for (const Migration& m : registry) {
    if (m.ID == kSchemaInit) return web::MakeError("migration ID " + m.ID + " is reserved");
    if (!seen.insert(m.ID).second) return web::MakeError("duplicate migration ID " + m.ID);
  }
  return Locked(engine, [&](db::Executor& ex) -> web::ErrorPtr {
    if (auto err = ex.Sync(MigrationRecord::Desc())) return err;
    auto rows = ex.Count(MigrationRecord::Desc());
    if (!rows.ok()) return rows.err;
    // The number of recorded rows decides, not whether other tables exist. On this path no Migrate
    // function runs, because initSchema builds the current tables directly.
    if (rows.value == 0) {
      Say("Initializing Schema");
      if (auto err = initSchema(ex)) return err;
      // The records are written all or none: with only some of them, the next run would take the
      // others for pending. If this fails, the table stays empty and the next run initializes
      // again.
      return InTransaction(ex, [&]() -> web::ErrorPtr {
        if (auto err = Record(ex, kSchemaInit)) return err;
        for (const Migration& m : registry) {
          if (auto err = Record(ex, m.ID)) return err;
        }
        return nullptr;
      });
    }
    for (const Migration& m : registry) {
      auto done = Applied(ex, m.ID);
      if (!done.ok()) return done.err;
      if (done.value) continue;
      if (!m.Description.empty()) Say(m.Description);
      if (auto err = m.Migrate(ex)) return err;
      // Recorded only after the change succeeded. A stop between the two steps runs the migration
      // again next time, so its change must tolerate a repeat.
      if (auto err = Record(ex, m.ID)) return err;
    }
    return nullptr;
  });
}

web::ErrorPtr RunRollback(db::Engine& engine, const std::vector<Migration>& registry, const std::string& id) {
  size_t target = registry.size();
  for (size_t i = 0; i < registry.size(); ++i) {
    if (registry[i].ID == id) target = i;
  }
  if (target == registry.size()) return web::MakeError("Unknown migration ID " + id);
  return Locked(engine, [&](db::Executor& ex) -> web::ErrorPtr {
    // Walks from the newest down and leaves the target applied: with 5 entries and target 1, i
    // takes the values 4, 3 and 2.
    for (size_t i = registry.size(); i-- > target + 1;) {
      const Migration& m = registry[i];
      // A row that cannot be looked up (no migration table) counts as not applied.
      auto done = Applied(ex, m.ID);
      if (!done.ok() || !done.value) continue;
      if (!m.Description.empty()) Say("Rolling back migration: " + m.Description);
      if (auto err = m.Rollback(ex)) return err;
      // The row goes only after the change is undone, so a failed rollback stays recorded and is
      // tried again on the next call.
      if (auto r = ex.Delete(MigrationRecord::Desc(), db::Cond::Eq("id", m.ID)); !r.ok()) return r.err;
    }
    return nullptr;
  });
}

void Migrate(db::Engine* engine) {
  // Keeps an engine made here alive until the function returns, as the raw pointer does not own
  // it.
  std::shared_ptr<db::Engine> own;
  if (!engine) {
    own = OwnEngine();
    engine = own.get();
  }
  if (auto err = RunMigrations(*engine, Registry())) log::Fatal("Migration failed: {}", err->Message());
  log::Info("Ran all migrations successfully.");
}

void Rollback(const std::string& id) {
  auto engine = OwnEngine();
  if (auto err = RunRollback(*engine, Registry(), id)) log::Fatal("Could not rollback: {}", err->Message());
  log::Info("Rolled back successfully.");
}

// Reads without the migration lock and without creating the table first; a failed read ends the
// process.
void ListMigrations() {
  auto engine = OwnEngine();
  auto rows = engine->Find<MigrationRecord>();
  if (!rows.ok()) log::Fatal("Error getting migration table: {}", rows.err->Message());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows.value) out.emplace_back(r.ID, r.Description);
  std::fputs(RenderTable(out).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace tarvolo::migration
