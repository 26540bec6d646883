/*
 * Turns an HTTP request into one operation on a fresh record and a JSON answer. Create and update
 * share one start (bind, validate, find the caller); read-one and delete bind and find the caller
 * themselves, and these four then go through CheckThenRun, which puts the rights check and the
 * operation on one context. ReadAllWeb hands its own body to WithContext, which chooses between a
 * transaction and the bare engine. Errors travel back as web::ErrorPtr, null meaning success, and
 * HandleHTTPError decides what a client sees. The shared state is config(), which takes no lock,
 * so the setters must have run before requests arrive.
 */
#include "handler/handler.h"

#include <mutex>
#include <utility>

#include "db/json.h"
#include "db/merge.h"
#include "log/log.h"
#include "models/error.h"
#include "models/accounts/user_current.h"
#include "http/answer.h"
#include "handler/answer_text.h"
#include "handler/binder.h"
#include "handler/validation.h"

namespace tarvolo::handler {

namespace {

class ProgramLogger final : public HandlerLogger {
 public:
  // The text goes in as an argument, not as the format, so braces in it are not read as
  // placeholders.
  void Notice(std::string_view text) override { log::Notice("{}", text); }
  void Error(std::string_view text) override { log::Error("{}", text); }
};

std::shared_ptr<const Auths> DefaultAuths() {
  auto a = std::make_shared<Auths>();
  a->AuthObject = [](const web::Context& ctx) { return models::GetCurrentUser(ctx); };
  return a;
}

Config& config() {
  // Built on first use, with thread-safe initialisation by the language; later writes through the
  // setters have no such protection. Database starts as null.
  static Config c{DefaultAuths(), std::make_shared<ProgramLogger>(), nullptr};
  return c;
}

web::ErrorPtr NoDatabase() { return HandleHTTPError(web::MakeError("no request database")); }

// A deadlock stays as it is, so that the transaction sees it and runs again; WithContext answers
// it when the attempts are spent.
web::ErrorPtr Answered(const web::ErrorPtr& err) {
  return db::FaultOf(err) == db::Fault::Deadlock ? err : HandleHTTPError(err);
}

// Asks a rights check; a "no" is logged with the caller and becomes 403 with `refusal`.
web::ErrorPtr Ask(const web::Result<bool>& answer, const models::User& caller, const char* verb, const char* refusal) {
  // A check that could not decide is an error and keeps its own status; only a false without an
  // error becomes 403.
  if (!answer.ok()) return Answered(answer.err);
  if (answer.value) return nullptr;
  config().LoggingProvider->Notice(std::string("Tried to ") + verb + " while not having the rights for it (User: " +
                                   PlainForm(caller) + ")");
  return routes::NewHTTPError(403, refusal);
}

// Runs the check and the operation with the request's context: inside one transaction when the
// record asks for one. The work they leave for after the commit runs only when both succeeded.
web::ErrorPtr WithContext(const CObject& o, models::Action action, const models::User& caller,
                          const std::function<web::ErrorPtr(models::OpContext&)>& body) {
  // This copy of the pointer keeps the engine alive until the call ends.
  std::shared_ptr<db::Engine> engine = config().Database;
  if (!engine) return NoDatabase();
  std::vector<std::function<void()>> after_commit;
  web::ErrorPtr err;
  if (o.crud->Transactional(action)) {
    // A MySQL deadlock runs the transaction again: each run starts from the record as bound.
    std::unique_ptr<db::Record> bound;
    if (engine->Type() == db::DBType::MySQL) {
      bound = o.record().Describe().make();
      db::CopyFields(*bound, o.record());
    }
    bool again = false;
    err = engine->Transaction([&](db::Executor& tx) {
      // The first run finds the record as bound and skips the copy. A later run first undoes
      // whatever the rolled-back attempt wrote into the record.
      if (again && bound) db::CopyFields(o.record(), *bound);
      again = true;
      // Work queued by an attempt that was rolled back must not run, so every attempt starts with
      // an empty list.
      after_commit.clear();
      models::OpContext ctx{tx, caller, &after_commit};
      return body(ctx);
    });
  } else {
    models::OpContext ctx{*engine, caller, &after_commit};
    err = body(ctx);
  }
  // A deadlock arrives here once Transaction has given up, or straight from the body when there
  // was no transaction. It is still unconverted then, while the body's other errors have already
  // been through Answered or Ask.
  if (err) return db::FaultOf(err) == db::Fault::Deadlock ? HandleHTTPError(err) : err;
  // Called in the order queued. The functions return void, so no error value of theirs reaches the
  // answer.
  for (const auto& fn : after_commit) fn();
  return nullptr;
}

web::ErrorPtr RecordAnswer(routes::Request& req, int status, const db::Record& rec) {
  if (req.HasQuery("pretty")) return req.JSON(status, db::ToJSON(rec));
  return req.Blob(status, routes::kJSONContentType, RecordJSONText(rec));
}

constexpr const char* kNoModel = "No or invalid model provided.";
constexpr const char* kNoCaller = "Could not determine the current user.";

}  // namespace

void SetAuthProvider(std::shared_ptr<const Auths> provider) { config().AuthProvider = std::move(provider); }
void SetLoggingProvider(std::shared_ptr<HandlerLogger> logger) { config().LoggingProvider = std::move(logger); }
void SetDatabase(std::shared_ptr<db::Engine> engine) { config().Database = std::move(engine); }
std::shared_ptr<db::Engine> Database() { return config().Database; }

// The engine is looked up at each request, not when the handler is made, so routes can be built
// before SetDatabase has run. No transaction is opened here: h gets the engine itself and must
// start one if it needs several statements to hold together.
routes::Handler WithDatabase(DatabaseHandler h) {
  return [h = std::move(h)](routes::Request& req) -> web::ErrorPtr {
    std::shared_ptr<db::Engine> engine = config().Database;
    if (!engine) return NoDatabase();
    return h(req, *engine);
  };
}

web::ErrorPtr HandleHTTPError(const web::ErrorPtr& err) {
  // A typed error already says how a client sees it: the router's error handler answers it.
  if (web::AsHTTPErrorProcessor(err)) return err;
  // The validation record itself becomes the body of the 400, since ToJSON selects the record form
  // of NewHTTPError.
  if (const auto* v = models::As<models::ValidationHTTPError>(err)) return routes::NewHTTPError(400, v->ToJSON());
  // The error's own text goes to the log only; the client gets a fixed one. Null does not mean
  // success here: it would be logged as "unknown error" and answered with 500, so test for null
  // before calling.
  config().LoggingProvider->Error(err ? err->Message() : std::string("unknown error"));
  return routes::NewHTTPError(500, "Internal Server Error");
}

web::ErrorPtr ValidationAnswer(const db::Record& rec) {
  web::ErrorPtr invalid = Validate(rec);
  return invalid ? HandleHTTPError(invalid) : nullptr;
}

namespace {

web::Result<models::User> Caller(routes::Request& req) { return config().AuthProvider->AuthObject(req); }

// Bind, validate and find the caller: the common start of a create and an update.
web::ErrorPtr BindValidCaller(routes::Request& req, CObject& o, models::User& caller) {
  // ParamBinder hands back an error value, so a true condition means failure. Its text is dropped
  // in favour of the fixed message.
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, kNoModel);
  // Validation comes before the caller lookup, so an invalid record is answered with 400 even when
  // the caller cannot be determined.
  if (auto refused = ValidationAnswer(o.record())) return refused;
  auto c = Caller(req);
  if (!c.ok()) return routes::NewHTTPError(500, kNoCaller);
  // Written only on success; after an error return the caller record is still the empty one passed
  // in.
  caller = std::move(c.value);
  return nullptr;
}

using Check = web::Result<bool> (models::Rights::*)(models::OpContext&);
using Operation = web::ErrorPtr (models::CRUDable::*)(models::OpContext&);

// The rights check, then the operation, on one context.
web::ErrorPtr CheckThenRun(const CObject& o, models::Action action, const models::User& caller, Check check,
                           const char* verb, const char* refusal, Operation op) {
  return WithContext(o, action, caller, [&](models::OpContext& ctx) -> web::ErrorPtr {
    // Check and operation share ctx, so both lie in the same transaction when there is one. A
    // deadlock in either passes through unchanged, and the rerun then repeats the check as well as
    // the operation.
    if (auto refused = Ask((o.rights->*check)(ctx), caller, verb, refusal)) return refused;
    auto failed = (o.crud->*op)(ctx);
    return failed ? Answered(failed) : nullptr;
  });
}

}  // namespace

