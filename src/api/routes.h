// RegisterRoutes: the whole HTTP interface on the router that NewRouter made.
//
// In this order: the cross-origin step; the group "/api/v1" with its catch-alls; the public rows
// of the route table; with service.enablemetrics the Redis check (fatal without redis.enabled),
// the counters seeded from the tables and the active-user list emptied (fatal on failure) and
// GET "/metrics"; the token step (key: service.JWTSecret, read once here); with metrics the
// active-user step; then the protected rows. The table it registered is kept in
// RegisteredRoutes(). Main thread, once, before serving.
#pragma once

#include "http/router.h"

namespace tarvolo::routes {

void RegisterRoutes(Router& router);

// The active-user step: records the caller as seen (errors logged), then always passes on.
Middleware ActiveUserStep();

}  // namespace tarvolo::routes
