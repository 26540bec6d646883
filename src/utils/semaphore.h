// The one counting semaphore of the program, with a run-time count.
//
// Over a POSIX semaphore: a release wakes exactly one sleeper, and waiters never queue on a
// shared mutex (with dozens of threads waiting for a few slots, a condition variable under one
// mutex became a lock convoy). Thread-safe.
#pragma once

#include <semaphore.h>

#include <cstddef>

namespace tarvolo::utils {

class Semaphore {
 public:
  explicit Semaphore(std::size_t count = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire();
  // Takes a unit only when one is free at once.
  bool TryAcquire();
  void Release(std::size_t n = 1);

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
  sem_t sem_;
};

}  // namespace tarvolo::utils
