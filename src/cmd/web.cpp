#include <chrono>
#include <cstdio>
#include <optional>

#include "cmd/commands.h"
#include "config/config.h"
#include "log/log.h"
#include "mail/mail.h"
#include "metrics/metrics.h"
#include "migration/migration.h"
#include "models/engine.h"
#include "red/redis.h"
#include "http/router_setup.h"
#include "api/routes.h"
#include "http/server.h"
#include "swagger/swagger.h"
#include "handler/handler.h"
#include "version.h"

namespace tarvolo::cmd {

namespace {
constexpr std::chrono::seconds kShutdownDeadline{10};
}  // namespace

// Every failure before serving ends the process inside the step that met it (exit status 1).
int RunWeb() {
  log::InitLogger();
  // An empty key would sign tokens that anyone can forge. Unset, the default is a random one.
  if (config::GetString("service.JWTSecret").empty()) {
    log::Fatal("service.JWTSecret is set but empty; set it to a long random text or remove it");
  }
  migration::Migrate(nullptr);
  auto engine = models::OpenRequestEngine();
  if (!engine.ok()) log::Fatal("{}", engine.err->Message());
  handler::SetDatabase(engine.value);
  red::InitRedis();
  mail::StartMailDaemon();
  std::printf("Tarvolo version %s\n", kVersion);
  std::fflush(stdout);
  swagger::SetVersion(kVersion);

  std::unique_ptr<routes::Router> router = routes::NewRouter();
  routes::RegisterRoutes(*router);

  // Caught before the first request can arrive, so a stop never cuts one short.
  routes::CatchStopSignals();
  routes::Server server(*router, {.address = config::GetString("service.interface")});
  // A server that cannot listen must not look healthy to a supervisor.
  if (web::ErrorPtr err = server.Start()) log::Fatal("{}", err->Message());
  std::optional<metrics::ActiveUsersMerger> active_users;
  if (config::GetBool("service.enablemetrics")) active_users.emplace();

  routes::WaitForStopSignal();
  log::Info("Shutting down...");
  web::ErrorPtr stopped = server.Shutdown(kShutdownDeadline);
  active_users.reset();  // the last marks are merged before the process ends
  if (stopped) router->Logger().Fatal(stopped->Message());
  return 0;
}

}  // namespace tarvolo::cmd
