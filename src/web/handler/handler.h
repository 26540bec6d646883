// The generic request handler: drives any record through bind, validate, caller, rights check,
// operation and JSON answer, and HandleHTTPError, the one place where an error of the domain
// model becomes an HTTP answer.
//
// A record served here derives from db::Record, web::CRUDable and web::Rights; WebHandler::For<T>
// makes the handler of T, and Route(op) the router handler of one operation. WebHandler instances
// are made once at start and shared by every request; each request works on a fresh record.
//
// Config holds the caller provider and the logger. Both default to the program's own
// (models::GetCurrentUser, the process logger) and are set only before serving.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "routes/request.h"
#include "routes/route_table.h"
#include "web/web.h"

namespace tarvolo::handler {

// A record as the handler drives it: one fresh instance seen through its three faces.
struct CObject {
  std::unique_ptr<db::Record> owner;
  web::CRUDable* crud = nullptr;
  web::Rights* rights = nullptr;
  db::Record& record() const { return *owner; }
};

// Where the handler writes its NOTICE and ERROR lines.
class HandlerLogger {
 public:
  virtual ~HandlerLogger() = default;
  virtual void Notice(std::string_view text) = 0;
  virtual void Error(std::string_view text) = 0;
};

struct Config {
  std::shared_ptr<const web::Auths> AuthProvider;
  std::shared_ptr<HandlerLogger> LoggingProvider;
};

// Before serving only.
void SetAuthProvider(std::shared_ptr<const web::Auths> provider);
void SetLoggingProvider(std::shared_ptr<HandlerLogger> logger);

class WebHandler {
 public:
  std::function<CObject()> EmptyStruct;

  template <class T>
  static WebHandler For() {
    static_assert(std::is_base_of_v<db::Record, T> && std::is_base_of_v<web::CRUDable, T> &&
                  std::is_base_of_v<web::Rights, T>, "a served record offers CRUDable and Rights");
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

// A typed error becomes its own status with {"code","message"}; a validation error 400 with its
// record (code, message, invalid_fields); anything else is logged at ERROR with its own text and
// becomes 500 "Internal Server Error".
web::ErrorPtr HandleHTTPError(const web::ErrorPtr& err);

// The record's declared rules: null when it passes, else the 400 answer with the validation
// record (code 2002, "Invalid Data", "invalid_fields").
web::ErrorPtr ValidationAnswer(const db::Record& rec);

// The caller record in the plain form of the refusal log lines: "&{5 alice  false ...}".
std::string PlainForm(const db::Record& rec);

}  // namespace tarvolo::handler
