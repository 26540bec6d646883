// Record reads and writes of the mapper, driven by the descriptors.
#include <algorithm>
#include <ctime>

#include "db/engine_internal.h"
#include "db/json.h"

namespace tarvolo::db {
namespace {
using internal::Conn;

// Integer IN lists are split so that no statement comes near SQLite's or MySQL's limits.
constexpr size_t kInChunk = 500;

Col ColOf(const Field& f) { return f.kind == Kind::Int64 || f.kind == Kind::Bool ? Col::Int : Col::Text; }

std::vector<Col> ColsOf(const std::vector<const Field*>& fields) {
  std::vector<Col> cols;
  cols.reserve(fields.size());
  for (const Field* f : fields) cols.push_back(ColOf(*f));
  return cols;
}

// The value a field is stored as: lists become JSON text, and kinds without a column form stay
// null. The secret mark goes with the value, so that logging and error texts can withhold it.
Value ValueOf(const Field& f, const Record& rec) {
  Value v;
  switch (f.kind) {
    case Kind::Int64:
    case Kind::Bool: v = Value(f.access->GetInt(rec)); break;
    case Kind::Text: v = Value(f.access->GetText(rec)); break;
    case Kind::Int64List: v = Value(IntListToText(f.access->GetList(rec))); break;
    default: break;
  }
  v.secret = IsSecretColumn(f.column);
  return v;
}

// Decides which fields UpdateNonEmpty writes and DeleteMatching compares. A list counts as empty
// only when unset; one that is set but has no elements is a value.
bool IsEmptyValue(const Field& f, const Record& rec) {
  switch (f.kind) {
    case Kind::Int64:
    case Kind::Bool: return f.access->GetInt(rec) == 0;
    case Kind::Text: return f.access->GetText(rec).empty();
    case Kind::Int64List: return !f.access->GetList(rec).has_value();
    default: return true;
  }
}

void SetFromValue(const Field& f, Record& rec, Value&& v) {
  switch (f.kind) {
    case Kind::Int64:
    case Kind::Bool: f.access->SetInt(rec, v.Int()); break;
    // Moves the text out of the row, which FillRecords discards anyway. NULL becomes an empty
    // string.
    case Kind::Text: f.access->SetText(rec, v.IsText() ? std::move(std::get<2>(v.v)) : std::string()); break;
    case Kind::Int64List: f.access->SetList(rec, v.IsNull() ? IntList() : IntListFromText(v.Text())); break;
    default: break;
  }
}

// Each row is emptied once its record is filled, so that a long read never holds all its rows
// and all its records at once.
void FillRecords(const std::vector<const Field*>& fields, std::vector<Row>& rows, bool hooks,
                 const Executor::Next& next) {
  for (Row& row : rows) {
    Record& rec = next();
    // Fields and values are paired by position alone, so the select list must follow the order of
    // d.Columns(), in raw SELECTs too.
    for (size_t i = 0; i < fields.size() && i < row.size(); ++i) SetFromValue(*fields[i], rec, std::move(row[i]));
    if (hooks) rec.AfterLoad();
    // The swap with a temporary frees the row's memory at once; clear() would keep its capacity.
    Row().swap(row);
  }
}

std::string Where(const Cond& c) { return c.Empty() ? std::string() : " WHERE " + c.Sql(); }

// The type letter keeps integer 5 ("i5") apart from text "5" ("t5"), and NULL ("n") apart from an
// empty text ("t").
std::string CacheKey(const std::string& sql, const Params& params) {
  std::string key = sql;
  for (const Value& v : params) {
    key += '\x1f';
    if (v.IsNull()) key += 'n';
    else if (v.IsInt()) key += "i" + std::to_string(v.Int());
    else key += "t" + v.Text();
  }
  return key;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

web::ErrorPtr NoTable(const Descriptor& d) { return web::MakeError("record " + d.name + " has no table"); }
}  // namespace

// Built on every read: the table is quoted once, and no joined name is made per column.
std::string ColumnList(const Descriptor& d, std::string_view table) {
  const std::string qualifier = QuoteName(table) + '.';
  std::string out;
  for (const Field* f : d.Columns()) {
    if (!out.empty()) out += ',';
    out += qualifier;
    out += QuoteName(f->column);
  }
  return out;
}

// Reads rows of one table's statement, through the cache when there is one.
namespace {
// The session is reached through the callback because With is a protected member of Executor. On a
// cache hit the callback is not called, so no session is taken.
web::ErrorPtr CachedRows(internal::Shared& sh, bool in_tx, const std::string& table, const std::string& sql,
                         const Params& params, const std::vector<Col>& cols, std::vector<Row>& rows,
                         const std::function<web::ErrorPtr(const std::function<web::ErrorPtr(Conn&)>&)>& with) {
  Cache* cache = sh.cache.get();
  // Callers fold Cond::Uncached into in_tx. Inside a transaction a read may see rows not yet
  // committed, which must not be put where other readers find them.
  if (!cache || in_tx || table == "users") {
    return with([&](Conn& c) { return internal::Run(sh, c, sql, params, &cols, &rows); });
  }
  const std::string key = CacheKey(sql, params);
  // Taken before the SQL runs, and the same token goes to Put. Taken after the read, it could
  // belong to a state newer than the rows, if a write came in between.
  const std::string token = cache->Token(table);
  if (cache->Get(table, token, key, rows)) return nullptr;
  // Whatever a failed lookup left in rows must not be mixed with the rows of the statement.
  rows.clear();
  auto err = with([&](Conn& c) { return internal::Run(sh, c, sql, params, &cols, &rows); });
  if (!err) cache->Put(table, token, key, rows);
  return err;
}
}  // namespace

web::ErrorPtr Executor::FindInto(const Descriptor& d, const Query& q, const Next& next) {
  if (d.table.empty()) return NoTable(d);
  // A condition that cannot match is a success with no rows: next is not called.
  if (q.where.IsNever()) return nullptr;
  const auto fields = d.Columns();
  std::string sql = "SELECT " + ColumnList(d, d.table) + " FROM " + QuoteName(d.table) + Where(q.where);
  std::string order = q.order_by;
  // With a limit of 20 and no order_by, this sorts by the primary key alone; with an order_by, the
  // key comes last and only breaks ties.
  if ((q.limit > 0 || q.offset > 0) && d.PK()) {
    // Rows with equal sort keys keep one order from page to page.
    order += (order.empty() ? "" : ", ") + QuoteName(d.table + "." + d.PK()->column);
  }
  if (!order.empty()) sql += " ORDER BY " + order;
  sql += LimitText(q.limit, q.offset);
  std::vector<Row> rows;
  // All rows are read before any record is filled. Outside a transaction the session is therefore
  // back in the pool when next and AfterLoad run.
  if (auto err = CachedRows(*shared_, InTransaction() || q.where.IsUncached(), d.table, sql, q.where.Args(), ColsOf(fields), rows,
                            [this](const auto& fn) { return With(fn); })) {
    return err;
  }
  FillRecords(fields, rows, q.hooks, next);
  return nullptr;
}

web::Result<bool> Executor::Get(Record& rec, const Query& q) {
  // A copy keeps the caller's condition, order and hooks while the paging is replaced; an offset
  // in q has no effect here.
  Query one = q;
  one.limit = 1;
  one.offset = 0;
  bool found = false;
  // The callback hands out the caller's own record, so rec stays untouched when no row matches,
  // and found tells the two cases apart.
  auto err = FindInto(rec.Describe(), one, [&]() -> Record& {
    found = true;
    return rec;
  });
  if (err) return err;
  return found;
}

web::Result<bool> Executor::GetByID(Record& rec, int64_t id) {
  const Field* pk = rec.Describe().PK();
  if (!pk) return NoTable(rec.Describe());
  Query q;
  q.where = Cond::Eq(pk->column, id);
  return Get(rec, q);
}

web::ErrorPtr Executor::FindInInto(const Descriptor& d, std::string_view column, const std::vector<int64_t>& ids,
                                   const Cond& more, const Next& next) {
  // 1200 ids make three reads of 500, 500 and 200; no ids make none. An id repeated within a chunk
  // matches its row once, but repeated in two chunks it yields the row twice. If a later chunk
  // fails, the records of earlier ones have already been handed out through next.
  for (size_t at = 0; at < ids.size(); at += kInChunk) {
    std::vector<int64_t> chunk(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kInChunk));
    Query q;
    q.where = Cond::In(column, chunk) && more;
    if (auto err = FindInto(d, q, next)) return err;
  }
  return nullptr;
}

web::ErrorPtr Executor::FindSQLInto(const Descriptor& d, const std::string& sql, const Params& params, bool hooks,
                                    const Next& next) {
  const auto fields = d.Columns();
  const auto cols = ColsOf(fields);
  std::vector<Row> rows;
  // Goes straight to a session: the tables a raw statement reads are not known here, so no cache
  // entry could be tied to them.
  if (auto err = With([&](Conn& c) { return internal::Run(*shared_, c, sql, params, &cols, &rows); })) return err;
  FillRecords(fields, rows, hooks, next);
  return nullptr;
}

web::Result<int64_t> Executor::Count(const Descriptor& d, const Cond& where) {
  if (d.table.empty()) return NoTable(d);
  if (where.IsNever()) return int64_t{0};
  std::vector<Row> rows;
  const std::string sql = "SELECT COUNT(*) FROM " + QuoteName(d.table) + Where(where);
  if (auto err = CachedRows(*shared_, InTransaction() || where.IsUncached(), d.table, sql, where.Args(), {Col::Int}, rows,
                            [this](const auto& fn) { return With(fn); })) {
    return err;
  }
  return rows.empty() ? int64_t{0} : rows[0][0].Int();
}

web::Result<bool> Executor::Exist(const Descriptor& d, const Cond& where) {
  // Runs the same SQL as Count, so both share one cache entry for the same condition.
  auto n = Count(d, where);
  if (!n.ok()) return n.err;
  return n.value > 0;
}

web::Result<std::vector<Row>> Executor::QueryRows(const std::string& sql, const Params& params,
                                                  const std::vector<Col>& cols) {
  std::vector<Row> rows;
  if (auto err = With([&](Conn& c) { return internal::Run(*shared_, c, sql, params, &cols, &rows); })) return err;
  return rows;
}

web::Result<std::vector<int64_t>> Executor::QueryInts(const std::string& sql, const Params& params) {
  auto rows = QueryRows(sql, params, {Col::Int});
  if (!rows.ok()) return rows.err;
  std::vector<int64_t> out;
  out.reserve(rows.value.size());
  for (const Row& r : rows.value) out.push_back(r[0].Int());
  return out;
}

web::ErrorPtr Executor::Insert(Record& rec) {
  const Descriptor& d = rec.Describe();
  if (d.table.empty()) return NoTable(d);
  const int64_t now = Now();
  std::string names, marks;
  Params params;
  const Field* pk = nullptr;
  for (const Field* f : d.Columns()) {
    // Only a key that is both primary and auto-increment is left to the database; a primary key
    // without kAutoIncr is written as the record holds it.
    if (f->Has(kPK) && f->Has(kAutoIncr)) {
      pk = f;
      continue;
    }
    // Overwrites whatever the record held. The stamp is set before the statement runs, so it stays
    // in the record even when the insert fails.
    if (f->Has(kCreated) || f->Has(kUpdated)) f->access->SetInt(rec, now);
    names += (names.empty() ? "" : ",") + QuoteName(f->column);
    marks += marks.empty() ? "?" : ",?";
    params.push_back(ValueOf(*f, rec));
  }
  const std::string sql = "INSERT INTO " + QuoteName(d.table) + " (" + names + ") VALUES (" + marks + ")";
  int64_t id = 0;
  auto err = WithWrite([&](Conn& c) -> web::ErrorPtr {
    if (auto e = internal::Run(*shared_, c, sql, params, nullptr, nullptr)) return e;
    if (!pk) return nullptr;
    // Must run in the same callback as the insert: the last id belongs to the session, and a
    // second WithWrite could get another one.
    auto last = internal::LastInsertID(*shared_, c);
    if (!last.ok()) return last.err;
    id = last.value;
    return nullptr;
  });
  // Done before the error is looked at, so a failed statement drops the entries as well; at worst
  // that costs a fresh read.
  if (shared_->cache) shared_->cache->Invalidate(d.table);
  if (err) return err;
  if (pk) pk->access->SetInt(rec, id);
  return nullptr;
}

web::ErrorPtr Executor::InsertManyOf(const Descriptor& d, const std::vector<Record*>& rows) {
  if (d.table.empty()) return NoTable(d);
  if (rows.empty()) return nullptr;
  std::vector<const Field*> fields;
  std::string names;
  for (const Field* f : d.Columns()) {
    if (f->Has(kPK) && f->Has(kAutoIncr)) continue;
    fields.push_back(f);
    names += (names.empty() ? "" : ",") + QuoteName(f->column);
  }
  const std::string one = "(" + [&] {
    std::string marks;
    for (size_t i = 0; i < fields.size(); ++i) marks += i ? ",?" : "?";
    return marks;
  }() + ")";
  // SQLite's oldest limit of bound parameters per statement is 999.
  const size_t per_statement = std::max<size_t>(1, 900 / std::max<size_t>(1, fields.size()));
  const int64_t now = Now();
  // Takes the executor as a parameter so that it can run on this one or on a transaction's. It
  // builds its SQL and parameters anew and reuses the same now, so Transaction may run it again
  // after a deadlock.
  auto write = [&](Executor& on) -> web::ErrorPtr {
    for (size_t at = 0; at < rows.size(); at += per_statement) {
      const size_t end = std::min(rows.size(), at + per_statement);
      std::string sql = "INSERT INTO " + QuoteName(d.table) + " (" + names + ") VALUES ";
      Params params;
      for (size_t i = at; i < end; ++i) {
        sql += (i == at ? "" : ",") + one;
        for (const Field* f : fields) {
          if (f->Has(kCreated) || f->Has(kUpdated)) f->access->SetInt(*rows[i], now);
          params.push_back(ValueOf(*f, *rows[i]));
        }
      }
      if (auto r = on.Exec(sql, params, {d.table}); !r.ok()) return r.err;
    }
    return nullptr;
  };
  // A single statement succeeds or fails as a whole and needs no transaction; several need one, or
  // a failure would leave the earlier chunks stored.
  if (rows.size() <= per_statement) return write(*this);
  return Transaction(write);
}

web::Result<int64_t> Executor::Update(Record& rec, const Cond& where, const std::vector<const Field*>& fields) {
  const Descriptor& d = rec.Describe();
  if (d.table.empty()) return NoTable(d);
  if (where.Empty()) return web::MakeError("update of " + d.table + " without a condition");
  if (where.IsNever()) return int64_t{0};
  std::vector<const Field*> set;
  for (const Field* f : fields) {
    if (f->column.empty()) return web::MakeError("field " + f->name + " of " + d.table + " has no column");
    // Stamp columns named by the caller are skipped because the loop below adds all of them;
    // otherwise one could appear twice in the SET list.
    if (!f->Has(kUpdated)) set.push_back(f);
  }
  const int64_t now = Now();
  for (const Field* f : d.Columns()) {
    if (f->Has(kUpdated)) {
      f->access->SetInt(rec, now);
      set.push_back(f);
    }
  }
  // Reached only when no fields were given, or none but stamps, and the record has no kUpdated
  // column; an empty SET list would not be valid SQL.
  if (set.empty()) return int64_t{0};
  std::string sql = "UPDATE " + QuoteName(d.table) + " SET ";
  Params params;
  for (size_t i = 0; i < set.size(); ++i) {
    sql += (i ? "," : "") + QuoteName(set[i]->column) + " = ?";
    params.push_back(ValueOf(*set[i], rec));
  }
  sql += Where(where);
  // Parameters are bound by position: the SET values come first, then those of the condition, as
  // their marks stand in the SQL.
  params.insert(params.end(), where.Args().begin(), where.Args().end());
  int64_t affected = 0;
  auto err = WithWrite([&](Conn& c) { return internal::Run(*shared_, c, sql, params, nullptr, nullptr, &affected); });
  if (shared_->cache) shared_->cache->Invalidate(d.table);
  if (err) return err;
  return affected;
}

// Cannot set a column back to 0, false or empty text; name the field in Update for that. If every
// field is empty, Update still writes the stamps of a record that has kUpdated columns.
web::Result<int64_t> Executor::UpdateNonEmpty(Record& rec, const Cond& where) {
  std::vector<const Field*> fields;
  for (const Field* f : rec.Describe().Columns()) {
    if (f->Has(kPK) || f->Has(kCreated) || f->Has(kUpdated) || IsEmptyValue(*f, rec)) continue;
    fields.push_back(f);
  }
  return Update(rec, where, fields);
}

web::Result<int64_t> Executor::Delete(const Descriptor& d, const Cond& where) {
  if (d.table.empty()) return NoTable(d);
  // An empty condition would make Where return no clause at all, and the statement would delete
  // every row.
  if (where.Empty()) return web::MakeError("delete from " + d.table + " without a condition");
  if (where.IsNever()) return int64_t{0};
  return Exec("DELETE FROM " + QuoteName(d.table) + Where(where), where.Args(), {d.table});
}

web::Result<int64_t> Executor::DeleteMatching(const Record& rec) {
  Cond where;
  for (const Field* f : rec.Describe().Columns()) {
    // Empty fields are not compared at all. A record with only task_id 7 and label_id 3 set
    // deletes the rows matching both, whatever their other columns hold. With nothing set, where
    // stays empty and Delete refuses it.
    if (!IsEmptyValue(*f, rec)) where = where && Cond::Eq(f->column, ValueOf(*f, rec));
  }
  return Delete(rec.Describe(), where);
}

web::Result<int64_t> Executor::Exec(const std::string& sql, const Params& params,
                                    const std::vector<std::string>& tables) {
  int64_t affected = 0;
  auto err = WithWrite([&](Conn& c) { return internal::Run(*shared_, c, sql, params, nullptr, nullptr, &affected); });
  if (shared_->cache) {
    // The SQL is not parsed for table names, so a caller that names none loses the whole cache.
    // Name each table written: an omitted one keeps its cached rows.
    if (tables.empty()) shared_->cache->InvalidateAll();
    for (const std::string& t : tables) shared_->cache->Invalidate(t);
  }
  if (err) return err;
  return affected;
}

}  // namespace tarvolo::db
