/*
 * Builds SQL condition fragments and keeps the values beside the text in a parameter list.
 * Placeholders are matched by position, so joining two conditions appends texts and parameters in
 * the same left-to-right order. The empty condition and the never condition carry no SQL, so the
 * operators settle those two before they build any text.
 */
#include "db/value.h"

#include <array>

namespace tarvolo::db {

const std::string& Value::Text() const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string kEmpty;
  return IsText() ? std::get<2>(v) : kEmpty;
}

Value Secret(Value v) {
  v.secret = true;
  return v;
}

bool IsSecretColumn(std::string_view column) {
  if (auto dot = column.rfind('.'); dot != std::string_view::npos) column = column.substr(dot + 1);
  // Strips the pair of backticks after the table prefix is gone: a quoted password has 10
  // characters, so substr(1, 8) leaves the bare name. The match below is case-sensitive.
  if (!column.empty() && column.front() == '`') column = column.substr(1, column.size() - 2);
  static constexpr std::array<std::string_view, 3> kSecret = {"password", "password_reset_token",
                                                              "email_confirm_token"};
  for (auto s : kSecret) {
    if (column == s) return true;
  }
  return false;
}

std::string QuoteName(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    out += '`';
    for (char c : part) {
      // Without the doubling, a backtick in the name would end the identifier early.
      if (c == '`') out += '`';  // a quote inside a name is doubled
      out += c;
    }
    out += '`';
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

Cond Cond::Cmp(std::string_view col, const char* op, Value v) {
  Cond c;
  c.sql_ = QuoteName(col) + " " + op + " ?";
  // Only ever raises the mark, so a value already made secret stays so on an ordinary column.
  if (IsSecretColumn(col)) v.secret = true;
  c.params_.push_back(std::move(v));
  return c;
}

Cond Cond::Contains(std::string_view col, std::string_view text) {
  Cond c;
  c.sql_ = QuoteName(col) + " LIKE ?";
  c.params_.emplace_back("%" + std::string(text) + "%");
  return c;
}

Cond Cond::IsNull(std::string_view col) { return Raw(QuoteName(col) + " IS NULL"); }

Cond Cond::In(std::string_view col, const std::vector<int64_t>& values) {
  if (values.empty()) return Never();
  Cond c;
  c.sql_ = QuoteName(col) + " IN (";
  for (size_t i = 0; i < values.size(); ++i) {
    // Three values give (?,?,?) with the parameters in list order.
    c.sql_ += i ? ",?" : "?";
    c.params_.emplace_back(values[i]);
  }
  c.sql_ += ")";
  return c;
}

Cond Cond::NotIn(std::string_view col, const std::vector<int64_t>& values) {
  if (values.empty()) return Cond();
  // By SQL's NULL logic a row whose column is NULL matches neither In nor this negation; the empty
  // list above does keep such rows.
  return !In(col, values);
}

Cond Cond::Raw(std::string sql, Params params) {
  Cond c;
  c.sql_ = std::move(sql);
  c.params_ = std::move(params);
  return c;
}

Cond Cond::Never() {
  Cond c;
  c.never_ = true;
  return c;
}

Cond Cond::operator&&(const Cond& o) const {
  if (never_ || o.never_) return Never();
  if (Empty()) return o;
  if (o.Empty()) return *this;
  Cond c;
  c.uncached_ = uncached_ || o.uncached_;
  // The parentheses keep an OR inside either side from regrouping around the AND.
  c.sql_ = "(" + sql_ + ") AND (" + o.sql_ + ")";
  c.params_ = params_;
  c.params_.insert(c.params_.end(), o.params_.begin(), o.params_.end());
  return c;
}

Cond Cond::operator||(const Cond& o) const {
  if (never_) return o;
  if (o.never_) return *this;
  // One side already matches every row, so the other side's SQL and parameters are dropped.
  if (Empty() || o.Empty()) return Cond();
  Cond c;
  c.uncached_ = uncached_ || o.uncached_;
  c.sql_ = "(" + sql_ + ") OR (" + o.sql_ + ")";
  c.params_ = params_;
  c.params_.insert(c.params_.end(), o.params_.begin(), o.params_.end());
  return c;
}

Cond Cond::operator!() const {
  // The two conditions without SQL are each other's negation.
  if (never_) return Cond();
  if (Empty()) return Never();
  Cond c;
  c.sql_ = "NOT (" + sql_ + ")";
  c.uncached_ = uncached_;
  c.params_ = params_;
  return c;
}

std::string LimitText(int64_t limit, int64_t offset) {
  // The offset is tested first, so limit 0 with offset 10 gives LIMIT 0 OFFSET 10.
  if (offset > 0) return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
  if (limit > 0) return " LIMIT " + std::to_string(limit);
  return "";
}

}  // namespace tarvolo::db
