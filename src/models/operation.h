// The contracts through which the generic handler drives a record, and the context every record
// operation and rights check is handed.
//
// OpContext: the database of this request (`db`: the engine, or the transaction when the record
// asked for one) and the caller, typed. Helpers take `ctx.db` (or any db::Executor&) as given, so
// they compose inside one transaction.
//
// Every operation and check has a default, so a record overrides only what its routes reach. A
// default that is reached anyway is a wiring fault, never a silent answer: an operation answers a
// plain error (500, logged), a check answers an error too, never "yes" and never a quiet "no".
//
// ReadAll returns records; the handler writes them from their descriptors (absent: JSON null,
// empty: []).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

struct OpContext {
  db::Executor& db;
  const User& caller;  // from the token: identifier and user name only
  // Where the handler collects the work of AfterCommit; null: nobody collects it.
  std::vector<std::function<void()>>* after_commit = nullptr;

  // Work that must wait until the request's writes are durable (counters, mails): run after the
  // handler's commit and only when the request succeeded; at once when nobody collects it. An
  // operation that opens its own ctx.db.Transaction calls this after that transaction returns.
  void AfterCommit(std::function<void()> fn) {
    if (after_commit) after_commit->push_back(std::move(fn));
    else fn();
  }
};

// The five record operations, as a record names them when it asks for a transaction.
enum class Action { Create, ReadOne, ReadAll, Update, Delete };

// What a listing sends back: each record is written through its own descriptor.
using Records = std::optional<std::vector<std::unique_ptr<db::Record>>>;

// The rows as a listing: [] when empty.
template <class T>
Records RecordsOf(std::vector<T> rows) {
  std::vector<std::unique_ptr<db::Record>> out;
  out.reserve(rows.size());
  for (T& r : rows) out.push_back(std::make_unique<T>(std::move(r)));
  return out;
}
// A listing as the handler sends it: null when absent, else an array of each record's JSON.
nlohmann::ordered_json RecordsToJSON(const Records& records);

// The rows as a listing: null when empty.
template <class T>
Records RecordsOrNull(std::vector<T> rows) {
  if (rows.empty()) return std::nullopt;
  return RecordsOf(std::move(rows));
}

// The record operations. Each works on the record it is called on (bound from the request) and
// leaves there what the handler sends back.
class CRUDable {
 public:
  virtual ~CRUDable() = default;
  virtual web::ErrorPtr Create(OpContext& ctx);
  virtual web::ErrorPtr Delete(OpContext& ctx);
  virtual web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page);
  virtual web::ErrorPtr ReadOne(OpContext& ctx);
  virtual web::ErrorPtr Update(OpContext& ctx);
  // True: the handler runs the rights check and the operation inside one transaction (ctx.db is
  // that transaction), committed only when both succeed.
  virtual bool Transactional(Action) const { return false; }
};

// The rights checks: yes, no (403), or an error (answered through its own HTTPError, else 500).
class Rights {
 public:
  virtual ~Rights() = default;
  virtual web::Result<bool> CanCreate(OpContext& ctx);
  virtual web::Result<bool> CanDelete(OpContext& ctx);
  virtual web::Result<bool> CanRead(OpContext& ctx);
  virtual web::Result<bool> CanUpdate(OpContext& ctx);
  virtual web::Result<bool> CanWrite(OpContext& ctx);
  virtual web::Result<bool> IsAdmin(OpContext& ctx);
};

}  // namespace tarvolo::models
