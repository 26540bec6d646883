// Tables from descriptors: creation, added columns and indexes, dropped columns.
#include <algorithm>
#include <cctype>

#include "db/engine_internal.h"

namespace tarvolo::db {
namespace internal {

std::string ColumnType(DBType t, const Field& f) {
  std::string decl = f.sql_type;
  std::transform(decl.begin(), decl.end(), decl.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool my = t == DBType::MySQL;
  if (decl.empty()) {
    switch (f.kind) {
      case Kind::Int64: return my ? "BIGINT" : "INTEGER";
      case Kind::Bool: return my ? "TINYINT(1)" : "INTEGER";
      case Kind::Int64List: return my ? "MEDIUMTEXT" : "TEXT";
      default: return my ? "VARCHAR(255)" : "TEXT";
    }
  }
  // Identifiers, dates, intervals and levels are all 64-bit: int(11) would end in 2038.
  if (decl.rfind("int", 0) == 0 || decl.rfind("bigint", 0) == 0) return my ? "BIGINT" : "INTEGER";
  if (decl.rfind("tinyint", 0) == 0) return my ? "TINYINT(1)" : "INTEGER";
  if (decl.rfind("varchar", 0) == 0) {
    std::string up = decl;
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
    return my ? up : "TEXT";
  }
  if (decl.find("text") != std::string::npos) return my ? "MEDIUMTEXT" : "TEXT";
  return my ? "VARCHAR(255)" : "TEXT";
}

}  // namespace internal

namespace {
using internal::Conn;

std::string IndexName(const Field& f, const std::string& table) {
  return (f.Has(kUnique) ? "UQE_" : "IDX_") + table + "_" + f.column;
}

bool WantsIndex(const Field& f) { return !f.Has(kPK) && (f.Has(kUnique) || f.Has(kIndex)); }

std::string ColumnDef(DBType t, const Field& f, bool adding) {
  std::string def = QuoteName(f.column) + " ";
  if (f.Has(kPK) && f.Has(kAutoIncr)) {
    // AUTOINCREMENT: SQLite never hands out an identifier again, even after deletes.
    return def + (t == DBType::MySQL ? "BIGINT NOT NULL AUTO_INCREMENT" : "INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL");
  }
  const std::string type = internal::ColumnType(t, f);
  def += type;
  if (f.Has(kNotNull)) {
    def += " NOT NULL";
    // Rows already in the table need a value for the new column.
    if (adding && t == DBType::SQLite) def += (type == "INTEGER" ? " DEFAULT 0" : " DEFAULT ''");
  }
  return def;
}

web::Result<std::vector<std::string>> Names(Executor& ex, const std::string& sql, const std::string& table) {
  auto rows = ex.QueryRows(sql, {table}, {Col::Text});
  if (!rows.ok()) return rows.err;
  std::vector<std::string> out;
  for (const Row& r : rows.value) out.push_back(r[0].Text());
  return out;
}

web::Result<std::vector<std::string>> ColumnNames(Executor& ex, std::string_view table) {
  if (ex.Type() == DBType::SQLite) return Names(ex, "SELECT name FROM pragma_table_info(?)", std::string(table));
  return Names(ex,
               "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND "
               "table_name = ?",
               std::string(table));
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
}  // namespace

web::Result<bool> Executor::HasTable(std::string_view table) {
  const std::string sql = Type() == DBType::SQLite
                              ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"
                              : "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                                "AND table_name = ?";
  auto n = QueryInts(sql, {std::string(table)});
  if (!n.ok()) return n.err;
  return !n.value.empty() && n.value[0] > 0;
}

web::Result<bool> Executor::HasColumn(std::string_view table, std::string_view column) {
  auto cols = ColumnNames(*this, table);
  if (!cols.ok()) return cols.err;
  return Contains(cols.value, std::string(column));
}

web::Result<std::vector<std::string>> Executor::IndexNames(std::string_view table) {
  if (Type() == DBType::SQLite) {
    return Names(*this, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", std::string(table));
  }
  return Names(*this,
               "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE() "
               "AND table_name = ?",
               std::string(table));
}

web::ErrorPtr Executor::Sync(const Descriptor& d) {
  if (d.table.empty()) return web::MakeError("record " + d.name + " has no table");
  const DBType t = Type();
  const std::string table = QuoteName(d.table);
  auto exists = HasTable(d.table);
  if (!exists.ok()) return exists.err;
  if (!exists.value) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (";
    bool first = true;
    const Field* pk = nullptr;
    for (const Field* f : d.Columns()) {
      sql += (first ? "" : ", ") + ColumnDef(t, *f, false);
      first = false;
      if (f->Has(kPK)) pk = f;
    }
    if (t == DBType::MySQL && pk) sql += ", PRIMARY KEY (" + QuoteName(pk->column) + ")";
    sql += ")";
    if (t == DBType::MySQL) sql += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
    if (auto r = Exec(sql, {}, {d.table}); !r.ok()) return r.err;
  } else {
    auto cols = ColumnNames(*this, d.table);
    if (!cols.ok()) return cols.err;
    for (const Field* f : d.Columns()) {
      if (Contains(cols.value, f->column)) continue;
      auto r = Exec("ALTER TABLE " + table + " ADD " + ColumnDef(t, *f, true), {}, {d.table});
      if (!r.ok()) return r.err;
    }
  }
  auto indexes = IndexNames(d.table);
  if (!indexes.ok()) return indexes.err;
  for (const Field* f : d.Columns()) {
    if (!WantsIndex(*f) || Contains(indexes.value, IndexName(*f, d.table))) continue;
    std::string sql = std::string(f->Has(kUnique) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      QuoteName(IndexName(*f, d.table)) + " ON " + table + " (" + QuoteName(f->column) + ")";
    if (auto r = Exec(sql, {}, {d.table}); !r.ok()) return r.err;
  }
  for (const auto& cols : d.unique_together) {
    const std::string name = UniqueTogetherName(d.table, cols);
    if (Contains(indexes.value, name)) continue;
    std::string list;
    for (const std::string& c : cols) list += (list.empty() ? "" : ", ") + QuoteName(c);
    auto r = Exec("CREATE UNIQUE INDEX " + QuoteName(name) + " ON " + table + " (" + list + ")", {}, {d.table});
    if (!r.ok()) return r.err;
  }
  return nullptr;
}

std::string UniqueTogetherName(std::string_view table, const std::vector<std::string>& columns) {
  std::string name = "UQE_" + std::string(table);
  for (const std::string& c : columns) name += "_" + c;
  return name;
}

web::ErrorPtr Executor::DropColumn(std::string_view table, std::string_view column) {
  auto has = HasColumn(table, column);
  if (!has.ok()) return has.err;
  if (!has.value) return nullptr;
  const std::string t(table), c(column);
  if (Type() == DBType::SQLite) {
    // SQLite refuses to drop an indexed column; its own indexes go first.
    auto idx = QueryRows("SELECT DISTINCT m.name FROM sqlite_master m, pragma_index_info(m.name) i "
                         "WHERE m.type = 'index' AND m.tbl_name = ? AND i.name = ? AND m.sql IS NOT NULL",
                         {t, c}, {Col::Text});
    if (!idx.ok()) return idx.err;
    for (const Row& r : idx.value) {
      if (auto e = Exec("DROP INDEX " + QuoteName(r[0].Text()), {}, {t}); !e.ok()) return e.err;
    }
  }
  auto r = Exec("ALTER TABLE " + QuoteName(t) + " DROP COLUMN " + QuoteName(c), {}, {t});
  return r.ok() ? nullptr : r.err;
}

}  // namespace tarvolo::db
