// Route matching, groups, the cross-origin step and the access log, through real sockets.
#include <gtest/gtest.h>

#include "http/token.h"
#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

constexpr const char* kKey = "router-test-key";

Handler Echo(std::string name) {
  return [name](Request& req) {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& [k, v] : req.Params()) params[k] = v;
    return req.JSON(200, nlohmann::ordered_json{{"route", name}, {"params", params}});
  };
}

// The shape of the real frame: cross-origin for everything, a group whose public routes come
// before the token step and whose protected ones after it, and a catch-all outside the group.
void Frame(Router& r) {
  r.Use(CorsStep());
  r.GET("/files/*", Echo("files"));
  Group& api = r.NewGroup("/api/v1");
  api.POST("/login", Echo("login"));
  api.Use(TokenStep(kKey));
  api.GET("/lists", Echo("lists"));
  api.GET("/lists/:list", Echo("list"));
  api.POST("/lists/:list", Echo("list-update"));
  api.GET("/lists/:list/shares", Echo("list-shares"));
  api.GET("/lists/all", Echo("lists-all"));  // after the parameter on purpose: order must not matter
  api.GET("/namespaces/:namespace/lists", Echo("namespace-lists"));
}

std::string ValidToken() {
  return SignToken(LoginClaims("alice", "", 1, std::time(nullptr)), kKey).value;
}

struct RouteCase {
  const char* method;
  const char* target;
  bool token;
  int status;
  const char* route_or_message;  // the echoed route, or the error message
  const char* params;            // the echoed parameters as JSON, when routed
};

TEST(Router, MatchesByPathThenMethodWithGroupSteps) {
  TestServer srv(Frame);
  ASSERT_EQ(srv.start_error, nullptr);
  const RouteCase cases[] = {
      {"GET", "/api/v1/lists/all", true, 200, "lists-all", "{}"},
      {"GET", "/api/v1/lists/5", true, 200, "list", R"({"list":"5"})"},
      {"POST", "/api/v1/lists/5", true, 200, "list-update", R"({"list":"5"})"},
      // "all" is fixed, but only the parameter branch continues to "shares"
      {"GET", "/api/v1/lists/all/shares", true, 200, "list-shares", R"({"list":"all"})"},
      {"GET", "/api/v1/lists/a%20b?x=1", true, 200, "list", R"({"list":"a b"})"},
      {"GET", "/api/v1/lists/", true, 200, "list", R"({"list":""})"},
      {"GET", "/api/v1/namespaces/3/lists", true, 200, "namespace-lists", R"({"namespace":"3"})"},
      {"GET", "/files/a/b/c", false, 200, "files", R"({"*":"a/b/c"})"},
      {"POST", "/api/v1/login", false, 200, "login", "{}"},
      // unmatched inside the group: the catch-all runs the token step first
      {"GET", "/api/v1/nothing/here", false, 400, "missing or malformed jwt", nullptr},
      {"GET", "/api/v1/nothing/here", true, 404, "Not Found", nullptr},
      {"GET", "/api/v1/lists/5/unknown", true, 404, "Not Found", nullptr},
      {"GET", "/api/v1", false, 400, "missing or malformed jwt", nullptr},
      {"GET", "/api/v1", true, 404, "Not Found", nullptr},
      {"PUT", "/api/v1/", true, 404, "Not Found", nullptr},
      // outside the group: no token step
      {"GET", "/elsewhere", false, 404, "Not Found", nullptr},
      // the path matches, the method does not: 405 before any group step
      {"PATCH", "/api/v1/lists", false, 405, "Method Not Allowed", nullptr},
      {"DELETE", "/api/v1/lists/5", true, 405, "Method Not Allowed", nullptr},
  };
  std::string token = "Bearer " + ValidToken();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + (c.token ? " with token" : ""));
    testing::HttpHeaders headers;
    if (c.token) headers.emplace_back("Authorization", token);
    auto res = srv.Request(c.method, c.target, "", headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=UTF-8");
    auto body = res.Json();
    if (c.params) {
      EXPECT_EQ(body["route"], c.route_or_message);
      EXPECT_EQ(body["params"], nlohmann::json::parse(c.params));
    } else {
      EXPECT_EQ(body, (nlohmann::json{{"message", c.route_or_message}}));
    }
  }
}

TEST(Router, HeadAnswersStatusAlone) {
  TestServer srv(Frame);
  for (auto [target, status] : {std::pair{"/api/v1/lists", 405}, {"/api/v1/nothing", 400}, {"/elsewhere", 404}}) {
    SCOPED_TRACE(target);
    auto res = srv.Request("HEAD", target);
    EXPECT_EQ(res.status, status);
    EXPECT_EQ(res.body, "");
  }
}

