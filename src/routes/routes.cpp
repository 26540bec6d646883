/*
 * Builds the table of HTTP endpoints and attaches it to a router. BuildRouteTable lists the
 * endpoints with their handler, access, possible statuses and descriptors; RegisterRoutes adds the
 * rows to the API group in two passes, public ones before the token step and protected ones after
 * it. When metrics are enabled, the counters are first seeded from the database and a step that
 * tracks active users is added. The finished table is kept in RegisteredRoutes(). The
 * configuration and, for metrics, the database engine and Redis must be ready before
 * RegisterRoutes is called.
 */
#include "routes/routes.h"

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "metrics/metrics.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/lists/list.h"
#include "models/message.h"
#include "models/namespaces/namespace.h"
#include "models/tasks/task.h"
#include "models/teams/team.h"
#include "models/accounts/user.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_password.h"
#include "models/accounts/user_register.h"
#include "models/accounts/user_current.h"
#include "routes/api/v1/account.h"
#include "routes/api/v1/docs.h"
#include "routes/middleware.h"
#include "routes/route_table.h"
#include "routes/token.h"
#include "web/handler/handler.h"

namespace tarvolo::routes {

namespace {

// A row for a handler written for one endpoint. record describes the request body and answer the
// response body; null leaves that part undescribed. Query parameters and list answers are set by
// the caller on the returned row, as for /users.
RouteEntry Own(std::string method, std::string path, bool is_public, Handler h, std::string summary, std::string tag,
               std::vector<int> statuses, const db::Descriptor* record = nullptr,
               const db::Descriptor* answer = nullptr) {
  RouteEntry e;
  e.method = std::move(method);
  e.path = std::move(path);
  e.is_public = is_public;
  e.op = Operation::Own;
  e.record = record;
  e.answer = answer;
  e.summary = std::move(summary);
  e.tag = std::move(tag);
  e.statuses = std::move(statuses);
  e.handler = std::move(h);
  return e;
}

// One protected row of the generic handler: `T` is the record, `op` the operation.
template <class T>
RouteEntry Rec(std::string method, std::string path, Operation op, std::string summary, std::string tag) {
  // One handler per record type, shared by that type's rows whatever their operation.
  static const handler::WebHandler h = handler::WebHandler::For<T>();
  RouteEntry e;
  e.method = std::move(method);
  e.path = std::move(path);
  e.op = op;
  e.record = &T::Desc();
  e.summary = std::move(summary);
  e.tag = std::move(tag);
  e.handler = h.Route(op);
  e.statuses = handler::WebHandler::Statuses(op);
  // Only a list takes paging and search parameters.
  if (op == Operation::ReadAll) {
    e.answer_is_list = true;
    e.query = {{"page", "integer", "The page number. Used for pagination."}, {"s", "string", "Search by text."}};
  }
  // A deletion answers with a message instead of the deleted record.
  if (op == Operation::Delete) e.answer = &models::Message::Desc();
  return e;
}

// The statuses of a handler of its own, success first: its own answers (`own`: a binding or
// validation refusal, a missing caller, an untyped failure) and the status of every typed error E
// it hands to HandleHTTPError, as each error type states it.
template <class... E>
std::vector<int> Answers(int success, std::initializer_list<int> own) {
  // The set sorts the codes and merges duplicates: own {400, 500} with success 200 and an error
  // type stating 400 gives {200, 400, 500}. Each E must be default-constructible.
  std::set<int> rest(own);
  (rest.insert(E().HTTPError().HTTPCode), ...);
  // The success code leads the result, so it must not come a second time among the rest.
  rest.erase(success);
  std::vector<int> out{success};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

web::ErrorPtr Metrics(Request& req) {
  return req.Blob(200, metrics::MetricsContentType, metrics::RenderMetrics());
}

// Overwrites the counters with the row counts of their tables and empties the active users.
void SeedMetrics() {
  struct Countable {
    const char* Rediskey;
    const db::Descriptor& Type;
  };
  const Countable countables[] = {
      {metrics::ListCountKey, models::List::Desc()},     {metrics::UserCountKey, models::User::Desc()},
      {metrics::NamespaceCountKey, models::Namespace::Desc()}, {metrics::TaskCountKey, models::ListTask::Desc()},
      {metrics::TeamCountKey, models::Team::Desc()},
  };
  for (const Countable& c : countables) {
    // The first failure ends the process through log::Fatal. The null check on the engine relies
    // on that, as the line after it uses the pointer.
    auto fail = [&c](const web::ErrorPtr& err) {
      log::Fatal("Could not set initial count for {}, error was {}",
                 handler::PlainForm(*c.Type.make()).substr(1), err->Message());
    };
    db::Engine* e = models::x();
    if (e == nullptr) fail(web::MakeError("no database engine"));
    auto n = e->Count(c.Type);
    if (!n.ok()) fail(n.err);
    if (auto err = metrics::SetCount(n.value, c.Rediskey)) fail(err);
  }
  if (auto err = metrics::SetActiveUsers({})) {
    log::Fatal("Could not set initial count for active users, error was {}", err->Message());
  }
}

}  // namespace

std::vector<RouteEntry> BuildRouteTable(bool with_metrics) {
  using namespace v1;  // NOLINT: the handlers of the account endpoints
  const auto* msg = &models::Message::Desc();
  std::vector<RouteEntry> t;
  // Public.
  t.push_back(Own("GET", "/docs.json", true, DocsJSON, "The interface description", "service", {200}));
  t.back().runs_inline = true;  // a fixed body, rendered once
  t.push_back(Own("GET", "/docs", true, RedocUI, "The documentation page", "service", {200}));
  t.back().runs_inline = true;
  // Without metrics the row is absent, so the path is not registered at all.
  if (with_metrics) t.push_back(Own("GET", "/metrics", true, Metrics, "Metrics in the Prometheus text format", "service", {200}));
  using models::ErrEmailNotConfirmed, models::ErrNoUsernamePassword, models::ErrUserDoesNotExist;
  using models::ErrWrongUsernameOrPassword;
  t.push_back(Own("POST", "/login", true, Login, "Login", "user",
                  Answers<ErrNoUsernamePassword, ErrWrongUsernameOrPassword, ErrEmailNotConfirmed>(200, {400, 500}),
                  &models::UserLogin::Desc(), &Token::Desc()));
  t.push_back(Own("POST", "/register", true, RegisterUser, "Register", "user",
                  Answers<ErrNoUsernamePassword, models::ErrUsernameExists, models::ErrUserEmailExists>(200, {400, 500}),
                  &models::APIUserPassword::Desc(), &models::User::Desc()));
  t.push_back(Own("POST", "/user/password/token", true, UserRequestResetPasswordToken,
                  "Request a password reset token", "user", Answers<ErrUserDoesNotExist>(200, {400, 500}),
                  &models::PasswordTokenRequest::Desc(), msg));
  t.push_back(Own("POST", "/user/password/reset", true, UserResetPassword, "Reset a password", "user",
                  Answers<ErrNoUsernamePassword, models::ErrInvalidPasswordResetToken>(200, {400, 500}),
                  &models::PasswordReset::Desc(), msg));
  t.push_back(Own("POST", "/user/confirm", true, UserConfirmEmail, "Confirm the email of a new user", "user",
                  Answers<models::ErrInvalidEmailConfirmToken>(200, {400, 500}), &models::EmailConfirm::Desc(), msg));
  // Protected.
  t.push_back(Own("POST", "/tokenTest", false, CheckToken, "Test a token", "user", {418}, nullptr, msg));
  t.push_back(Own("GET", "/user", false, UserShow, "Get the current user", "user",
                  Answers<ErrUserDoesNotExist>(200, {500}), nullptr, &models::User::Desc()));
  t.push_back(Own("POST", "/user/password", false, UserChangePassword, "Change the password of the current user",
                  "user",
                  Answers<ErrNoUsernamePassword, ErrWrongUsernameOrPassword, ErrEmailNotConfirmed, ErrUserDoesNotExist>(
                      200, {400, 500}),
                  &UserPassword::Desc(), msg));
  {
    // Built apart from the rows above, because the list flag and the query parameter have to be
    // set on it before it is stored.
    RouteEntry users = Own("GET", "/users", false, UserList, "Search users", "user", {200, 500}, nullptr,
                           &models::User::Desc());
    users.answer_is_list = true;
    users.query = {{"s", "string", "Search by user name."}};
    t.push_back(std::move(users));
  }
  // Record routes of the generic handler: one Rec<Record>(verb, path, operation, summary, tag)
  // line each, in registration order.
  return t;
}

// A failed update costs the request nothing: it is logged, and next runs either way.
Middleware ActiveUserStep() {
  return [](Request& req, const Handler& next) {
    if (auto err = models::UpdateActiveUsersFromContext(req)) log::Error("{}", err->Message());
    return next(req);
  };
}

void RegisterRoutes(Router& router) {
  // Put on the router itself and not on the group, so it is not limited to the API routes.
  router.Use(CorsStep());
  Group& api = router.NewGroup(kAPIPrefix);
  bool with_metrics = config::GetBool("service.enablemetrics");
  if (with_metrics) {
    // Checked before seeding, because the counters are kept in Redis.
    if (!config::GetBool("redis.enabled")) log::Fatal("You have to enable redis in order to use metrics");
    SeedMetrics();
  }
  std::vector<RouteEntry> table = BuildRouteTable(with_metrics);
  // First pass: these rows join the group while it has no token step, so login and registration
  // work without a token. runs_inline marks a handler that does not wait, and it is passed on to
  // the router here.
  for (const RouteEntry& e : table) {
    if (e.is_public) api.Add(e.method, e.path, e.handler, e.runs_inline ? Blocking::Never : Blocking::May);
  }
  // Has to stay between the two passes: the protected rows below rely on the token step being in
  // place when they are added.
  api.Use(TokenStep(config::GetString("service.JWTSecret")));
  if (config::GetBool("service.enablemetrics")) api.Use(ActiveUserStep());
  for (const RouteEntry& e : table) {
    if (!e.is_public) api.Add(e.method, e.path, e.handler);
  }
  // Moved only now, since both passes read the table.
  RegisteredRoutes() = std::move(table);
}

}  // namespace tarvolo::routes
