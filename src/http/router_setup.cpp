/*
 * Builds a Router around its framework logger and, unless configuration turns it off, adds the
 * access-log step before handing ownership to the caller.
 */
#include "http/router_setup.h"

#include <unistd.h>

#include "config/config.h"
#include "log/log.h"
#include "http/middleware.h"

namespace tarvolo::routes {

std::unique_ptr<Router> NewRouter() {
  auto framework = log::GetLogWriter("framework");
  auto level = config::GetString("log.framework") == "off" ? FrameworkLevel::Off : FrameworkLevel::Error;
  auto router = std::make_unique<Router>(std::make_shared<FrameworkLogger>(framework, level, framework->IsTerminal()));
  if (config::GetString("log.http") != "off") {
    auto http = log::GetLogWriter("http");
    // True only when both standard output and the channel's writer are terminals.
    router->Use(AccessLogStep(http, ::isatty(1) == 1 && http->IsTerminal()));
  }
  return router;
}

}  // namespace tarvolo::routes
