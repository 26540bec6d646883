#include "utils/semaphore.h"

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
      Semaphore::Guard hold(gate);
      int now = ++inside;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(5ms);
      --inside;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 2);
}

}  // namespace
}  // namespace tarvolo::utils
