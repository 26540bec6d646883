// What a failed statement ran into, and the transaction that MySQL rolled back for a deadlock
// running again.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "db/engine.h"
#include "support/data_db.h"

namespace tarvolo::db {
namespace {

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(t.error(), ""); }
  Engine& e() { return t.engine(); }
  testing::DataTestDB t;
};

TEST_F(Faults, AStoredKeyIsTold) {
  ASSERT_TRUE(e().Exec("CREATE TABLE `uniq` (`id` INTEGER PRIMARY KEY, `k` INTEGER UNIQUE)").ok());
  ASSERT_TRUE(e().Exec("INSERT INTO `uniq` (`id`, `k`) VALUES (1, 7)").ok());
  auto twice = e().Exec("INSERT INTO `uniq` (`id`, `k`) VALUES (2, 7)");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(FaultOf(twice.err), Fault::DuplicateKey) << twice.err->Message();
  auto wrong = e().Exec("INSERT INTO `no_such_table` (`id`) VALUES (1)");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(FaultOf(wrong.err), Fault::Other);
  EXPECT_EQ(FaultOf(nullptr), Fault::Other);
  // Inside a transaction the failed statement alone is undone.
  ASSERT_EQ(e().Transaction([](Executor& tx) -> web::ErrorPtr {
    auto again = tx.Exec("INSERT INTO `uniq` (`id`, `k`) VALUES (3, 7)");
    if (FaultOf(again.err) != Fault::DuplicateKey) return web::MakeError("no duplicate key");
    auto other = tx.Exec("INSERT INTO `uniq` (`id`, `k`) VALUES (4, 8)");
    return other.ok() ? nullptr : other.err;
  }), nullptr);
  EXPECT_EQ(e().QueryInts("SELECT `id` FROM `uniq` ORDER BY `id`").value, (std::vector<int64_t>{1, 4}));
}

// Two transactions take the same two rows in opposite order: MySQL rolls one back, which then
// runs again after the other committed, so both changes are kept.
TEST_F(Faults, ADeadlockedTransactionRunsAgain) {
  if (!t.mysql()) GTEST_SKIP() << "SQLite takes one writer at a time";
  ASSERT_TRUE(e().Exec("CREATE TABLE `rows2` (`id` INT PRIMARY KEY, `n` INT NOT NULL) ENGINE=InnoDB").ok());
  ASSERT_TRUE(e().Exec("INSERT INTO `rows2` (`id`, `n`) VALUES (1, 0), (2, 0)").ok());
  std::latch both_hold_one(2);
  std::atomic<int> runs{0};
  auto crosswise = [&](int64_t first, int64_t second) {
    bool again = false;
    return e().Transaction([&](Executor& tx) -> web::ErrorPtr {
      ++runs;
      if (auto r = tx.Exec("UPDATE `rows2` SET `n` = `n` + 1 WHERE `id` = ?", {first}); !r.ok()) return r.err;
      if (!again) both_hold_one.arrive_and_wait();
      again = true;
      auto r = tx.Exec("UPDATE `rows2` SET `n` = `n` + 1 WHERE `id` = ?", {second});
      return r.ok() ? nullptr : r.err;
    });
  };
  web::ErrorPtr a, b;
  std::thread ta([&] { a = crosswise(1, 2); });
  std::thread tb([&] { b = crosswise(2, 1); });
  ta.join();
  tb.join();
  ASSERT_EQ(a, nullptr) << a->Message();
  ASSERT_EQ(b, nullptr) << b->Message();
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(e().QueryInts("SELECT `n` FROM `rows2` ORDER BY `id`").value, (std::vector<int64_t>{2, 2}));
}

// Other failures end the transaction at once.
TEST_F(Faults, OtherFailuresRunOnce) {
  int runs = 0;
  auto err = e().Transaction([&](Executor& tx) -> web::ErrorPtr {
    ++runs;
    auto r = tx.Exec("INSERT INTO `no_such_table` (`id`) VALUES (1)");
    return r.ok() ? nullptr : r.err;
  });
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tarvolo::db