web::ErrorPtr WebHandler::CreateWeb(routes::Request& req) const {
  // EmptyStruct must be set, as For<T> does; calling an empty std::function throws
  // std::bad_function_call.
  CObject o = EmptyStruct();
  models::User caller;
  if (auto err = BindValidCaller(req, o, caller)) return err;
  if (auto err = CheckThenRun(o, models::Action::Create, caller, &models::Rights::CanCreate, "create", "Forbidden",
                              &models::CRUDable::Create)) {
    return err;
  }
  // Written from the same record the operation worked on, so values that Create stored in it are
  // sent back. WithContext has returned by now, so a transaction is already committed.
  return RecordAnswer(req, 201, o.record());
}

web::ErrorPtr WebHandler::ReadOneWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  // The declared rules are not applied here: a record bound from little more than its id could
  // otherwise be refused for required fields that a read does not need.
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, kNoModel);
  auto caller = Caller(req);
  if (!caller.ok()) return routes::NewHTTPError(500, kNoCaller);
  if (auto err = CheckThenRun(o, models::Action::ReadOne, caller.value, &models::Rights::CanRead, "read", "You don't have the right to see this",
                              &models::CRUDable::ReadOne)) {
    return err;
  }
  return RecordAnswer(req, 200, o.record());
}

// Calls no Rights member: what the caller may see is left to the record's ReadAll, which gets the
// caller through ctx. That is why Statuses lists no 403 for it.
web::ErrorPtr WebHandler::ReadAllWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  auto caller = Caller(req);
  if (!caller.ok()) return routes::NewHTTPError(500, kNoCaller);
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, kNoModel);
  std::string page_text = req.Query("page");
  // A missing or empty page counts as 1. An explicit 0 passes on to ReadAll, while a parsed -1 is
  // refused below.
  if (page_text.empty()) page_text = "1";
  int64_t page = 0;
  if (auto err = ParseDecimal(page_text, page)) {
    config().LoggingProvider->Error("page: " + err->Message());
    return routes::NewHTTPError(400, "Bad page requested.");
  }
  if (page < 0) return routes::NewHTTPError(400, "Bad page requested.");
  models::Records records;
  if (auto err = WithContext(o, models::Action::ReadAll, caller.value, [&](models::OpContext& ctx) -> web::ErrorPtr {
        auto listed = o.crud->ReadAll(ctx, req.Query("s"), page);
        if (!listed.ok()) return Answered(listed.err);
        // Assigned, not appended, so a rerun after a deadlock replaces the earlier list instead of
        // doubling its items.
        records = std::move(listed.value);
        return nullptr;
      })) {
    return err;
  }
  if (req.HasQuery("pretty")) return req.JSON(200, models::RecordsToJSON(records));
  return req.Blob(200, routes::kJSONContentType, RecordsJSONText(records));
}

