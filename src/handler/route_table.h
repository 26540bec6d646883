// The route table as data: every route of the HTTP interface is one RouteEntry.
//
// Contract (for RegisterRoutes and for the interface description):
//   - BuildRouteTable(with_metrics) returns every route of the interface in registration order;
//     paths are relative to kAPIPrefix ("/lists/:list"). With metrics off the GET "/metrics"
//     row is left out. The table is built from constants only (no configuration, no database),
//     so it is safe to call from tests and from the description builder at any time.
//   - RegisterRoutes registers exactly these rows (public rows before the token step,
//     protected rows behind it) and then stores the table it used in RegisteredRoutes(), which
//     is read-only from then on. Code that must not link the routes library (the description)
//     reads RegisteredRoutes(); it is empty before RegisterRoutes ran.
//   - `op` says how the route is served: one of the five generic operations (the generic
//     handler drives `record` through bind, validate, caller, rights, operation), or Own (a
//     handler of its own; `record` is then its request record, or null when it reads none).
//   - `answer` is the record sent back: null means "the same as `record`" for the generic
//     operations (Delete answers the {"message"} record, ReadAll a list of `record`), and "no
//     record" for Own routes; a row whose answer differs from what it binds names it (a listing
//     of NamespaceWithLists bound as Namespace). `answer_is_list` marks a JSON array of `answer`
//     on Own routes; `answer_nullable` marks a success answer that may be JSON null (listings
//     that answer null rather than [] when nothing matches).
//   - `statuses` lists the answer statuses the route can give, success first.
//   - Descriptors are the records' static descriptors (db/descriptor.h) and live for the process.
#pragma once

#include <string>
#include <vector>

#include "db/descriptor.h"
#include "http/router.h"

namespace tarvolo::routes {

inline constexpr const char* kAPIPrefix = "/api/v1";

enum class Operation { Create, ReadOne, ReadAll, Update, Delete, Own };

struct QueryParam {
  std::string name;         // "page"
  std::string type;         // "integer", "string"
  std::string description;  // one short sentence
};

struct RouteEntry {
  std::string method;  // "GET", "PUT", "POST", "DELETE"
  std::string path;    // relative to kAPIPrefix, with ":name" parameters
  bool is_public = false;  // true: no token step
  Operation op = Operation::Own;
  const db::Descriptor* record = nullptr;  // served record / request record
  const db::Descriptor* answer = nullptr;  // see the contract above
  bool answer_is_list = false;
  bool answer_nullable = false;
  std::string summary;
  std::string tag;  // "user", "list", "task", ...
  std::vector<QueryParam> query;
  std::vector<int> statuses;  // success first
  Handler handler;            // what the router calls
  // The handler never waits (no database, Redis, mail queue or bcrypt), so the request may be
  // answered on the I/O thread that read it. Only public rows can be: the token step's
  // followers may wait.
  bool runs_inline = false;
  // The handler hashes or compares a password (bcrypt, over a second of CPU): it is served on
  // the CPU-heavy pool, never on a request worker.
  bool cpu_heavy = false;

  Blocking blocking() const {
    return cpu_heavy ? Blocking::CpuHeavy : runs_inline ? Blocking::Never : Blocking::May;
  }
};

// Every route in registration order (see the contract at the top).
std::vector<RouteEntry> BuildRouteTable(bool with_metrics);

// The table that RegisterRoutes registered; empty before it ran. Read-only afterwards.
inline std::vector<RouteEntry>& RegisteredRoutes() {
  static std::vector<RouteEntry> table;
  return table;
}

}  // namespace tarvolo::routes
