// Attaching related rows to a page of records: one query per relation (in chunks under the
// engines' parameter limits, db/engine.h FindIn), matched in memory by identifier, so a page
// costs the same number of statements whatever its size.
//
// Parents are a vector of records, of shared pointers to records, or of plain pointers; the key
// and slot members may belong to a base of the parent type. Keys are read when called: attach
// the parents' own relations after the parents are complete.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "web/web.h"

namespace tarvolo::db {

namespace detail {
template <class P> P* ParentOf(P& p) { return &p; }
template <class P> P* ParentOf(std::shared_ptr<P>& p) { return p.get(); }
template <class P> P* ParentOf(P* p) { return p; }

template <class S> struct SlotOf { using type = S; };
template <class T> struct SlotOf<std::shared_ptr<T>> { using type = T; };

inline std::vector<int64_t> Distinct(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

template <class Range, class C>
std::vector<int64_t> Keys(Range& parents, int64_t C::*key) {
  std::vector<int64_t> ids;
  for (auto& p : parents) ids.push_back(ParentOf(p)->*key);
  return Distinct(std::move(ids));
}
}  // namespace detail

// One-to-one: every parent's `slot` (a record held by value, or db::Ref<T>) becomes a copy of the
// row of T whose primary key equals the parent's `key`. A key that names no row leaves the slot
// as it was. AttachOne(db, lists, &List::OwnerID, &List::Owner).
template <class Range, class C, class D, class S>
web::ErrorPtr AttachOne(Executor& db, Range& parents, int64_t C::*key, S D::*slot) {
  using T = typename detail::SlotOf<S>::type;
  static_assert(std::is_base_of_v<Record, T>, "the slot holds a record");
  if (parents.empty()) return nullptr;
  auto rows = db.FindIn<T>(T::Desc().PK()->column, detail::Keys(parents, key));
  if (!rows.ok()) return rows.err;
  std::map<int64_t, const T*> by_id;
  const Field& pk = *T::Desc().PK();
  for (const T& r : rows.value) by_id.emplace(pk.access->GetInt(r), &r);
  for (auto& p : parents) {
    auto* parent = detail::ParentOf(p);
    auto it = by_id.find(parent->*key);
    if (it == by_id.end()) continue;
    if constexpr (std::is_same_v<S, T>) parent->*slot = *it->second;
    else parent->*slot = std::make_shared<T>(*it->second);
  }
  return nullptr;
}

// One-to-many: every parent's `slot` (db::RefList<T>) gets, in read order, the rows of T whose
// `child_key` equals the parent's `key` (and that match `more`). A parent without such rows
// keeps its slot (null when never filled). AttachMany(db, lists, &List::ID, &List::Tasks,
// &ListTask::ListID).
template <class Range, class C, class D, class T, class E>
web::ErrorPtr AttachMany(Executor& db, Range& parents, int64_t C::*key, RefList<T> D::*slot, int64_t E::*child_key,
                         const Cond& more = {}) {
  if (parents.empty()) return nullptr;
  auto rows = db.FindIn<T>(FieldOf<T>(child_key).column, detail::Keys(parents, key), more);
  if (!rows.ok()) return rows.err;
  std::map<int64_t, std::vector<const T*>> of;
  for (const T& r : rows.value) of[r.*child_key].push_back(&r);
  for (auto& p : parents) {
    auto* parent = detail::ParentOf(p);
    auto it = of.find(parent->*key);
    if (it == of.end()) continue;
    auto& list = parent->*slot;
    if (!list) list.emplace();
    for (const T* r : it->second) list->push_back(std::make_shared<T>(*r));
  }
  return nullptr;
}

}  // namespace tarvolo::db
