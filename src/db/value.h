// Bound values and the condition builder of the mapper.
//
// SQL texts of the mapper use "?" placeholders and `backtick` quoted identifiers (both engines
// read them). Values always travel as bound parameters; nothing here splices a value into SQL.
// A Cond is a plain value (SQL fragment + its parameters); build it on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarvolo::db {

struct Value {
  std::variant<std::monostate, int64_t, std::string> v;
  bool secret = false;  // left out of every log line

  Value() = default;
  Value(std::nullptr_t) {}
  template <class I>
    requires(std::is_integral_v<I> || std::is_enum_v<I>)
  Value(I i) : v(static_cast<int64_t>(i)) {}  // NOLINT
  Value(std::string s) : v(std::move(s)) {}  // NOLINT
  Value(const char* s) : v(std::string(s)) {}  // NOLINT
  Value(std::string_view s) : v(std::string(s)) {}  // NOLINT

  bool IsNull() const { return v.index() == 0; }
  bool IsInt() const { return v.index() == 1; }
  bool IsText() const { return v.index() == 2; }
  int64_t Int() const { return IsInt() ? std::get<1>(v) : 0; }
  const std::string& Text() const;
};
using Params = std::vector<Value>;
using Row = std::vector<Value>;

// A value that no log line shows.
Value Secret(Value v);
// Columns whose values are never logged.
bool IsSecretColumn(std::string_view column);
// `name` quoted; "tasks.list_id" becomes `tasks`.`list_id`.
std::string QuoteName(std::string_view name);

class Cond {
 public:
  Cond() = default;  // no condition: every row

  static Cond Eq(std::string_view col, Value v) { return Cmp(col, "=", std::move(v)); }
  static Cond Ne(std::string_view col, Value v) { return Cmp(col, "<>", std::move(v)); }
  static Cond Lt(std::string_view col, Value v) { return Cmp(col, "<", std::move(v)); }
  static Cond Le(std::string_view col, Value v) { return Cmp(col, "<=", std::move(v)); }
  static Cond Gt(std::string_view col, Value v) { return Cmp(col, ">", std::move(v)); }
  static Cond Ge(std::string_view col, Value v) { return Cmp(col, ">=", std::move(v)); }
  // col LIKE '%text%' with the text bound (its own % and _ keep their meaning).
  static Cond Contains(std::string_view col, std::string_view text);
  static Cond IsNull(std::string_view col);
  // An empty list matches no row, and the mapper then runs no SQL at all.
  static Cond In(std::string_view col, const std::vector<int64_t>& values);
  // An empty list matches every row.
  static Cond NotIn(std::string_view col, const std::vector<int64_t>& values);
  // A fragment with "?" placeholders, e.g. Raw("a.x = ? OR b.y = ?", {1, 2}).
  static Cond Raw(std::string sql, Params params = {});
  static Cond Never();

  Cond operator&&(const Cond& o) const;
  Cond operator||(const Cond& o) const;
  Cond operator!() const;

  // Marks a condition that reads other tables than the one queried (subqueries): the query
  // cache, which a write drops per table, must never keep what it selects. Combining keeps it.
  Cond Uncached() const {
    Cond c = *this;
    c.uncached_ = true;
    return c;
  }
  bool IsUncached() const { return uncached_; }

  bool Empty() const { return sql_.empty() && !never_; }
  bool IsNever() const { return never_; }
  const std::string& Sql() const { return sql_; }
  const Params& Args() const { return params_; }

 private:
  static Cond Cmp(std::string_view col, const char* op, Value v);
  std::string sql_;
  Params params_;
  bool never_ = false;
  bool uncached_ = false;
};

// " LIMIT n OFFSET m" by the paging rule: an offset above 0 gives both, else a limit above 0
// gives " LIMIT n", else nothing.
std::string LimitText(int64_t limit, int64_t offset);

}  // namespace tarvolo::db