web::ErrorPtr WebHandler::UpdateWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  models::User caller;
  if (auto err = BindValidCaller(req, o, caller)) return err;
  if (auto err = CheckThenRun(o, models::Action::Update, caller, &models::Rights::CanUpdate, "update", "Forbidden",
                              &models::CRUDable::Update)) {
    return err;
  }
  return RecordAnswer(req, 200, o.record());
}

web::ErrorPtr WebHandler::DeleteWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, "Invalid URL param.");
  auto caller = Caller(req);
  if (!caller.ok()) return routes::NewHTTPError(500, "Internal Server Error");
  if (auto err = CheckThenRun(o, models::Action::Delete, caller.value, &models::Rights::CanDelete, "delete", "Forbidden",
                              &models::CRUDable::Delete)) {
    return err;
  }
  return req.JSON(200, nlohmann::ordered_json{{"message", "Successfully deleted."}});
}

// Kept beside the operations above: 400 is a binding (or page) refusal or a validation failure,
// 403 a refused rights check, 500 a missing caller or an untyped failure.
std::vector<int> WebHandler::Statuses(routes::Operation op) {
  // Without a default label, compilers that check switches over enums can point out an operation
  // added later. Own leaves the switch and aborts.
  switch (op) {
    case routes::Operation::Create: return {201, 400, 403, 404, 500};
    case routes::Operation::ReadAll: return {200, 400, 500};
    case routes::Operation::ReadOne:
    case routes::Operation::Update:
    case routes::Operation::Delete: return {200, 400, 403, 404, 500};
    case routes::Operation::Own: break;
  }
  std::abort();
}

routes::Handler WebHandler::Route(routes::Operation op) const {
  // Each returned lambda holds its own copy of the handler, so it stays valid after this object is
  // gone.
  WebHandler h = *this;
  switch (op) {
    case routes::Operation::Create: return [h](routes::Request& r) { return h.CreateWeb(r); };
    case routes::Operation::ReadOne: return [h](routes::Request& r) { return h.ReadOneWeb(r); };
    case routes::Operation::ReadAll: return [h](routes::Request& r) { return h.ReadAllWeb(r); };
    case routes::Operation::Update: return [h](routes::Request& r) { return h.UpdateWeb(r); };
    case routes::Operation::Delete: return [h](routes::Request& r) { return h.DeleteWeb(r); };
    case routes::Operation::Own: break;
  }
  std::abort();
}

// Joins the field values with single blanks in descriptor order. An id of 5, the name alice, an
// empty text and a false give "&{5 alice  false}": the empty text shows as two blanks in a row.
// Nested records are followed without a depth limit, so they must not form a cycle.
std::string PlainForm(const db::Record& rec) {
  std::string out = "&{";
  bool first = true;
  for (const db::Field& f : rec.Describe().fields) {
    if (!first) out += ' ';
    first = false;
    switch (f.kind) {
      case db::Kind::Int64: out += std::to_string(f.access->GetInt(rec)); break;
      case db::Kind::Bool: out += f.access->GetInt(rec) != 0 ? "true" : "false"; break;
      case db::Kind::Text: out += f.access->GetText(rec); break;
      case db::Kind::Int64List: out += db::IntListToText(f.access->GetList(rec)); break;
      case db::Kind::Record:
      case db::Kind::RecordRef: {
        const db::Record* n = f.access->Get(rec);
        // The nested form starts with "&{"; substr(1) drops the "&", so an inner record reads
        // "{...}".
        out += n ? PlainForm(*n).substr(1) : "<nil>";
        break;
      }
      // Prints the same for a filled list: its items are left out of the log line.
      case db::Kind::RecordList: out += "[]"; break;
    }
  }
  return out + "}";
}

}  // namespace tarvolo::handler
