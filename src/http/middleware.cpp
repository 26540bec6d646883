/*
 * Builds the two router-wide steps as closures, each packed into a Step with the traits that
 * Router::Resolve and Router::Refuse rely on. The log step wraps the rest of the chain and writes
 * its line once the answer is complete. The cross-origin step adds its headers before calling on,
 * so an error answered later still carries them.
 */
#include "http/middleware.h"

#include <chrono>

#include <fmt/format.h>

namespace tarvolo::routes {

namespace {

std::string StatusText(int status, bool colour) {
  if (!colour) return std::to_string(status);
  const char* code = status >= 500 ? "31" : status >= 400 ? "33" : status >= 300 ? "36" : "32";
  return fmt::format("\x1b[{}m{}\x1b[0m", code, status);
}

}  // namespace

Step AccessLogStep(std::shared_ptr<log::Writer> output, bool colour_status) {
  auto run = [output = std::move(output), colour_status](Request& req, const Handler& next) -> web::ErrorPtr {
    auto start = std::chrono::steady_clock::now();
    if (web::ErrorPtr err = next(req)) HandleError(req, err);
    auto latency = std::chrono::steady_clock::now() - start;
    std::string id = req.Header("X-Request-ID");
    // The id sent with the request wins; otherwise the one put on the answer is logged.
    if (id.empty()) {
      if (const std::string* v = FindHeader(req.Answer().headers, "X-Request-ID")) id = *v;
    }
    output->Write(fmt::format("{}: WEB \t\u25B6 {} {} {} {} {} {} - {}\n",
                              log::Rfc3339(std::chrono::system_clock::now()), EscapeControl(req.RealIP()),
                              EscapeControl(id), EscapeControl(req.Method()),
                              StatusText(req.Answer().status, colour_status), EscapeControl(req.Target()),
                              HumanDuration(latency), EscapeControl(req.Header("User-Agent"))));
    // The error has been answered above; returning it would make Router::Serve handle it again.
    return nullptr;
  };
  return {std::move(run), Blocking::Never, {}, {}};
}

Step CorsStep() {
  Headers every_answer = {{"Vary", "Origin"}, {"Access-Control-Allow-Origin", "*"}};
  // Captured by copy, because the list itself is moved into the Step below.
  auto run = [every_answer](Request& req, const Handler& next) -> web::ErrorPtr {
    for (const auto& [name, value] : every_answer) req.AddHeader(name, value);
    if (req.Method() != "OPTIONS") return next(req);
    // Added rather than set, since SetHeader would drop the "Vary: Origin" from above.
    req.AddHeader("Vary", "Access-Control-Request-Method");
    req.AddHeader("Vary", "Access-Control-Request-Headers");
    req.SetHeader("Access-Control-Allow-Methods", kCorsAllowedMethods);
    std::string wanted = req.Header("Access-Control-Request-Headers");
    if (!wanted.empty()) req.SetHeader("Access-Control-Allow-Headers", wanted);
    return req.NoContent(204);
  };
  return {std::move(run), Blocking::Never, "OPTIONS", std::move(every_answer)};
}

}  // namespace tarvolo::routes