TEST(Router, OptionsIsAnsweredByTheCrossOriginStepOnEveryPath) {
  TestServer srv(Frame);
  for (const char* target : {"/api/v1/lists", "/api/v1/nothing", "/elsewhere", "/api/v1/login"}) {
    SCOPED_TRACE(target);
    auto res = srv.Request("OPTIONS", target, "", {{"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE");
    EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "authorization,content-type");
    EXPECT_EQ(res.Headers("Vary"),
              (std::vector<std::string>{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
  }
}

TEST(Router, RouteListingLeavesOutCatchAlls) {
  Router r(nullptr);
  Frame(r);
  std::vector<std::string> seen;
  for (const auto& route : r.Routes()) seen.push_back(route.method + " " + route.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /files/*", "POST /api/v1/login", "GET /api/v1/lists",
                                            "GET /api/v1/lists/:list", "POST /api/v1/lists/:list",
                                            "GET /api/v1/lists/:list/shares", "GET /api/v1/lists/all",
                                            "GET /api/v1/namespaces/:namespace/lists"}));
}

TEST(Router, ServesInlineOnlyWhenNoStepOrHandlerOfTheChainMayBlock) {
  auto ok = [](Request& req) { return req.NoContent(204); };
  Router r(nullptr);
  r.Use(AccessLogStep(std::make_shared<LogCapture>(), false));
  r.Use(CorsStep());
  r.GET("/plain", ok);
  r.Add("GET", "/fixed", ok, {}, Blocking::Never);
  r.Add("GET", "/stepped", ok, {[](Request& q, const Handler& next) { return next(q); }}, Blocking::Never);
  Group& api = r.NewGroup("/api");
  api.Add("GET", "/docs", ok, Blocking::Never);
  api.Use(TokenStep(kKey));
  api.Add("GET", "/after-token", ok, Blocking::Never);
  const std::pair<const char*, bool> cases[] = {
      {"GET /fixed", true},
      {"GET /api/docs", true},
      {"GET /plain", false},                // handlers may block unless marked
      {"GET /stepped", true},               // the mark covers the route's steps
      {"GET /api/after-token", false},      // a copied group step that may block
      {"GET /api/unknown", false},          // the group's catch-all runs the token step
      {"GET /nowhere", true},               // 404 runs no group step
      {"PUT /fixed", true},                 // 405 neither
      {"OPTIONS /api/after-token", true},   // the preflight ends in the cross-origin step
      {"OPTIONS /api/unknown", true},
  };
  for (const auto& [line, inline_expected] : cases) {
    SCOPED_TRACE(line);
    std::string text = line;
    auto blank = text.find(' ');
    Request req(text.substr(0, blank), text.substr(blank + 1), {}, "", "127.0.0.1");
    EXPECT_EQ(r.Resolve(req).Inline(), inline_expected);
  }

  // A router-wide step that may block, before the cross-origin step, keeps everything on workers.
  Router slow(nullptr);
  slow.Use([](Request& q, const Handler& next) { return next(q); });
  slow.Use(CorsStep());
  slow.Add("GET", "/fixed", ok, {}, Blocking::Never);
  for (const char* method : {"GET", "OPTIONS"}) {
    Request req(method, "/fixed", {}, "", "127.0.0.1");
    EXPECT_FALSE(slow.Resolve(req).Inline()) << method;
  }
}

TEST(AccessLog, WritesOneEscapedLineWithTheAnsweredStatus) {
  TestServer srv(Frame);
  auto res = srv.Request("GET", "/api/v1/lists?x=1", "",
                         {{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"},
                          {"X-Request-ID", "req-7"},
                          {"User-Agent", "agent\tred"},
                          {"Authorization", "Bearer not.a.token"}});
  ASSERT_EQ(res.status, 401);
  auto lines = srv.access->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The latency varies; the rest is exact.
  std::string rest = WithoutTime(lines[0]);
  const std::string head = "WEB \t\u25B6 203.0.113.9 req-7 GET 401 /api/v1/lists?x=1 ";
  const std::string tail = " - agent\\tred\n";
  ASSERT_GT(rest.size(), head.size() + tail.size()) << lines[0];
  EXPECT_EQ(rest.substr(0, head.size()), head);
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
  std::string latency = rest.substr(head.size(), rest.size() - head.size() - tail.size());
  EXPECT_NE(latency.find_first_of("0123456789"), std::string::npos) << latency;
  EXPECT_EQ(latency.find(' '), std::string::npos) << latency;

  srv.Request("GET", "/elsewhere");
  lines = srv.access->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\xE2\x96\xB6 127.0.0.1  GET 404 /elsewhere "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tarvolo::routes::test
