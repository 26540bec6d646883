// Redis for tests: the private server of the run and an exclusive database on it, so that test
// processes running in parallel never see each other's keys (the counters have fixed names).
#pragma once

#include <string>

namespace tarvolo::testing {

// "host:port" of the private Redis (TARVOLO_TEST_REDIS_HOST), or "" when none runs.
std::string RedisTestHost();

// Holds one of the databases 1..15 of the private Redis while it lives (a file lock shared by
// all test processes of the run); waits while all are taken. Emptying it is up to the test.
class RedisTestDB {
 public:
  RedisTestDB();
  ~RedisTestDB();
  RedisTestDB(const RedisTestDB&) = delete;
  RedisTestDB& operator=(const RedisTestDB&) = delete;
  int db() const { return db_; }

 private:
  int fd_ = -1;
  int db_ = 0;
};

}  // namespace tarvolo::testing
