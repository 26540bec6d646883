// An in-process server on a free loopback port around a router that the test fills, with the
// framework log and the access log captured.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "http/middleware.h"
#include "http/router.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/log_capture.h"

namespace tarvolo::routes::test {

using testing::LogCapture;

// A log line without its leading time stamp, or "" when the stamp is not RFC 3339 with an
// optional fraction and a zone.
inline std::string WithoutTime(const std::string& line) {
  auto colon = line.find(": ");
  if (colon == std::string::npos || colon < 20) return "";
  std::string stamp = line.substr(0, colon);
  bool shape = stamp[4] == '-' && stamp[7] == '-' && stamp[10] == 'T' && stamp[13] == ':' && stamp[16] == ':' &&
               (stamp.back() == 'Z' || stamp[stamp.size() - 3] == ':');
  return shape ? line.substr(colon + 2) : "";
}

struct TestServer {
  std::shared_ptr<LogCapture> framework = std::make_shared<LogCapture>();
  std::shared_ptr<LogCapture> access = std::make_shared<LogCapture>();
  std::unique_ptr<Router> router;
  std::unique_ptr<Server> server;

  // setup adds steps and routes; the access log is the first router-wide step.
  explicit TestServer(const std::function<void(Router&)>& setup, ServerOptions options = {}) {
    router = std::make_unique<Router>(std::make_shared<FrameworkLogger>(framework, FrameworkLevel::Error, false));
    router->Use(AccessLogStep(access, false));
    setup(*router);
    options.address = "127.0.0.1:0";
    server = std::make_unique<Server>(*router, options);
    start_error = server->Start();
  }

  uint16_t Port() const { return server->Port(); }
  testing::HttpResponse Request(const std::string& method, const std::string& target, const std::string& body = "",
                                const testing::HttpHeaders& headers = {}) const {
    return testing::HttpRequest(Port(), method, target, body, headers);
  }

  web::ErrorPtr start_error;
};

}  // namespace tarvolo::routes::test
