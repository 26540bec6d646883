/*
 * Stores routes in a tree keyed by path segment and runs each request through nested steps. During
 * set-up, Router::Add and the groups fill the tree, with each route's own steps already bound into
 * its chain. Per request, Resolve walks the tree and returns a pointer to a chain with its
 * parameters, and Serve runs the router-wide steps around that chain. Errors that come back are
 * turned into answers by HandleError. The tree is read without a lock, so it must not change once
 * requests are served.
 */
#include "http/router.h"

#include "http/answer.h"

namespace tarvolo::routes {

namespace {

// "/a/b" -> {"a","b"}, "/" -> {""}, "/a/" -> {"a",""}; views into path.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segs;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Pushes at least one segment, even for an empty path. The empty last segment of "/a/" keeps it
  // a different route from "/a".
  while (true) {
    auto slash = path.find('/');
    segs.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segs;
}

// Each step gets a next that resumes at i + 1, so a step that returns without calling it ends the
// chain there. next holds references to steps and last and is valid only during the call; a step
// must not keep it.
web::ErrorPtr RunChain(const std::vector<Middleware>& steps, std::size_t i, const Handler& last, Request& req) {
  if (i == steps.size()) return last(req);
  Handler next = [&steps, i, &last](Request& r) { return RunChain(steps, i + 1, last, r); };
  return steps[i](req, next);
}

web::ErrorPtr NotFound(Request&) { return NewHTTPError(404, "Not Found"); }
web::ErrorPtr MethodNotAllowed(Request&) { return NewHTTPError(405, "Method Not Allowed"); }
// Resolved stores a pointer to a Handler, so these two must be lasting objects rather than
// temporaries.
const Handler kNotFound = NotFound;
const Handler kMethodNotAllowed = MethodNotAllowed;

}  // namespace

// One position in the path. A node may exist only as a way to deeper ones; an empty methods map
// means that no route ends here. Parameter names belong to the route, so two methods on one path
// may name the same segment differently.
struct Router::Node {
  struct Route {
    Handler chain;                   // the handler inside the steps copied at registration
    std::vector<std::string> names;  // parameter names in path order
    bool never_blocks = false;
    bool cpu_heavy = false;
  };
  std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> catch_all;
  std::map<std::string, Route, std::less<>> methods;

  // The most specific node with routes for segs[i..]; values collects what parameters took.
  const Node* Match(const std::vector<std::string_view>& segs, std::size_t i, std::string_view path,
                    std::vector<std::string_view>& values) const {
    // The path is used up. A catch-all below this node also matches an empty rest, and the empty
    // value pushed here keeps values in step with the route's names.
    if (i == segs.size()) {
      if (!methods.empty()) return this;
      if (catch_all && !catch_all->methods.empty()) {
        values.emplace_back();
        return catch_all.get();
      }
      return nullptr;
    }
    // A failed branch leaves values as it found it, which lets the search go on. With "/a/b/c" and
    // "/a/:x/d", the path "/a/b/d" first fails under the fixed "b", then matches with x = "b".
    if (auto it = fixed.find(segs[i]); it != fixed.end()) {
      if (const Node* n = it->second->Match(segs, i + 1, path, values)) return n;
    }
    if (param) {
      values.push_back(segs[i]);
      if (const Node* n = param->Match(segs, i + 1, path, values)) return n;
      values.pop_back();
    }
    if (catch_all && !catch_all->methods.empty()) {
      // Relies on segs being views into path: the pointer difference is the segment's offset. For
      // "/api/v1/x/y" and the segment "x" it is 8, so the value is "x/y".
      values.push_back(path.substr(static_cast<std::size_t>(segs[i].data() - path.data())));
      return catch_all.get();
    }
    return nullptr;
  }
};

Router::Router(std::shared_ptr<FrameworkLogger> logger) : root_(std::make_unique<Node>()), logger_(std::move(logger)) {}
// Defined here because destroying root_ needs the complete Node type.
Router::~Router() = default;

void Router::Use(Step step) {
  every_answer_.insert(every_answer_.end(), step.every_answer.begin(), step.every_answer.end());
  // steps_ and step_info_ must stay in the same order, as Resolve judges from one the chain that
  // Serve runs from the other.
  steps_.push_back(std::move(step.run));
  step.run = nullptr;
  step_info_.push_back(std::move(step));
}

void Router::Add(std::string_view method, std::string_view path, Handler handler, std::vector<Middleware> steps,
                 Blocking blocking) {
  Node* node = root_.get();
  Node::Route route;
  std::vector<std::string_view> segs = SplitPath(path);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    std::unique_ptr<Node>* child;
    // A "*" anywhere but at the end is an ordinary fixed segment.
    if (seg == "*" && i + 1 == segs.size()) {
      child = &node->catch_all;
      route.names.emplace_back("*");
    } else if (!seg.empty() && seg.front() == ':') {
      child = &node->param;
      route.names.emplace_back(seg.substr(1));
    } else {
      child = &node->fixed[std::string(seg)];
    }
    if (!*child) *child = std::make_unique<Node>();
    node = child->get();
  }
  // Shared, so copying the chain does not copy the steps, and the vector outlives the references
  // RunChain takes to it.
  auto shared_steps = std::make_shared<std::vector<Middleware>>(std::move(steps));
  route.chain = [shared_steps, handler = std::move(handler)](Request& req) {
    return RunChain(*shared_steps, 0, handler, req);
  };
  route.never_blocks = blocking == Blocking::Never;
  route.cpu_heavy = blocking == Blocking::CpuHeavy;
  // Registering the same method and path again overwrites the chain but must not list the route
  // twice.
  bool replaced = node->methods.count(method) > 0;
  node->methods.insert_or_assign(std::string(method), std::move(route));
  if (!replaced && method != kAnyMethod) routes_.push_back({std::string(method), std::string(path)});
}

