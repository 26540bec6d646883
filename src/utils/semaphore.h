// A counting semaphore with a run-time count, and the process-wide limiter of CPU-heavy work.
//
// bcrypt at cost 14 takes over a second of CPU. Without a limit a burst of logins occupies every
// worker and every core, and all other requests wait behind them; with it the burst queues on the
// limiter while the remaining workers keep serving. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tarvolo::utils {

class Semaphore {
 public:
  explicit Semaphore(std::size_t count) : free_(count) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire();
  void Release();

  // Holds one unit for its lifetime.
  class Guard {
   public:
    explicit Guard(Semaphore& s) : s_(s) { s_.Acquire(); }
    ~Guard() { s_.Release(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Semaphore& s_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;
};

// Sized to the cores; wrap every bcrypt hash or compare in a Semaphore::Guard on it.
Semaphore& CpuHeavyLimiter();

}  // namespace tarvolo::utils
