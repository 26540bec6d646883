// Inside the mapper: statements kept prepared on one session, with the storage they are bound to.
//
// Preparing is most of the cost of a short statement (SQLite parses and plans it, SOCI rewrites
// and logs it), and the same few statements run on every request. Each session keeps its own
// small cache, so it goes with the session when that is closed or dropped as broken.
#pragma once

#include <soci/soci.h>

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvolo::db::internal {

// A statement and the variables its "?" parameters and result columns are bound to. Bound by
// address, so it never moves once prepared.
struct Prepared {
  explicit Prepared(soci::session& s) : st(s) {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  soci::statement st;
  std::deque<long long> ints;
  std::deque<std::string> texts;
  std::deque<soci::indicator> inds;  // the parameters' first, then the columns'
  std::vector<std::size_t> param_slot;  // into ints or texts, per parameter
  std::vector<std::size_t> col_slot;    // into ints or texts, per column
};

// The most recently used statements of one session, up to a bound.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  // The statement under key, now the most recent; null when there is none.
  Prepared* Find(const std::string& key);
  // Keeps p under key (which must be absent) and drops the least recent one beyond the bound.
  Prepared* Add(std::string key, std::unique_ptr<Prepared> p);
  // Forgets a statement whose state is no longer known (it failed).
  void Drop(const Prepared* p);
  std::size_t Size() const { return order_.size(); }

 private:
  using Entry = std::pair<std::string, std::unique_ptr<Prepared>>;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into order_'s keys
};

}  // namespace tarvolo::db::internal