Group& Router::NewGroup(std::string prefix) {
  // A deque keeps references to its elements valid on push_back, so groups returned earlier stay
  // usable.
  groups_.push_back(Group(*this, std::move(prefix)));
  groups_.back().RegisterCatchAlls();
  return groups_.back();
}

std::vector<RouteInfo> Router::Routes() const { return routes_; }

Resolved Router::Resolve(const Request& req) const {
  Resolved out;
  bool never_blocks = true;
  for (const Step& step : step_info_) {
    // Only steps up to the answering one count: a blocking step added after it does not keep a
    // preflight off the I/O thread.
    never_blocks = never_blocks && step.blocking == Blocking::Never;
    if (!step.answers_method.empty() && step.answers_method == req.Method()) {
      // The chain ends in this step; no route runs.
      out.target_ = &kNotFound;
      out.inline_ = never_blocks;
      return out;
    }
  }
  std::vector<std::string_view> segs = SplitPath(req.Path());
  std::vector<std::string_view> values;
  out.target_ = &kNotFound;
  if (const Node* node = root_->Match(segs, 0, req.Path(), values)) {
    // The node was chosen by path alone. If "/api/v1/lists" has only GET, a POST gets 405 here and
    // does not fall back to the group's catch-all.
    auto it = node->methods.find(req.Method());
    if (it == node->methods.end()) it = node->methods.find(kAnyMethod);
    if (it == node->methods.end()) {
      out.target_ = &kMethodNotAllowed;
    } else {
      for (std::size_t i = 0; i < values.size() && i < it->second.names.size(); ++i) {
        // Decoded only after the split, so "%2F" in a segment becomes part of the value; '+' stays
        // a plus.
        out.params_.emplace_back(it->second.names[i], PercentDecode(values[i], false));
      }
      out.target_ = &it->second.chain;
      never_blocks = never_blocks && it->second.never_blocks;
      out.cpu_heavy_ = it->second.cpu_heavy;
    }
  }
  out.inline_ = never_blocks;
  return out;
}

void Router::Serve(Request& req, Resolved route) const {
  req.SetParams(std::move(route.params_));
  if (web::ErrorPtr err = RunChain(steps_, 0, *route.target_, req)) HandleError(req, err);
}

void Router::Refuse(Request& req, const web::ErrorPtr& err) const {
  for (const auto& [name, value] : every_answer_) req.AddHeader(name, value);
  HandleError(req, err);
}

void Group::Use(Middleware step, Blocking blocking) {
  steps_.push_back(std::move(step));
  steps_never_block_ = steps_never_block_ && blocking == Blocking::Never;
  RegisterCatchAlls();
}

void Group::Add(std::string_view method, std::string_view path, Handler handler, Blocking blocking) {
  // CpuHeavy wins whatever the steps are. Otherwise the route is Never only if the handler and all
  // steps so far are, since one waiting step would hold up the I/O thread.
  Blocking chain = blocking == Blocking::CpuHeavy                          ? Blocking::CpuHeavy
                   : steps_never_block_ && blocking == Blocking::Never ? Blocking::Never
                                                                       : Blocking::May;
  router_.Add(method, prefix_ + std::string(path), std::move(handler), steps_, chain);
}

// Both patterns use kAnyMethod, so running this again after Use replaces the earlier chains
// instead of adding routes.
void Group::RegisterCatchAlls() {
  Blocking chain = steps_never_block_ ? Blocking::Never : Blocking::May;
  router_.Add(kAnyMethod, prefix_, NotFound, steps_, chain);
  router_.Add(kAnyMethod, prefix_ + "/*", NotFound, steps_, chain);
}

void HandleError(Request& req, const web::ErrorPtr& err) {
  if (req.Committed()) return;
  int status = 500;
  nlohmann::ordered_json body = {{"message", "Internal Server Error"}};
  // Tested first, so an error that is of both kinds answers with its StatusError body.
  if (const StatusError* se = AsStatusError(err)) {
    status = se->Status();
    body = se->Body();
  } else if (const web::HTTPErrorProcessor* typed = web::AsHTTPErrorProcessor(err)) {
    web::HTTPError e = typed->HTTPError();
    status = e.HTTPCode;
    body = e.ToJSON();
  }
  if (req.Method() == "HEAD") {
    req.NoContent(status);
  } else {
    req.JSON(status, body);
  }
  req.Answer().from_error_handler = true;
}

}  // namespace tarvolo::routes
