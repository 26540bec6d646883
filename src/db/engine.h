// The mapper: records to tables over SOCI, on SQLite or MySQL.
//
// An Engine owns a pool of sessions that are opened lazily, at the first statement (MySQL: at
// most `max_connections` at once, further statements wait; SQLite: WAL, busy timeout, write
// transactions BEGIN IMMEDIATE, so concurrent writers wait instead of failing "locked"; the
// writers of one engine queue on a lock of the process before they take a session, so they do
// not poll SQLite's busy handler while holding sessions that readers need).
// Every method of Executor runs one statement (or a few for Sync) on a session taken from the
// pool for that call; Transaction runs a function on one session inside BEGIN/COMMIT, and a
// Transaction inside a transaction joins it, so helpers that take an Executor& compose.
// Engines are safe for use from many threads; a Tx belongs to the thread that runs it.
//
// Reads fill records through their descriptors: the mapper selects the descriptor's columns in
// declaration order, binds every column statically (64-bit integers, texts, NULL indicators) and
// runs AfterLoad on each record it has filled, unless Query::hooks is false.
// Writes: Insert never writes the primary key (the database assigns it; it is stored back into
// the record) and stamps kCreated/kUpdated columns; InsertMany writes many rows per statement;
// Update writes the fields named by member and stamps kUpdated columns. A delete
// refuses an empty condition. A condition that can match nothing (Cond::In of an empty list) runs
// no SQL. Statements that read through the query cache are single-table reads of tables other
// than `users` whose condition is not marked Cond::Uncached (one that reads other tables); every write through an Executor drops the cached entries of the tables it names.
//
// Failures are error values (web::ErrorPtr); no exception leaves this module. Error texts and the
// statement log never carry the values of secret columns (db/value.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/descriptor.h"
#include "db/value.h"
#include "base/error.h"

namespace tarvolo::log {
class Writer;
}

namespace tarvolo::db {

enum class DBType { SQLite, MySQL };

struct Options {
  DBType type = DBType::SQLite;
  std::string path = "./db.db";  // SQLite file
  // MySQL
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string user, password, database;
  // Sessions open at once. MySQL: 0 or below is no limit. SQLite: 0 or below is the default
  // (the cores, at least 8).
  int max_connections = 0;
  // Statement log ("database" channel); null writer: no log at all.
  bool show_sql = false;
  std::shared_ptr<log::Writer> log;
};

class Cache;

struct Query {
  Cond where;
  std::string order_by;  // fixed SQL from code, e.g. "`due_date_unix` DESC"; never outside text
  int64_t limit = 0;     // paging by the LimitText rule; a paged query also orders by `id`
  int64_t offset = 0;
  bool hooks = true;     // run AfterLoad on every record read
};

// What a synchronised record stands for: the whole table, or some of its columns.
enum class SyncScope { Table, Columns };

// What a failed statement ran into, where callers act on it: a unique key already stored, or a
// deadlock or lock wait of MySQL (the transaction was rolled back; Transaction runs it again).
enum class Fault { Other, DuplicateKey, Deadlock };
Fault FaultOf(const web::ErrorPtr& err);

// A column type for raw reads of plain rows.
enum class Col { Int, Text };

namespace internal {
struct Conn;
struct Shared;
}  // namespace internal

class Executor {
 public:
  virtual ~Executor() = default;
  DBType Type() const;
  // The tail of a locking read inside a transaction: MySQL takes row locks, SQLite's one writer
  // needs none.
  std::string_view ForUpdate() const;

