// Inside the mapper: the session pool, the statement runner and the shared engine state.
#pragma once

#include <soci/soci.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/cache.h"
#include "db/engine.h"
#include "db/statements.h"
#include "utils/semaphore.h"

namespace tarvolo::db::internal {

struct Conn {
  soci::session session;
  // After the session, so that its statements are finalised before it closes.
  StatementCache statements;
  DBType type = DBType::SQLite;
  bool broken = false;  // dropped instead of going back to the pool
};

struct Shared {
  Options opts;
  std::string identity;
  std::shared_ptr<Cache> cache;  // set before serving; read-only afterwards

  std::mutex mu;  // guards idle and open
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;
  int max = 0;  // 0: no limit; set once, with slots, before the first statement
  // The sessions that may be open at once. A semaphore rather than a condition variable under
  // mu: with dozens of workers waiting for a few SQLite sessions, every release woke a waiter
  // that then queued on that mutex behind all the others (a lock convoy).
  utils::Semaphore slots;
  // SQLite takes one writer at a time. Writers of this process wait here, woken in turn, instead
  // of sleeping in the busy handler's growing steps; the handler still settles it with other
  // processes. A writer that waits longer than the busy timeout goes on without it.
  std::timed_mutex writer;
  // Holds writer for a write outside a transaction or a transaction of its own (SQLite only).
  std::unique_lock<std::timed_mutex> LockWriter();

  ~Shared();
  web::Result<std::unique_ptr<Conn>> Acquire();
  void Release(std::unique_ptr<Conn> c);
};

// Holds a pooled session and gives it back however the holder's scope ends. A session left by an
// exception may be inside a transaction or a statement, so it is closed rather than reused.
class SessionGuard {
 public:
  SessionGuard(Shared& sh, std::unique_ptr<Conn> c)
      : sh_(sh), c_(std::move(c)), exceptions_(std::uncaught_exceptions()) {}
  ~SessionGuard() {
    if (std::uncaught_exceptions() > exceptions_) c_->broken = true;
    sh_.Release(std::move(c_));
  }
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  Conn& conn() { return *c_; }

 private:
  Shared& sh_;
  std::unique_ptr<Conn> c_;
  int exceptions_;
};

// Runs one statement with its "?" parameters bound, prepared once per session and kept (see
// StatementCache); a statement that fails is dropped from the cache. With cols, every row is read into rows
// (one Value per column: Int/Text or null). affected, when given, receives the changed rows.
web::ErrorPtr Run(Shared& sh, Conn& c, const std::string& sql, const Params& params, const std::vector<Col>* cols,
                  std::vector<Row>* rows, int64_t* affected = nullptr);
// Writes the statement to the statement log when that is on.
void LogStatement(Shared& sh, const std::string& sql, const Params& params);
// A warning of the mapper on the statement log's destination (written also when statements
// are not logged; nowhere without a destination).
void LogWarning(Shared& sh, const std::string& text);
// A text between single quotes, quotes and backslashes escaped (connection texts, MySQL literals).
std::string QuoteText(const std::string& v);
// The last id inserted on this session.
web::Result<int64_t> LastInsertID(Shared& sh, Conn& c);
// The SQL type of a field on an engine (INTEGER/BIGINT, TEXT/VARCHAR(n), ...).
std::string ColumnType(DBType t, const Field& f);
// An error value from an exception, with secret parameter texts scrubbed out.
web::ErrorPtr DBError(const std::string& what, const Params& params, Fault fault = Fault::Other);
// The fault of a failure that SOCI reported.
Fault Classify(const soci::soci_error& e);

}  // namespace tarvolo::db::internal
