/*
 * Turns a request into one operation on a record and its JSON answer. Each operation fills a fresh
 * record from the request, finds the caller and runs the record's own method; all but the listing
 * ask a rights check first, and create and update also validate. A step fails by returning a
 * non-null error, so the first refusal ends the request, and HandleHTTPError gives the record's
 * errors their status. Provider and logger sit in one process-wide configuration, read without a
 * lock.
 */
#include "web/handler/handler.h"

#include <mutex>
#include <utility>

#include "db/json.h"
#include "log/log.h"
#include "models/error.h"
#include "models/accounts/user_current.h"
#include "routes/answer.h"
#include "web/handler/binder.h"
#include "web/handler/validation.h"

namespace tarvolo::handler {

namespace {

class ProgramLogger final : public HandlerLogger {
 public:
  // The text goes in as an argument, not as the format, so braces in it, such as the "&{...}" of a
  // refusal line, are printed as they are.
  void Notice(std::string_view text) override { log::Notice("{}", text); }
  void Error(std::string_view text) override { log::Error("{}", text); }
};

std::shared_ptr<const web::Auths> DefaultAuths() {
  auto a = std::make_shared<web::Auths>();
  a->AuthObject = [](const web::Context& ctx) -> web::Result<std::shared_ptr<web::Auth>> {
    auto u = models::GetCurrentUser(ctx);
    if (!u.ok()) return u.err;
    return std::shared_ptr<web::Auth>(std::make_shared<models::User>(std::move(u.value)));
  };
  return a;
}

Config& config() {
  static Config c{DefaultAuths(), std::make_shared<ProgramLogger>()};
  return c;
}

web::Result<std::shared_ptr<web::Auth>> Caller(routes::Request& req) {
  const Config& c = config();
  auto a = c.AuthProvider->AuthObject(req);
  // A successful result holding null becomes an error, so code that has seen ok() may dereference
  // the caller.
  if (a.ok() && a.value == nullptr) return web::MakeError("the caller provider gave no caller");
  return a;
}

// Asks a rights check; a "no" is logged with the caller and becomes 403 with `refusal`.
web::ErrorPtr Ask(const web::Result<bool>& answer, const web::Auth& caller, const char* verb, const char* refusal) {
  // A check that could not decide is no refusal: its error keeps its own status, such as 404 for a
  // missing record, and is not logged as a denied attempt.
  if (!answer.ok()) return HandleHTTPError(answer.err);
  if (answer.value) return nullptr;
  // The cast goes by the caller's real type; a caller that is no record is logged as "&{}".
  const auto* rec = dynamic_cast<const db::Record*>(&caller);
  config().LoggingProvider->Notice(std::string("Tried to ") + verb + " while not having the rights for it (User: " +
                                   (rec ? PlainForm(*rec) : std::string("&{}")) + ")");
  return routes::NewHTTPError(403, refusal);
}

web::ErrorPtr RecordAnswer(routes::Request& req, int status, const db::Record& rec) {
  return req.JSON(status, db::ToJSON(rec));
}

constexpr const char* kNoModel = "No or invalid model provided.";
constexpr const char* kNoCaller = "Could not determine the current user.";

}  // namespace

void SetAuthProvider(std::shared_ptr<const web::Auths> provider) { config().AuthProvider = std::move(provider); }
void SetLoggingProvider(std::shared_ptr<HandlerLogger> logger) { config().LoggingProvider = std::move(logger); }

web::ErrorPtr HandleHTTPError(const web::ErrorPtr& err) {
  // Typed errors are tried first, then validation errors. The text of anything else goes to the
  // log, while the client gets a fixed message.
  if (const web::HTTPErrorProcessor* p = web::AsHTTPErrorProcessor(err)) {
    web::HTTPError e = p->HTTPError();
    return routes::NewHTTPError(e.HTTPCode, e.ToJSON());
  }
  if (const auto* v = models::As<models::ValidationHTTPError>(err)) return routes::NewHTTPError(400, v->ToJSON());
  config().LoggingProvider->Error(err ? err->Message() : std::string("unknown error"));
  return routes::NewHTTPError(500, "Internal Server Error");
}

web::ErrorPtr ValidationAnswer(const db::Record& rec) {
  web::ErrorPtr invalid = Validate(rec);
  return invalid ? HandleHTTPError(invalid) : nullptr;
}

// Bind, validate and find the caller: the common start of a create and an update.
static web::ErrorPtr BindValidCaller(routes::Request& req, CObject& o, std::shared_ptr<web::Auth>& caller) {
  // A non-null result means that binding failed; its text is dropped for the fixed message.
  // Binding comes first because validation and the rights checks look at the bound fields.
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, kNoModel);
  // Validation precedes the caller lookup, so invalid data gives 400 even when no caller can be
  // found.
  if (auto refused = ValidationAnswer(o.record())) return refused;
  auto c = Caller(req);
  if (!c.ok()) return routes::NewHTTPError(500, kNoCaller);
  // Set on success alone, so CreateWeb and UpdateWeb must return on an error before they
  // dereference it.
  caller = std::move(c.value);
  return nullptr;
}