  // --- reads ---
  // The first matching row into rec; false when there is none.
  web::Result<bool> Get(Record& rec, const Query& q = {});
  web::Result<bool> GetByID(Record& rec, int64_t id);
  template <class T>
  web::Result<std::vector<T>> Find(const Query& q = {}) {
    std::vector<T> out;
    if (auto err = FindInto(T::Desc(), q, [&]() -> Record& { return out.emplace_back(); })) return err;
    return out;
  }
  // Rows whose `column` is in ids, read in chunks that stay under the engines' parameter limits;
  // the chunks' results are concatenated (ordering and paging apply per chunk: pass neither).
  template <class T>
  web::Result<std::vector<T>> FindIn(std::string_view column, const std::vector<int64_t>& ids, const Cond& more = {}) {
    std::vector<T> out;
    if (auto err = FindInInto(T::Desc(), column, ids, more, [&]() -> Record& { return out.emplace_back(); }))
      return err;
    return out;
  }
  // A raw SELECT whose select list yields the columns of T's descriptor in order (see
  // ColumnList); joins and visibility queries. Not cached.
  template <class T>
  web::Result<std::vector<T>> FindSQL(const std::string& sql, const Params& params = {}, bool hooks = true) {
    std::vector<T> out;
    if (auto err = FindSQLInto(T::Desc(), sql, params, hooks, [&]() -> Record& { return out.emplace_back(); }))
      return err;
    return out;
  }
  web::Result<int64_t> Count(const Descriptor& d, const Cond& where = {});
  web::Result<bool> Exist(const Descriptor& d, const Cond& where = {});
  // Plain rows of a raw SELECT, one Col per selected column. Not cached.
  web::Result<std::vector<Row>> QueryRows(const std::string& sql, const Params& params, const std::vector<Col>& cols);
  // The first column of every row of a raw SELECT, as integers (NULL reads as 0).
  web::Result<std::vector<int64_t>> QueryInts(const std::string& sql, const Params& params = {});

  // Type-erased forms of the templates above; `next` returns a fresh record to fill per row.
  using Next = std::function<Record&()>;
  web::ErrorPtr FindInto(const Descriptor& d, const Query& q, const Next& next);
  web::ErrorPtr FindInInto(const Descriptor& d, std::string_view column, const std::vector<int64_t>& ids,
                           const Cond& more, const Next& next);
  web::ErrorPtr FindSQLInto(const Descriptor& d, const std::string& sql, const Params& params, bool hooks,
                            const Next& next);

  // --- writes ---
  web::ErrorPtr Insert(Record& rec);
  // All rows in one statement (per chunk of rows under the engines' parameter limits; several
  // chunks run in one transaction). kCreated/kUpdated are stamped in the records; the
  // identifiers the database assigns are not read back. An empty vector writes nothing.
  template <class T>
  web::ErrorPtr InsertMany(std::vector<T>& rows) {
    std::vector<Record*> all;
    all.reserve(rows.size());
    for (T& r : rows) all.push_back(&r);
    return InsertManyOf(T::Desc(), all);
  }
  web::ErrorPtr InsertManyOf(const Descriptor& d, const std::vector<Record*>& rows);
  // Writes the given fields of rec (FieldsOf, db/descriptor.h) where `where` matches; kUpdated
  // columns are stamped and written too. Returns the number of rows changed.
  web::Result<int64_t> Update(Record& rec, const Cond& where, const std::vector<const Field*>& fields);
  // The same with the fields named by member: Update(user, where, &User::Password).
  template <class T, class... Ms>
    requires(sizeof...(Ms) > 0 && (std::is_member_object_pointer_v<Ms> && ...))
  web::Result<int64_t> Update(T& rec, const Cond& where, Ms... members) {
    return Update(static_cast<Record&>(rec), where, FieldsOf<T>(members...));
  }
  // Writes only the columns whose value is not 0, false or empty (plus kUpdated stamps).
  web::Result<int64_t> UpdateNonEmpty(Record& rec, const Cond& where);
  // Refuses an empty condition.
  web::Result<int64_t> Delete(const Descriptor& d, const Cond& where);
  // Deletes the rows that match every column field of rec that is not 0, false or empty;
  // refuses a record whose fields are all empty.
  web::Result<int64_t> DeleteMatching(const Record& rec);
  // A raw statement; `tables` are those it writes (their cache entries are dropped; empty: all).
  web::Result<int64_t> Exec(const std::string& sql, const Params& params = {}, const std::vector<std::string>& tables = {});

