/*
 * Checks the counting semaphore and the worker pool with real threads. Semaphores also steer the
 * pool test, holding its single thread inside a job so that the queue's length is known at each
 * Post.
 */
#include "utils/semaphore.h"
#include "utils/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarvolo::utils {
namespace {
using namespace std::chrono_literals;

TEST(Semaphore, LetsNoMoreThanItsCountThrough) {
  Semaphore gate(2);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Held until the lambda ends, so inside drops before the place is freed and can never exceed
      // the gate's count.
      Semaphore::Guard hold(gate);
      int now = ++inside;
      // Raises most to now unless it is already as high. A failed exchange reloads seen, so the
      // comparison is repeated with the latest value.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Keeps threads inside long enough to overlap; the test wants exactly 2, not just at most 2.
      std::this_thread::sleep_for(5ms);
      --inside;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 2);
}

TEST(Semaphore, TryAcquireTakesOnlyWhatIsFree) {
  Semaphore gate(1);
  EXPECT_TRUE(gate.TryAcquire());
  EXPECT_FALSE(gate.TryAcquire());
  // Releasing two makes two places free, so the starting count of 1 is no upper limit.
  gate.Release(2);
  EXPECT_TRUE(gate.TryAcquire());
  EXPECT_TRUE(gate.TryAcquire());
  EXPECT_FALSE(gate.TryAcquire());
}

TEST(WorkerPool, RefusesBeyondTheQueueBoundAndAfterTheJoin) {
  WorkerPool pool(1);
  Semaphore started, go;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.Post([&] {
    started.Release();
    go.Acquire();
    ++ran;
  }, 1));
  started.Acquire();  // the thread is busy and the queue empty
  EXPECT_TRUE(pool.Post([&] { ++ran; }, 1));
  // One job is already waiting, which fills the bound of 1; the running job does not count.
  EXPECT_FALSE(pool.Post([&] { ++ran; }, 1));
  EXPECT_TRUE(pool.Post([&] { ++ran; }));  // no bound
  go.Release();
  pool.Join();
  // The held job, the queued one and the unbounded one ran; Join finished the queue first, and the
  // refused job never ran.
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(pool.Post([&] { ++ran; }));
}

TEST(WorkerPool, CpuHeavyWorkRunsOnItsPoolAndNestsInPlace) {
  bool outer = false, inner = false;
  RunCpuHeavy([&] {
    outer = CpuHeavyPool().OnThisPool();
    RunCpuHeavy([&] { inner = CpuHeavyPool().OnThisPool(); });  // would wait on itself if posted
  });
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
  EXPECT_FALSE(CpuHeavyPool().OnThisPool());
}

}  // namespace
}  // namespace tarvolo::utils
