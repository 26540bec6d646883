/*
 * Builds a router with its error logger and, unless log.http is "off", an access-log step. That
 * step is added here, ahead of those the caller adds later.
 */
#include "routes/new_router.h"

#include <unistd.h>

#include "config/config.h"
#include "log/log.h"
#include "routes/middleware.h"

namespace tarvolo::routes {

std::unique_ptr<Router> NewRouter() {
  std::string framework = config::GetString("log.framework");
  // Any value of log.framework but "off", an empty one included, logs at level Error.
  auto logger = std::make_shared<FrameworkLogger>(log::GetLogWriter("framework"),
                                                  framework == "off" ? FrameworkLevel::Off : FrameworkLevel::Error,
                                                  ChannelIsTerminal(framework));
  auto router = std::make_unique<Router>(std::move(logger));
  std::string http = config::GetString("log.http");
  if (http != "off") {
    router->Use(AccessLogStep(log::GetLogWriter("http"), ::isatty(1) == 1 && ChannelIsTerminal(http)));
  }
  return router;
}

}  // namespace tarvolo::routes
