// The router: a tree of path segments with named parameters and catch-alls, route groups with
// middleware steps of their own, router-wide steps, and the central error handler.
//
// Patterns: "/lists/:list" (parameter), "/api/v1/*" (catch-all: the rest of the path, also
// empty, under the parameter name "*"). Matching prefers, segment by segment, a fixed segment to
// a parameter and a parameter to a catch-all, backtracking when a branch has no route; the order
// of registration does not matter. The path is matched first, then the method: a path that
// matches but lacks the method answers 405 {"message":"Method Not Allowed"}, an unmatched path
// 404 {"message":"Not Found"}. Neither runs any group step. HEAD is a method like any other.
//
// Steps: a Middleware gets the request and the rest of the chain, and either calls `next(req)`
// or refuses by returning an error. The chain of a request, outermost first: the router-wide
// steps (Use), then the steps the route copied from its group when it was added, then the
// handler. An error that reaches the end of the chain goes to HandleError.
//
// Groups: Group("/api/v1") registers catch-alls for the prefix and everything below it, for
// every method; each Use() on the group re-registers them with the group's steps as they stand,
// so unmatched paths under the prefix pass through every group step (e.g. the token check)
// before answering 404. A route added to a group takes a copy of the group's steps at that
// moment: steps added later do not reach it.
//
// Serving on the I/O thread: a request whose whole chain never waits (Blocking::Never on every
// router-wide step it passes and on its route) may be answered by the thread that read it,
// saving two thread hand-offs. Resolve() tells; anything not marked stays on the workers.
// 404 and 405 answers run no group step, so they are inline when the router-wide steps are.
// A route marked Blocking::CpuHeavy (password hashing) is served on the CPU-heavy pool instead
// of the request workers, so that a burst of such requests never takes every worker.
//
// Set up on one thread before serving; Resolve() and Serve() are then safe from many threads.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/framework_log.h"
#include "http/request.h"

namespace tarvolo::routes {

using Handler = std::function<web::ErrorPtr(Request&)>;
using Middleware = std::function<web::ErrorPtr(Request&, const Handler& next)>;

// The method name that stands for every method.
inline constexpr std::string_view kAnyMethod = "*";

// Whether a step or a handler may wait: on the database, Redis, the mail queue, bcrypt, or a lock
// held across such work. Only work that never waits may run on an I/O thread; a handler that
// keeps a core busy for long (bcrypt) is CpuHeavy.
enum class Blocking { May, Never, CpuHeavy };

// A router-wide step with what the router needs to know about it.
struct Step {
  Middleware run;
  Blocking blocking = Blocking::May;
  // A method this step answers by itself, never calling next (the cross-origin preflight).
  std::string answers_method;
  // Headers this step puts on every answer; answers made before routing carry them too.
  Headers every_answer;
};

// A request matched to its chain; made by Router::Resolve, valid as long as the router.
class Resolved {
 public:
  // True when the whole chain never waits, so it may run on the thread that read the request.
  bool Inline() const { return inline_; }
  // True when the route asks for the CPU-heavy pool.
  bool CpuHeavy() const { return cpu_heavy_; }

 private:
  friend class Router;
  const Handler* target_ = nullptr;
  std::vector<std::pair<std::string, std::string>> params_;
  bool inline_ = false;
  bool cpu_heavy_ = false;
};

struct RouteInfo {
  std::string method;
  std::string path;
};

class Router;

class Group {
 public:
  // Appends a step and re-registers the group's catch-alls behind it.
  void Use(Middleware step, Blocking blocking = Blocking::May);
  // path is relative to the prefix ("/lists/:list"). blocking is the handler's own; the route is
  // inline only when every group step copied to it never blocks either.
  void Add(std::string_view method, std::string_view path, Handler handler, Blocking blocking = Blocking::May);
  void GET(std::string_view path, Handler h) { Add("GET", path, std::move(h)); }
  void PUT(std::string_view path, Handler h) { Add("PUT", path, std::move(h)); }
  void POST(std::string_view path, Handler h) { Add("POST", path, std::move(h)); }
  void DELETE(std::string_view path, Handler h) { Add("DELETE", path, std::move(h)); }
  void PATCH(std::string_view path, Handler h) { Add("PATCH", path, std::move(h)); }
  const std::string& Prefix() const { return prefix_; }

 private:
  friend class Router;
  Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  void RegisterCatchAlls();

  Router& router_;
  std::string prefix_;
  std::vector<Middleware> steps_;
  bool steps_never_block_ = true;
};

class Router {
 public:
  explicit Router(std::shared_ptr<FrameworkLogger> logger);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A router-wide step; runs for every request, matched or not, in the order added.
  void Use(Step step);
  void Use(Middleware step, Blocking blocking = Blocking::May) { Use(Step{std::move(step), blocking, {}, {}}); }
  // A route without group steps. method "*" (kAnyMethod) takes every method not registered
  // on the same path by name. blocking covers the handler and the steps together.
  void Add(std::string_view method, std::string_view path, Handler handler, std::vector<Middleware> steps = {},
           Blocking blocking = Blocking::May);
  void GET(std::string_view path, Handler h) { Add("GET", path, std::move(h)); }
  void PUT(std::string_view path, Handler h) { Add("PUT", path, std::move(h)); }
  void POST(std::string_view path, Handler h) { Add("POST", path, std::move(h)); }
  void DELETE(std::string_view path, Handler h) { Add("DELETE", path, std::move(h)); }
  void PATCH(std::string_view path, Handler h) { Add("PATCH", path, std::move(h)); }
  // The group lives as long as the router.
  Group& NewGroup(std::string prefix);

  // Every route registered with a method, in registration order (the groups' catch-alls are not).
  std::vector<RouteInfo> Routes() const;

  // Matches the request's method and path to its chain.
  Resolved Resolve(const Request& req) const;
  // Runs the request through its chain and, for a returned error, HandleError.
  void Serve(Request& req, Resolved route) const;
  void Serve(Request& req) const { Serve(req, Resolve(req)); }
  // Answers a request with err without running any step (the server's refusals before routing),
  // adding the headers that the router-wide steps put on every answer.
  void Refuse(Request& req, const web::ErrorPtr& err) const;

  FrameworkLogger& Logger() const { return *logger_; }

 private:
  struct Node;
  friend class Group;

  std::unique_ptr<Node> root_;
  std::vector<Middleware> steps_;
  std::vector<Step> step_info_;  // steps_ with their traits (run left empty)
  Headers every_answer_;
  std::deque<Group> groups_;
  std::vector<RouteInfo> routes_;
  std::shared_ptr<FrameworkLogger> logger_;
};

// The one place where an error becomes an answer: a StatusError answers with its status and
// body, a typed error of the domain (web::HTTPErrorProcessor) with its status and {"code",
// "message"}, any other error with 500 {"message":"Internal Server Error"}; HEAD gets the status
// alone; an answer already written stays as it is.
void HandleError(Request& req, const web::ErrorPtr& err);

}  // namespace tarvolo::routes
