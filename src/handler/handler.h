// The generic request handler: drives any record through bind, validate, caller, rights check,
// operation and JSON answer, and HandleHTTPError, which sorts the errors of the domain model
// into those a client may see and those that are logged.
//
// A record served here derives from db::Record, models::CRUDable and models::Rights;
// WebHandler::For<T> makes the handler of T, and Route(op) the router handler of one operation.
// WebHandler instances are made once at start and shared by every request; each request works on
// a fresh record and gets its own models::OpContext: the request database (a transaction around
// the check and the operation when the record's Transactional(action) says so) and the caller
// from the token's claims.
//
// Config holds the caller provider, the logger and the request database. The first two default
// to the program's own (models::GetCurrentUser, the process logger); all are set only before
// serving. Endpoints with handlers of their own reach the database through WithDatabase.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "http/request.h"
#include "handler/route_table.h"
#include "db/engine.h"
#include "models/user.h"
#include "models/operation.h"
#include "web/web.h"

namespace tarvolo::handler {

// A record as the handler drives it: one fresh instance seen through its three faces.
struct CObject {
  std::unique_ptr<db::Record> owner;
  models::CRUDable* crud = nullptr;
  models::Rights* rights = nullptr;
  db::Record& record() const { return *owner; }
};

// The provider of the caller of a request.
struct Auths {
  std::function<web::Result<models::User>(const web::Context&)> AuthObject;
};

// Where the handler writes its NOTICE and ERROR lines.
class HandlerLogger {
 public:
  virtual ~HandlerLogger() = default;
  virtual void Notice(std::string_view text) = 0;
  virtual void Error(std::string_view text) = 0;
};

struct Config {
  std::shared_ptr<const Auths> AuthProvider;
  std::shared_ptr<HandlerLogger> LoggingProvider;
  std::shared_ptr<db::Engine> Database;  // null until set: every request then answers 500
};

// Before serving only.
void SetAuthProvider(std::shared_ptr<const Auths> provider);
void SetLoggingProvider(std::shared_ptr<HandlerLogger> logger);
void SetDatabase(std::shared_ptr<db::Engine> engine);
// The request database; null before SetDatabase.
std::shared_ptr<db::Engine> Database();

// An endpoint of its own that reads or writes the database.
using DatabaseHandler = std::function<web::ErrorPtr(routes::Request&, db::Executor&)>;
// The router handler that calls h with the request database (500, logged, when there is none).
routes::Handler WithDatabase(DatabaseHandler h);

class WebHandler {
 public:
  std::function<CObject()> EmptyStruct;

  template <class T>
  static WebHandler For() {
    static_assert(std::is_base_of_v<db::Record, T> && std::is_base_of_v<models::CRUDable, T> &&
                  std::is_base_of_v<models::Rights, T>, "a served record offers CRUDable and Rights");
    WebHandler h;
    h.EmptyStruct = [] {
      auto rec = std::make_unique<T>();
      CObject o;
      o.crud = rec.get();
      o.rights = rec.get();
      o.owner = std::move(rec);
      return o;
    };
    return h;
  }

  web::ErrorPtr CreateWeb(routes::Request& req) const;
  web::ErrorPtr ReadOneWeb(routes::Request& req) const;
  web::ErrorPtr ReadAllWeb(routes::Request& req) const;
  web::ErrorPtr UpdateWeb(routes::Request& req) const;
  web::ErrorPtr DeleteWeb(routes::Request& req) const;

  // The router handler of one of the five operations (Own is a programming error).
  routes::Handler Route(routes::Operation op) const;
  // The statuses the operation answers, success first: its own refusals and those of the typed
  // errors a record's rights check or operation hands back (404 for a record that is not there).
  static std::vector<int> Statuses(routes::Operation op);
};

// A typed error is returned as it is (the router's error handler answers it with its own status
// and {"code","message"}); anything else is logged at ERROR with its own text and becomes 500
// "Internal Server Error".
web::ErrorPtr HandleHTTPError(const web::ErrorPtr& err);

// The record's declared rules: null when it passes, else the 400 answer with the validation
// record (code 2002, "Invalid Data", "invalid_fields").
web::ErrorPtr ValidationAnswer(const db::Record& rec);

// The caller record in the plain form of the refusal log lines: "&{5 alice  false ...}".
std::string PlainForm(const db::Record& rec);

}  // namespace tarvolo::handler
