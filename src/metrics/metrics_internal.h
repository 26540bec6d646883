// Inside the metrics: the shared Redis client as the operations see it.
#pragma once

#include <memory>

#include "red/redis.h"
#include "base/error.h"

namespace tarvolo::metrics {

// red::GetRedis() at the moment of the call, or an error when Redis is not enabled.
web::Result<std::shared_ptr<red::Client>> SharedClient();

}  // namespace tarvolo::metrics
