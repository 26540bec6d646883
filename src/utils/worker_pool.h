// A fixed set of threads that run posted tasks in the order they arrive, and the process's pool
// for CPU-heavy work.
//
// Post takes a bound on the tasks already waiting, so that a caller facing a flood can refuse at
// once instead of queueing without limit. Join runs what is queued and ends the threads; posting
// afterwards is refused. Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/semaphore.h"

namespace tarvolo::utils {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and fn dropped, when `queue_limit` tasks already wait or the pool was joined.
  bool Post(std::function<void()> fn, std::size_t queue_limit = std::numeric_limits<std::size_t>::max());
  void Join();
  // True on one of this pool's threads.
  bool OnThisPool() const;
  std::size_t Threads() const { return threads_.size(); }

 private:
  void Run();

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  Semaphore ready_;  // one unit per queued task, and one per thread at the stop
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The pool for work that keeps a core busy for long (bcrypt at cost 14 takes over a second), one
// thread per core, made at first use. Kept apart from the request workers so that such work can
// never take all of them.
WorkerPool& CpuHeavyPool();

// Runs fn on the CPU-heavy pool and waits for it; runs it in place when already there.
void RunCpuHeavy(const std::function<void()>& fn);

}  // namespace tarvolo::utils
