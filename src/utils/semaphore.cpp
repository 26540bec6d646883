#include "utils/semaphore.h"

#include <algorithm>
#include <thread>

namespace tarvolo::utils {

void Semaphore::Acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void Semaphore::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

Semaphore& CpuHeavyLimiter() {
  static Semaphore limiter(std::max(1u, std::thread::hardware_concurrency()));
  return limiter;
}

}  // namespace tarvolo::utils