  // Runs fn inside one transaction: on an engine a new one on one session, committed when fn
  // returns no error and rolled back otherwise (also when committing fails); inside a transaction
  // fn joins it, so helpers compose (an error they return rolls back the whole when passed on).
  // A new transaction that fails with Fault::Deadlock is rolled back and fn runs again, a few
  // times at most: fn must leave nothing behind outside the database that a second run trips on.
  virtual web::ErrorPtr Transaction(const std::function<web::ErrorPtr(Executor& tx)>& fn) = 0;

  // --- schema ---
  // Creates the table with its columns, primary key and indexes when missing; otherwise adds the
  // missing columns and indexes and drops the indexes the record does not declare. Columns are
  // never dropped; a MySQL text or integer column narrower than declared is widened (all of a
  // table's in one statement), and any other difference of type, nullability or default is only
  // logged as a warning. SyncScope::Columns drops no index: for a record that declares only some
  // columns of a table another record owns (the ways back of migrations), and for migrations
  // that mend columns only.
  web::ErrorPtr Sync(const Descriptor& d, SyncScope scope = SyncScope::Table);
  web::Result<bool> HasTable(std::string_view table);
  web::Result<bool> HasColumn(std::string_view table, std::string_view column);
  // Drops a column that is there (no error when it is already gone).
  web::ErrorPtr DropColumn(std::string_view table, std::string_view column);
  web::Result<std::vector<std::string>> IndexNames(std::string_view table);

 protected:
  explicit Executor(std::shared_ptr<internal::Shared> shared) : shared_(std::move(shared)) {}
  // Runs fn on a session: the pooled one of this call, or the transaction's.
  virtual web::ErrorPtr With(const std::function<web::ErrorPtr(internal::Conn&)>& fn) = 0;
  // The same for a statement that writes.
  virtual web::ErrorPtr WithWrite(const std::function<web::ErrorPtr(internal::Conn&)>& fn) { return With(fn); }
  virtual bool InTransaction() const = 0;
  std::shared_ptr<internal::Shared> shared_;
};

class Engine final : public Executor {
 public:
  // Makes the engine; no connection is opened here.
  static web::Result<std::shared_ptr<Engine>> Open(Options o);
  ~Engine() override;

  // A new transaction (see Executor::Transaction); the session goes back to the pool either way.
  web::ErrorPtr Transaction(const std::function<web::ErrorPtr(Executor& tx)>& fn) override;
  // Runs fn with all its statements on one session, without a transaction (for session-scoped
  // locks such as MySQL's GET_LOCK). Reads inside bypass the cache.
  web::ErrorPtr Pinned(const std::function<web::ErrorPtr(Executor& on)>& fn);
  // Puts a query cache in front of the engine's reads (before the engine serves requests).
  void SetCache(std::shared_ptr<Cache> cache);
  // A text naming the database this engine reaches (type, file or host and database); for
  // scoping shared caches.
  std::string Identity() const;

 protected:
  web::ErrorPtr With(const std::function<web::ErrorPtr(internal::Conn&)>& fn) override;
  web::ErrorPtr WithWrite(const std::function<web::ErrorPtr(internal::Conn&)>& fn) override;
  bool InTransaction() const override { return false; }

 private:
  using Executor::Executor;
};

// The quoted, table-qualified column list of a descriptor, for raw SELECTs:
// ColumnList(User::Desc(), "users") -> `users`.`id`,`users`.`username`,...
std::string ColumnList(const Descriptor& d, std::string_view table);

// The names Sync gives an index over several columns: "UQE_users_list_list_id_user_id" (unique),
// "IDX_label_task_task_id_label_id".
std::string UniqueTogetherName(std::string_view table, const std::vector<std::string>& columns);
std::string IndexTogetherName(std::string_view table, const std::vector<std::string>& columns);
}  // namespace tarvolo::db
