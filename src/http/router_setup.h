// NewRouter: the router as the `web` command starts it, before any route is registered.
//
// Reads log.framework and log.http: the framework logger writes to the "framework" channel at
// level ERROR, or OFF when log.framework is exactly "off" (FATAL and the listening line still
// pass), with colour when that output is a terminal; unless log.http is exactly "off", the
// access-log step is the first router-wide step, writing to the "http" channel. Everything else
// (cross-origin step, groups, token step, routes, the generic handler's settings) is added by
// RegisterRoutes afterwards. Main thread, start-up only.
#pragma once

#include <memory>

#include "http/router.h"

namespace tarvolo::routes {

std::unique_ptr<Router> NewRouter();

}  // namespace tarvolo::routes
