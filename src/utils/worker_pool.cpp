#include "utils/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <future>

namespace tarvolo::utils {

namespace {
thread_local const WorkerPool* current_pool = nullptr;
}  // namespace

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() { Join(); }

bool WorkerPool::Post(std::function<void()> fn, std::size_t queue_limit) {
  {
    std::lock_guard lock(mu_);
    if (stop_ || queue_.size() >= queue_limit) return false;
    queue_.push_back(std::move(fn));
  }
  ready_.Release();
  return true;
}

void WorkerPool::Join() {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  ready_.Release(threads_.size());
  for (auto& t : threads_) t.join();
}

bool WorkerPool::OnThisPool() const { return current_pool == this; }

void WorkerPool::Run() {
  current_pool = this;
  while (true) {
    ready_.Acquire();
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      // Every post and every stop adds one unit, so an empty queue means stop.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

WorkerPool& CpuHeavyPool() {
  static std::mutex mu;
  static WorkerPool* pool = nullptr;
  static pid_t owner = 0;
  std::lock_guard lock(mu);
  // A forked child (tests) has none of its parent's threads: it gets a pool of its own. The pool
  // lives until the process ends, so no task meets a pool torn down at exit.
  if (pool == nullptr || owner != ::getpid()) {
    pool = new WorkerPool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    owner = ::getpid();
  }
  return *pool;
}

void RunCpuHeavy(const std::function<void()>& fn) {
  WorkerPool& pool = CpuHeavyPool();
  if (pool.OnThisPool()) return fn();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  if (!pool.Post([&] {
        fn();
        done.set_value();
      })) {
    return fn();
  }
  finished.wait();
}

}  // namespace tarvolo::utils