web::ErrorPtr WebHandler::CreateWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  std::shared_ptr<web::Auth> caller;
  if (auto err = BindValidCaller(req, o, caller)) return err;
  if (auto err = Ask(o.rights->CanCreate(*caller), *caller, "create", "Forbidden")) return err;
  // The answer is written from this same record, so what Create sets in it reaches the client.
  if (auto err = o.crud->Create(*caller)) return HandleHTTPError(err);
  return RecordAnswer(req, 201, o.record());
}

web::ErrorPtr WebHandler::ReadOneWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, kNoModel);
  auto caller = Caller(req);
  if (!caller.ok()) return routes::NewHTTPError(500, kNoCaller);
  if (auto err = Ask(o.rights->CanRead(*caller.value), *caller.value, "read", "You don't have the right to see this")) {
    return err;
  }
  if (auto err = o.crud->ReadOne()) return HandleHTTPError(err);
  return RecordAnswer(req, 200, o.record());
}

web::ErrorPtr WebHandler::ReadAllWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  auto caller = Caller(req);
  if (!caller.ok()) return routes::NewHTTPError(500, kNoCaller);
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, kNoModel);
  std::string page_text = req.Query("page");
  // A missing or empty page means 1. "0" is passed on to ReadAll as 0, while "-1" parses but is
  // refused below.
  if (page_text.empty()) page_text = "1";
  int64_t page = 0;
  if (auto err = ParseDecimal(page_text, page)) {
    config().LoggingProvider->Error("page: " + err->Message());
    return routes::NewHTTPError(400, "Bad page requested.");
  }
  if (page < 0) return routes::NewHTTPError(400, "Bad page requested.");
  // No rights check stands before this: ReadAll itself receives the caller, and is the place to
  // limit the list to what that caller may see.
  auto list = o.crud->ReadAll(req.Query("s"), *caller.value, page);
  if (!list.ok()) return HandleHTTPError(list.err);
  return req.JSON(200, list.value);
}

web::ErrorPtr WebHandler::UpdateWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  std::shared_ptr<web::Auth> caller;
  if (auto err = BindValidCaller(req, o, caller)) return err;
  if (auto err = Ask(o.rights->CanUpdate(*caller), *caller, "update", "Forbidden")) return err;
  if (auto err = o.crud->Update()) return HandleHTTPError(err);
  return RecordAnswer(req, 200, o.record());
}

web::ErrorPtr WebHandler::DeleteWeb(routes::Request& req) const {
  CObject o = EmptyStruct();
  if (ParamBinder(o.record(), req)) return routes::NewHTTPError(400, "Invalid URL param.");
  auto caller = Caller(req);
  if (!caller.ok()) return routes::NewHTTPError(500, "Internal Server Error");
  if (auto err = Ask(o.rights->CanDelete(*caller.value), *caller.value, "delete", "Forbidden")) return err;
  if (auto err = o.crud->Delete()) return HandleHTTPError(err);
  return req.JSON(200, nlohmann::ordered_json{{"message", "Successfully deleted."}});
}

// Kept beside the operations above: 400 is a binding (or page) refusal or a validation failure,
// 403 a refused rights check, 500 a missing caller or an untyped failure.
std::vector<int> WebHandler::Statuses(routes::Operation op) {
  switch (op) {
    case routes::Operation::Create: return {201, 400, 403, 404, 500};
    // No 403 here, as ReadAllWeb asks no rights check.
    case routes::Operation::ReadAll: return {200, 400, 500};
    case routes::Operation::ReadOne:
    case routes::Operation::Update:
    case routes::Operation::Delete: return {200, 400, 403, 404, 500};
    case routes::Operation::Own: break;
  }
  std::abort();
}

routes::Handler WebHandler::Route(routes::Operation op) const {
  // The lambdas capture this copy by value, so a route stays usable after the WebHandler it came
  // from is gone.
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

std::string PlainForm(const db::Record& rec) {
  std::string out = "&{";
  bool first = true;
  for (const db::Field& f : rec.Describe().fields) {
    // An empty text still leaves its place between two spaces: 5, "alice", "" and false give "&{5
    // alice  false}".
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
        // substr(1) drops the nested "&", so "&{7 x}" stands as "{7 x}" inside its parent.
        out += n ? PlainForm(*n).substr(1) : "<nil>";
        break;
      }
      case db::Kind::RecordList: out += "[]"; break;
    }
  }
  return out + "}";
}

}  // namespace tarvolo::handler
