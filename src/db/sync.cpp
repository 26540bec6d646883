// Tables from descriptors: creation, added columns and indexes, dropped indexes and columns,
// widened text and integer columns and warnings about other differences.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "db/engine_internal.h"

namespace tarvolo::db {
namespace {
// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

namespace internal {

// Gives the type written into table definitions. An empty declaration falls back on the field's
// kind; otherwise its beginning decides, and what matches nothing becomes the short text type. On
// MySQL "varchar(100)" gives VARCHAR(100) and "int(11)" gives BIGINT, while SQLite gets only
// INTEGER or TEXT. CheckColumn compares this result with the stored type, so a change here also
// changes which existing columns are widened or reported.
std::string ColumnType(DBType t, const Field& f) {
  const std::string decl = Lower(f.sql_type);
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
  // Matches anywhere in the declaration, so "text" and "longtext" both end up as the one
  // MEDIUMTEXT size on MySQL.
  if (decl.find("text") != std::string::npos) return my ? "MEDIUMTEXT" : "TEXT";
  return my ? "VARCHAR(255)" : "TEXT";
}

}  // namespace internal

namespace {
using internal::Conn;

// Sync recognizes an index by this name alone. Turning a plain index on column name of table user
// into a unique one changes IDX_user_name to UQE_user_name, so a full sync creates the new index
// and drops the old.
std::string IndexName(const Field& f, const std::string& table) {
  return (f.Has(kUnique) ? "UQE_" : "IDX_") + table + "_" + f.column;
}

// A primary key is left out because the database already indexes it.
bool WantsIndex(const Field& f) { return !f.Has(kPK) && (f.Has(kUnique) || f.Has(kIndex)); }

std::string ColumnDef(DBType t, const Field& f, bool adding) {
  std::string def = QuoteName(f.column) + " ";
  // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY declared within the column, so the
  // key is part of the definition there. For MySQL, Sync appends a PRIMARY KEY clause after the
  // columns.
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

// The query must take the table name as its one parameter and return a text column first. No rows
// is a valid answer and gives an empty list.
web::Result<std::vector<std::string>> Names(Executor& ex, const std::string& sql, const std::string& table) {
  auto rows = ex.QueryRows(sql, {table}, {Col::Text});
  if (!rows.ok()) return rows.err;
  std::vector<std::string> out;
  for (const Row& r : rows.value) out.push_back(r[0].Text());
  return out;
}

// A column as the table stores it; type in lower case, default null when there is none.
struct StoredColumn {
  std::string name, type;
  bool not_null = false;
  bool auto_increment = false;
  std::optional<std::string> default_value;
};

web::Result<std::vector<StoredColumn>> StoredColumns(Executor& ex, const std::string& table) {
  const std::vector<Col> cols = {Col::Text, Col::Text, Col::Text, Col::Text, Col::Text};
  auto rows = ex.Type() == DBType::SQLite
                  ? ex.QueryRows("SELECT name, type, CAST(\"notnull\" AS TEXT), dflt_value, '' FROM "
                                 "pragma_table_info(?)",
                                 {table}, cols)
                  : ex.QueryRows("SELECT column_name, column_type, is_nullable, column_default, extra FROM "
                                 "information_schema.columns WHERE table_schema = DATABASE() AND table_name = ?",
                                 {table}, cols);
  if (!rows.ok()) return rows.err;
  std::vector<StoredColumn> out;
  for (const Row& r : rows.value) {
    StoredColumn c;
    c.name = r[0].Text();
    c.type = Lower(r[1].Text());
    c.not_null = ex.Type() == DBType::SQLite ? r[2].Text() == "1" : r[2].Text() == "NO";
    c.auto_increment = !r[4].IsNull() && Lower(r[4].Text()).find("auto_increment") != std::string::npos;
    // MariaDB writes the absent default of a nullable column as the text NULL.
    if (!r[3].IsNull() && r[3].Text() != "NULL") c.default_value = r[3].Text();
    out.push_back(std::move(c));
  }
  return out;
}

// Integer display widths ("bigint(20)") say nothing about the stored range.
std::string ComparableType(std::string type) {
  // "bigint(20)" is cut before its parenthesis to "bigint". Only a match at the start counts, so
  // "tinyint(1)" and "varchar(50)" keep their numbers.
  for (std::string_view name : {"bigint(", "int("}) {
    if (type.starts_with(name)) return type.substr(0, name.size() - 1);
  }
  return type;
}

// The characters a MySQL text type holds; 0 for types that are no text.
uint64_t TextWidth(const std::string& type) {
  // Reading starts after the 8 characters of "varchar(" and stops at the closing parenthesis, so
  // "varchar(255)" gives 255.
  if (type.starts_with("varchar(")) return std::strtoull(type.c_str() + 8, nullptr, 10);
  if (type == "tinytext") return 255;
  if (type == "text") return 65535;
  if (type == "mediumtext") return 16777215;
  if (type == "longtext") return 4294967295;
  return 0;
}

// The bytes of a MySQL integer type ("int(11)", "bigint unsigned"); 0 for types that are no integer.
// An unsigned type fits into the signed type of the next size, so it counts as one byte more.
uint64_t IntWidth(const std::string& type) {
  static constexpr std::pair<std::string_view, uint64_t> kTypes[] = {
      {"tinyint", 1}, {"smallint", 2}, {"mediumint", 3}, {"int", 4}, {"bigint", 8}};
  const uint64_t unsigned_extra = type.find("unsigned") != std::string::npos ? 1 : 0;
  for (const auto& [name, bytes] : kTypes) {
    if (!type.starts_with(name)) continue;
    const std::string_view rest = std::string_view(type).substr(name.size());
    if (rest.empty() || rest.front() == '(' || rest.front() == ' ') return bytes + unsigned_extra;
  }
  return 0;
}

// Whether the declared MySQL type holds more than the stored one of the same family.
bool Narrower(const std::string& stored, const std::string& declared) {
  for (auto width : {TextWidth, IntWidth}) {
    if (width(stored) > 0 && width(declared) > width(stored)) return true;
  }
  return false;
}

// Compares a stored column with its declaration: a narrower MySQL text or integer column gets a
// MODIFY clause in `widen` (keeping its nullability, default and auto-increment); every other
// difference of type, nullability or default is only reported.
void CheckColumn(DBType t, const Descriptor& d, const Field& f, const StoredColumn& stored,
                 std::vector<std::string>& widen, const std::function<void(const std::string&)>& warn) {
  const std::string declared = Lower(internal::ColumnType(t, f));
  const std::string where = "Table " + QuoteName(d.table) + " column " + QuoteName(f.column) + ": ";
  if (t == DBType::MySQL && Narrower(stored.type, declared)) {
    std::string clause = "MODIFY " + QuoteName(f.column) + " " + internal::ColumnType(t, f) +
                         (stored.not_null ? " NOT NULL" : " NULL");
    if (stored.default_value) {
      const std::string& v = *stored.default_value;
      clause += " DEFAULT " + (v.starts_with('\'') ? v : internal::QuoteText(v));
    }
    if (stored.auto_increment) clause += " AUTO_INCREMENT";
    widen.push_back(std::move(clause));
  } else if (ComparableType(stored.type) != ComparableType(declared)) {
    warn(where + "stored type " + stored.type + ", declared " + declared);
  }
  if (stored.not_null != f.Has(kNotNull)) {
    warn(where + "stored " + (stored.not_null ? "NOT NULL" : "NULL") + ", declared " +
         (f.Has(kNotNull) ? "NOT NULL" : "NULL"));
  }
  // SQLite gives a NOT NULL column added to a filled table the zero default (ColumnDef).
  const bool fill_default = t == DBType::SQLite && f.Has(kNotNull) && stored.default_value &&
                            (*stored.default_value == "0" || *stored.default_value == "''");
  if (stored.default_value && !fill_default) warn(where + "stored default " + *stored.default_value + ", declared none");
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
  // Both queries count, so a missing table shows as 0 rather than as an error.
  auto n = QueryInts(sql, {std::string(table)});
  if (!n.ok()) return n.err;
  return !n.value.empty() && n.value[0] > 0;
}

// A missing table has no columns in either catalog, so it gives false and not an error.
web::Result<bool> Executor::HasColumn(std::string_view table, std::string_view column) {
  auto cols = ColumnNames(*this, table);
  if (!cols.ok()) return cols.err;
  return Contains(cols.value, std::string(column));
}

web::Result<std::vector<std::string>> Executor::IndexNames(std::string_view table) {
  if (Type() == DBType::SQLite) {
    return Names(*this, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", std::string(table));
  }
  // The statistics view has a row for each column of an index, so without DISTINCT an index over
  // two columns would be listed twice.
  return Names(*this,
               "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE() "
               "AND table_name = ?",
               std::string(table));
}

web::ErrorPtr Executor::Sync(const Descriptor& d, SyncScope scope) {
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
    auto stored = StoredColumns(*this, d.table);
    if (!stored.ok()) return stored.err;
    auto warn = [this](const std::string& text) { internal::LogWarning(*shared_, text); };
    std::vector<std::string> widen;
    for (const Field* f : d.Columns()) {
      auto it = std::find_if(stored.value.begin(), stored.value.end(),
                             [&](const StoredColumn& c) { return c.name == f->column; });
      if (it != stored.value.end()) {
        CheckColumn(t, d, *f, *it, widen, warn);
        continue;
      }
      auto r = Exec("ALTER TABLE " + table + " ADD " + ColumnDef(t, *f, true), {}, {d.table});
      if (!r.ok()) return r.err;
    }
    // One statement: MySQL copies the whole table for each ALTER that changes a column type.
    if (!widen.empty()) {
      std::string sql = "ALTER TABLE " + table;
      for (size_t i = 0; i < widen.size(); ++i) sql += (i == 0 ? " " : ", ") + widen[i];
      if (auto r = Exec(sql, {}, {d.table}); !r.ok()) return r.err;
    }
  }
  auto indexes = IndexNames(d.table);
  if (!indexes.ok()) return indexes.err;
  std::vector<std::string> declared;
  for (const Field* f : d.Columns()) {
    if (!WantsIndex(*f)) continue;
    declared.push_back(IndexName(*f, d.table));
    if (Contains(indexes.value, declared.back())) continue;
    std::string sql = std::string(f->Has(kUnique) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      QuoteName(declared.back()) + " ON " + table + " (" + QuoteName(f->column) + ")";
    if (auto r = Exec(sql, {}, {d.table}); !r.ok()) return r.err;
  }
  if (scope == SyncScope::Columns) return nullptr;
  // The indexes over several columns are declared too: none of them is dropped below.
  for (const auto& cols : d.unique_together) declared.push_back(UniqueTogetherName(d.table, cols));
  for (const auto& cols : d.index_together) declared.push_back(IndexTogetherName(d.table, cols));
  for (const std::string& name : indexes.value) {
    // The primary key and SQLite's own indexes of constraints are no declared indexes.
    if (Contains(declared, name) || name == "PRIMARY" || name.starts_with("sqlite_autoindex_")) continue;
    std::string sql = "DROP INDEX " + QuoteName(name) + (t == DBType::MySQL ? " ON " + table : "");
    if (auto r = Exec(sql, {}, {d.table}); !r.ok()) return r.err;
  }
  for (const bool unique : {true, false}) {
    for (const auto& cols : unique ? d.unique_together : d.index_together) {
      const std::string name = unique ? UniqueTogetherName(d.table, cols) : IndexTogetherName(d.table, cols);
      if (Contains(indexes.value, name)) continue;
      std::string list;
      for (const std::string& c : cols) list += (list.empty() ? "" : ", ") + QuoteName(c);
      auto r = Exec(std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + QuoteName(name) + " ON " + table +
                        " (" + list + ")",
                    {}, {d.table});
      if (!r.ok()) return r.err;
    }
  }
  return nullptr;
}

namespace {
// Columns join in the given order: UQE_star with uid and repo_id gives UQE_star_uid_repo_id.
// Reordering them therefore makes a different name, and a full sync replaces the index.
std::string TogetherName(std::string name, const std::vector<std::string>& columns) {
  for (const std::string& c : columns) name += "_" + c;
  return name;
}
}  // namespace

std::string UniqueTogetherName(std::string_view table, const std::vector<std::string>& columns) {
  return TogetherName("UQE_" + std::string(table), columns);
}

std::string IndexTogetherName(std::string_view table, const std::vector<std::string>& columns) {
  return TogetherName("IDX_" + std::string(table), columns);
}

// A column that is already gone counts as success, so the call can be repeated.
web::ErrorPtr Executor::DropColumn(std::string_view table, std::string_view column) {
  auto has = HasColumn(table, column);
  if (!has.ok()) return has.err;
  if (!has.value) return nullptr;
  const std::string t(table), c(column);
  // MySQL takes a dropped column out of its indexes itself, so only SQLite needs this step. The
  // condition on m.sql leaves out the automatic indexes behind UNIQUE and PRIMARY KEY constraints,
  // which DROP INDEX cannot remove. An index over several columns is dropped whole if the column
  // is one of them.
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
