/*
 * Describes the HTTP interface as one table of rows and registers it on the router.
 * BuildRouteTable fills the table with two kinds of rows: Own wraps a hand-written handler whose
 * statuses and records are spelled out, while Rec derives them from a record type and an
 * operation. NullWhenEmpty and AlsoAnswering adjust a finished row. RegisterRoutes walks the table
 * twice, public rows before the token step and protected rows after it, then stores it in
 * RegisteredRoutes. With metrics on, the counters are seeded before the table is built.
 */
#include "api/routes.h"

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "metrics/metrics.h"
#include "models/error.h"
#include "models/labels/label.h"
#include "models/lists/list.h"
#include "models/message.h"
#include "models/namespaces/namespace.h"
#include "models/tasks/assignees.h"
#include "models/shares/shares.h"
#include "models/tasks/task.h"
#include "models/tasks/task_bulk.h"
#include "models/teams/team.h"
#include "models/user.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_password.h"
#include "models/accounts/user_register.h"
#include "models/accounts/user_current.h"
#include "api/account.h"
#include "api/caldav.h"
#include "api/docs.h"
#include "api/namespace_lists.h"
#include "http/middleware.h"
#include "handler/route_table.h"
#include "http/token.h"
#include "handler/handler.h"

namespace tarvolo::routes {

namespace {

// The caller states everything about the row, because nothing can be derived from a free-standing
// handler; the statuses have to be kept in step with what the handler really answers, success
// first. A null record or answer means that the row declares no such record.
RouteEntry Own(std::string method, std::string path, bool is_public, Handler h, std::string summary, std::string tag,
               std::vector<int> statuses, const db::Descriptor* record = nullptr,
               const db::Descriptor* answer = nullptr) {
  RouteEntry e;
  e.method = std::move(method);
  e.path = std::move(path);
  e.is_public = is_public;
  e.op = Operation::Own;
  // Descriptors are held by address, not copied, so they have to outlive the table.
  e.record = record;
  e.answer = answer;
  e.summary = std::move(summary);
  e.tag = std::move(tag);
  e.statuses = std::move(statuses);
  e.handler = std::move(h);
  return e;
}

// One protected row of the generic handler: `T` is the record, `op` the operation, `Answer` the
// record it sends back when that is another one (the element of a listing).
template <class T, class Answer = T>
RouteEntry Rec(std::string method, std::string path, Operation op, std::string summary, std::string tag) {
  // One handler object for each pair of T and Answer, made on first use; being static, it stays
  // alive after this function returns and serves later rows of the same pair.
  static const handler::WebHandler h = handler::WebHandler::For<T>();
  // is_public is not set here, so these rows keep the default and are registered behind the token
  // step.
  RouteEntry e;
  e.method = std::move(method);
  e.path = std::move(path);
  e.op = op;
  e.record = &T::Desc();
  e.summary = std::move(summary);
  e.tag = std::move(tag);
  e.handler = h.Route(op);
  e.statuses = handler::WebHandler::Statuses(op);
  // Each listing gets the same two query parameters; a row that takes more appends them after this
  // call, as "/tasks/all" does.
  if (op == Operation::ReadAll) {
    e.answer_is_list = true;
    e.query = {{"page", "integer", "The page number. Used for pagination."}, {"s", "string", "Search by text."}};
  }
  // Set only when the answer differs from the record, so a row whose answer is null here sends
  // back the record type itself.
  if constexpr (!std::is_same_v<Answer, T>) e.answer = &Answer::Desc();
  // Comes after the Answer check on purpose: a deletion answers with a message, whatever record
  // type the row names.
  if (op == Operation::Delete) e.answer = &models::Message::Desc();
  return e;
}

// A listing whose record answers null, not [], when nothing matches.
RouteEntry NullWhenEmpty(RouteEntry e) {
  // Changes only the description of the row; the null body itself has to come from the record's
  // own operation.
  e.answer_nullable = true;
  return e;
}

// The statuses of a handler of its own, success first: its own answers (`own`: a binding or
// validation refusal, a missing caller, an untyped failure) and the status of every typed error E
// it hands to HandleHTTPError, as each error type states it.
template <class... E>
std::vector<int> Answers(int success, const std::vector<int>& own) {
  // The set sorts the codes and drops duplicates, as several error types may share one. With
  // success 200, own {400, 500} and an error type that states 412, the result is 200, 400, 412,
  // 500.
  std::set<int> rest(own.begin(), own.end());
  (rest.insert(E().HTTPError().HTTPCode), ...);
  // Keeps the success status from appearing twice when own holds it too, which is the case when
  // AlsoAnswering passes a complete list.
  rest.erase(success);
  std::vector<int> out{success};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A row of the generic handler whose record's operation also hands back the typed errors E.
template <class... E>
RouteEntry AlsoAnswering(RouteEntry e) {
  // Takes the first status as the success one, so the list must not be empty. A row with 201, 400
  // and an added error type that states 409 ends up with 201, 400, 409.
  e.statuses = Answers<E...>(e.statuses.front(), e.statuses);
  return e;
}

web::ErrorPtr Metrics(Request& req) {
  return req.Blob(200, metrics::MetricsContentType, metrics::RenderMetrics());
}

// Overwrites the counters with the row counts of their tables and empties the active users.
void SeedMetrics() {
  // Pairs a metrics key with the descriptor of the table whose rows give its starting value.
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
    // The lines after each call depend on Fatal not returning: they dereference the engine and
    // read the count without another check.
    auto fail = [&c](const web::ErrorPtr& err) {
      log::Fatal("Could not set initial count for {}, error was {}",
                 handler::PlainForm(*c.Type.make()).substr(1), err->Message());
    };
    std::shared_ptr<db::Engine> e = handler::Database();
    if (e == nullptr) fail(web::MakeError("no request database"));
    auto n = e->Count(c.Type);
    if (!n.ok()) fail(n.err);
    if (auto err = metrics::SetCount(n.value, c.Rediskey)) fail(err);
  }
  // The stored list is replaced by an empty one, so users recorded before this start do not count
  // as active.
  if (auto err = metrics::SetActiveUsers({})) {
    log::Fatal("Could not set initial count for active users, error was {}", err->Message());
  }
}

}  // namespace

// Builds the table without touching the router or the configuration; with_metrics decides only
// whether the "/metrics" row is present. Flags that Own does not take are set through t.back(), so
// such a line must stay directly below its push_back, or the flag lands on another row.
std::vector<RouteEntry> BuildRouteTable(bool with_metrics) {
  using namespace v1;  // NOLINT: the handlers of the account endpoints
  const auto* msg = &models::Message::Desc();
  std::vector<RouteEntry> t;
  // Public.
  t.push_back(Own("GET", "/docs.json", true, DocsJSON, "The interface description", "service", {200}));
  t.back().runs_inline = true;  // a fixed body, rendered once
  t.push_back(Own("GET", "/docs", true, RedocUI, "The documentation page", "service", {200}));
  t.back().runs_inline = true;
  if (with_metrics) t.push_back(Own("GET", "/metrics", true, Metrics, "Metrics in the Prometheus text format", "service", {200}));
  using models::ErrEmailNotConfirmed, models::ErrNoUsernamePassword, models::ErrUserDoesNotExist;
  using models::ErrWrongUsernameOrPassword;
  // The two codes in braces are the answers the handler makes itself; the codes of the listed
  // error types are merged in by Answers, so a changed code in an error type shows up here without
  // an edit.
  t.push_back(Own("POST", "/login", true, handler::WithDatabase(Login), "Login", "user",
                  Answers<ErrNoUsernamePassword, ErrWrongUsernameOrPassword, ErrEmailNotConfirmed>(200, {400, 500}),
                  &models::UserLogin::Desc(), &Token::Desc()));
  t.back().cpu_heavy = true;
  t.push_back(Own("POST", "/register", true, handler::WithDatabase(RegisterUser), "Register", "user",
                  Answers<ErrNoUsernamePassword, models::ErrUsernameExists, models::ErrUserEmailExists>(200, {400, 500}),
                  &models::APIUserPassword::Desc(), &models::User::Desc()));
  t.back().cpu_heavy = true;
  t.push_back(Own("POST", "/user/password/token", true, handler::WithDatabase(UserRequestResetPasswordToken),
                  "Request a password reset token", "user", Answers<ErrUserDoesNotExist>(200, {400, 500}),
                  &models::PasswordTokenRequest::Desc(), msg));
  t.push_back(Own("POST", "/user/password/reset", true, handler::WithDatabase(UserResetPassword), "Reset a password", "user",
                  Answers<ErrNoUsernamePassword, models::ErrInvalidPasswordResetToken>(200, {400, 500}),
                  &models::PasswordReset::Desc(), msg));
  t.back().cpu_heavy = true;
  t.push_back(Own("POST", "/user/confirm", true, handler::WithDatabase(UserConfirmEmail), "Confirm the email of a new user", "user",
                  Answers<models::ErrInvalidEmailConfirmToken>(200, {400, 500}), &models::EmailConfirm::Desc(), msg));
  // Answers text, no record; 401 for every refused login, 500 when the task query fails.
  t.push_back(Own("GET", "/tasks/caldav", true, handler::WithDatabase(Caldav), "CalDAV feed of the dated tasks", "task",
                  {200, 401, 500}));
  t.back().cpu_heavy = true;
  // Protected.
  t.push_back(Own("POST", "/tokenTest", false, CheckToken, "Test a token", "user", {418}, nullptr, msg));
  // UserShow answers 500 itself when the caller is missing and hands a failed load to
  // HandleHTTPError, hence the one typed error beside the 500.
  t.push_back(Own("GET", "/user", false, handler::WithDatabase(UserShow), "Get the current user", "user",
                  Answers<ErrUserDoesNotExist>(200, {500}), nullptr, &models::User::Desc()));
  t.push_back(Own("POST", "/user/password", false, handler::WithDatabase(UserChangePassword), "Change the password of the current user",
                  "user",
                  Answers<ErrNoUsernamePassword, ErrWrongUsernameOrPassword, ErrEmailNotConfirmed, ErrUserDoesNotExist>(
                      200, {400, 500}),
                  &UserPassword::Desc(), msg));
  t.back().cpu_heavy = true;
  {
    // Built as a local first, since the list flags and the query lie outside Own's parameters.
    // UserList writes null when no user matches, which answer_nullable declares, and reads "s" as
    // its search text.
    RouteEntry users = Own("GET", "/users", false, handler::WithDatabase(UserList), "Search users", "user", {200, 500}, nullptr,
                           &models::User::Desc());
    users.answer_is_list = true;
    users.answer_nullable = true;
    users.query = {{"s", "string", "Search by user name."}};
    t.push_back(std::move(users));
  }
  // Record routes of the generic handler: one Rec<Record>(verb, path, operation, summary, tag)
  // line each, in registration order.
  using models::List;
  using models::Namespace;
  t.push_back(NullWhenEmpty(Rec<List>("GET", "/lists", Operation::ReadAll, "Get all lists the user can see", "list")));
  t.push_back(Rec<List>("GET", "/lists/:list", Operation::ReadOne, "Get one list with its tasks", "list"));
  t.push_back(Rec<List>("POST", "/lists/:list", Operation::Update, "Update a list", "list"));
  t.push_back(Rec<List>("DELETE", "/lists/:list", Operation::Delete, "Delete a list", "list"));
  t.push_back(Rec<List>("PUT", "/namespaces/:namespace/lists", Operation::Create, "Create a list in a namespace", "list"));
  // PUT on a list creates a task in it; the list itself is created by PUT under its namespace, one
  // row up.
  t.push_back(Rec<models::ListTask>("PUT", "/lists/:list", Operation::Create, "Create a task", "task"));
  t.push_back(NullWhenEmpty(Rec<models::ListTask>("GET", "/tasks/all", Operation::ReadAll, "The tasks of all lists", "task")));
  // These follow the "page" and "s" that Rec already added, so the row ends with five query
  // parameters.
  t.back().query.push_back({"sort", "string", "The sorting parameter."});
  t.back().query.push_back({"startdate", "integer", "The start of the date window, as a Unix timestamp."});
  t.back().query.push_back({"enddate", "integer", "The end of the date window, as a Unix timestamp."});
  t.push_back(Rec<models::ListTask>("DELETE", "/tasks/:listtask", Operation::Delete, "Delete a task", "task"));
  t.push_back(Rec<models::ListTask>("POST", "/tasks/:listtask", Operation::Update, "Update a task", "task"));
  // This path also fits "/tasks/:listtask" above with the same verb, so it depends on the router
  // preferring a fixed segment to a parameter, not on the order of the rows.
  t.push_back(Rec<models::BulkTask>("POST", "/tasks/bulk", Operation::Update, "Update many tasks at once", "task"));
  t.push_back(Rec<models::ListTaskAssginee>("PUT", "/tasks/:listtask/assignees", Operation::Create, "Assign a user to a task", "assignees"));
  t.push_back(Rec<models::ListTaskAssginee>("DELETE", "/tasks/:listtask/assignees/:user", Operation::Delete, "Remove a user from a task", "assignees"));
  // The record handled is the link between task and user, but the listing sends the users
  // themselves, hence the second template argument.
  t.push_back(NullWhenEmpty(Rec<models::ListTaskAssginee, models::User>("GET", "/tasks/:listtask/assignees", Operation::ReadAll,
                                                                     "The users assigned to a task", "assignees")));
  // The operation, not the verb, selects what runs: POST means Update in most rows, yet here it is
  // Create on the bulk record.
  t.push_back(Rec<models::BulkAssignees>("POST", "/tasks/:listtask/assignees/bulk", Operation::Create, "Replace the assignees of a task", "assignees"));
  t.push_back(Rec<Namespace, models::NamespaceWithLists>("GET", "/namespaces", Operation::ReadAll,
                                                        "Get all namespaces the user can see", "namespace"));
  t.push_back(Rec<Namespace>("PUT", "/namespaces", Operation::Create, "Create a namespace", "namespace"));
  t.push_back(Rec<Namespace>("GET", "/namespaces/:namespace", Operation::ReadOne, "Get one namespace", "namespace"));
  t.push_back(Rec<Namespace>("POST", "/namespaces/:namespace", Operation::Update, "Update a namespace", "namespace"));
  t.push_back(Rec<Namespace>("DELETE", "/namespaces/:namespace", Operation::Delete, "Delete a namespace", "namespace"));
  {
    // Not a Rec row, because GetListsByNamespaceID has its own error bodies. The statuses mirror
    // its branches: 403 for a refused read, 404 for a missing namespace, 500 for the rest; an
    // empty result is null.
    RouteEntry lists = Own("GET", "/namespaces/:namespace/lists", false, handler::WithDatabase(GetListsByNamespaceID),
                           "The lists of a namespace", "namespace", {200, 403, 404, 500}, nullptr, &models::List::Desc());
    lists.answer_is_list = true;
    lists.answer_nullable = true;
    t.push_back(std::move(lists));
  }
  // Labels and their links, teams and members, and the shares of lists and namespaces.
  using models::Label, models::LabelTask, models::LabelTaskBulk, models::ListUser, models::NamespaceUser,
      models::Team, models::TeamList, models::TeamMember, models::TeamNamespace, models::TeamWithRight,
      models::UserWithRight;
  using enum Operation;
  using models::ErrTeamAlreadyHasAccess;
  // From here on the operations are written without their prefix, thanks to the using enum above.
  t.push_back(Rec<LabelTask>("PUT", "/tasks/:listtask/labels", Create, "Add a label to a task", "labels"));
  t.push_back(Rec<LabelTask>("DELETE", "/tasks/:listtask/labels/:label", Delete, "Remove a label from a task", "labels"));
  t.push_back(NullWhenEmpty(Rec<LabelTask, Label>("GET", "/tasks/:listtask/labels", ReadAll, "Get the labels of a task", "labels")));
  t.push_back(Rec<LabelTaskBulk>("POST", "/tasks/:listtask/labels/bulk", Create, "Set the labels of a task", "labels"));
  t.push_back(NullWhenEmpty(Rec<Label>("GET", "/labels", ReadAll, "Get the labels the user can see", "labels")));
  t.push_back(Rec<Label>("GET", "/labels/:label", ReadOne, "Get a label", "labels"));
  t.push_back(Rec<Label>("PUT", "/labels", Create, "Create a label", "labels"));
  t.push_back(Rec<Label>("DELETE", "/labels/:label", Delete, "Delete a label", "labels"));
  t.push_back(Rec<Label>("POST", "/labels/:label", Update, "Update a label", "labels"));
  t.push_back(Rec<TeamList, TeamWithRight>("GET", "/lists/:list/teams", ReadAll, "Get the teams a list is shared with", "sharing"));
  // Sharing can fail because the team already has access, an error that the general statuses of
  // Create are not relied on to cover.
  t.push_back(AlsoAnswering<ErrTeamAlreadyHasAccess>(
      Rec<TeamList>("PUT", "/lists/:list/teams", Create, "Share a list with a team", "sharing")));
  t.push_back(Rec<TeamList>("DELETE", "/lists/:list/teams/:team", Delete, "Unshare a list from a team", "sharing"));
  t.push_back(Rec<TeamList>("POST", "/lists/:list/teams/:team", Update, "Change a team's right on a list", "sharing"));
  t.push_back(Rec<ListUser, UserWithRight>("GET", "/lists/:list/users", ReadAll, "Get the users a list is shared with", "sharing"));
  t.push_back(AlsoAnswering<models::ErrUserAlreadyHasAccess>(
      Rec<ListUser>("PUT", "/lists/:list/users", Create, "Share a list with a user", "sharing")));
  t.push_back(Rec<ListUser>("DELETE", "/lists/:list/users/:user", Delete, "Unshare a list from a user", "sharing"));
  t.push_back(Rec<ListUser>("POST", "/lists/:list/users/:user", Update, "Change a user's right on a list", "sharing"));
  t.push_back(Rec<TeamNamespace, TeamWithRight>("GET", "/namespaces/:namespace/teams", ReadAll, "Get the teams a namespace is shared with", "sharing"));
  t.push_back(AlsoAnswering<ErrTeamAlreadyHasAccess>(
      Rec<TeamNamespace>("PUT", "/namespaces/:namespace/teams", Create, "Share a namespace with a team", "sharing")));
  t.push_back(Rec<TeamNamespace>("DELETE", "/namespaces/:namespace/teams/:team", Delete, "Unshare a namespace from a team", "sharing"));
  t.push_back(Rec<TeamNamespace>("POST", "/namespaces/:namespace/teams/:team", Update, "Change a team's right on a namespace", "sharing"));
  t.push_back(Rec<NamespaceUser, UserWithRight>("GET", "/namespaces/:namespace/users", ReadAll, "Get the users a namespace is shared with", "sharing"));
  // Namespaces have their own error type for a user who already has access, unlike the list row
  // above, while the team rows share one type for both.
  t.push_back(AlsoAnswering<models::ErrUserAlreadyHasNamespaceAccess>(
      Rec<NamespaceUser>("PUT", "/namespaces/:namespace/users", Create, "Share a namespace with a user", "sharing")));
  t.push_back(Rec<NamespaceUser>("DELETE", "/namespaces/:namespace/users/:user", Delete, "Unshare a namespace from a user", "sharing"));
  t.push_back(Rec<NamespaceUser>("POST", "/namespaces/:namespace/users/:user", Update, "Change a user's right on a namespace", "sharing"));
  t.push_back(Rec<Team>("GET", "/teams", ReadAll, "Get the teams of the user", "team"));
  t.push_back(Rec<Team>("GET", "/teams/:team", ReadOne, "Get a team", "team"));
  t.push_back(Rec<Team>("PUT", "/teams", Create, "Create a team", "team"));
  t.push_back(Rec<Team>("POST", "/teams/:team", Update, "Update a team", "team"));
  t.push_back(Rec<Team>("DELETE", "/teams/:team", Delete, "Delete a team", "team"));
  t.push_back(AlsoAnswering<models::ErrUserIsMemberOfTeam>(
      Rec<TeamMember>("PUT", "/teams/:team/members", Create, "Add a member to a team", "team")));
  t.push_back(Rec<TeamMember>("DELETE", "/teams/:team/members/:user", Delete, "Remove a member from a team", "team"));
  return t;
}

Middleware ActiveUserStep() {
  return [](Request& req, const Handler& next) {
    // A failure to record activity is only logged, so trouble with the metrics store does not turn
    // into a failed request.
    if (auto err = models::UpdateActiveUsersFromContext(req)) log::Error("{}", err->Message());
    return next(req);
  };
}

void RegisterRoutes(Router& router) {
  router.Use(CorsStep());
  Group& api = router.NewGroup(kAPIPrefix);
  bool with_metrics = config::GetBool("service.enablemetrics");
  if (with_metrics) {
    // Checked before seeding, so a wrong configuration is reported as such and not as a failed
    // counter write.
    if (!config::GetBool("redis.enabled")) log::Fatal("You have to enable redis in order to use metrics");
    SeedMetrics();
  }
  // The flag read above is passed in, so the "/metrics" row exists only when the counters behind
  // it have been seeded.
  std::vector<RouteEntry> table = BuildRouteTable(with_metrics);
  // Public rows go in while the group has no token step yet. Moving this loop below the Use calls
  // would put login and registration behind the token they are needed to obtain.
  for (const RouteEntry& e : table) {
    if (e.is_public) api.Add(e.method, e.path, e.handler, e.blocking());
  }
  api.Use(TokenStep(config::GetString("service.JWTSecret")));
  // Sits between the token step and the protected rows: the caller is then known when activity is
  // recorded, and requests to public routes are not counted.
  if (config::GetBool("service.enablemetrics")) api.Use(ActiveUserStep());
  for (const RouteEntry& e : table) {
    if (!e.is_public) api.Add(e.method, e.path, e.handler, e.blocking());
  }
  // Done last because both loops read the table; after the move the local one must not be used
  // again.
  RegisteredRoutes() = std::move(table);
}

}  // namespace tarvolo::routes
