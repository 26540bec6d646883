// Router-wide steps: the access log and the open cross-origin step.
#pragma once

#include <memory>

#include "log/log.h"
#include "http/router.h"

namespace tarvolo::routes {

// One line per request after it has been answered:
// "<time>: WEB \t▶ <remote_ip> <X-Request-ID> <method> <status> <uri> <latency> - <user agent>\n".
// Errors from the chain are answered here (HandleError) first, so the line shows the status the
// client got. Request values are escaped. colour_status: ANSI colour by status class. Never
// blocks: the line goes out in one write.
Step AccessLogStep(std::shared_ptr<log::Writer> output, bool colour_status);

// Open to every origin: "Vary: Origin" and "Access-Control-Allow-Origin: *" on every answer; an
// OPTIONS request is answered here with 204, "Access-Control-Allow-Methods" (the six methods
// below) and the requested headers allowed, and never reaches a route or a later step. Never
// blocks, so a preflight is answered on the I/O thread. The answers the server makes before
// routing carry the two headers as well.
inline constexpr const char* kCorsAllowedMethods = "GET,HEAD,PUT,PATCH,POST,DELETE";
Step CorsStep();

}  // namespace tarvolo::routes
