/*
 * Gives each test process a Redis database number of its own by holding an exclusive flock on a
 * file named after that number.
 */
#include "support/red_test_db.h"

#include "support/test_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace tarvolo::testing {
namespace {
std::filesystem::path LockDir() {
  std::string dir = Env("TARVOLO_TEST_REDIS_LOCKDIR");
  std::filesystem::path p = dir.empty() ? std::filesystem::temp_directory_path() / ("tarvolo-redis-locks-" + RedisTestHost())
                                        : std::filesystem::path(dir);
  std::filesystem::create_directories(p);
  return p;
}
}  // namespace

std::string RedisTestHost() { return Env("TARVOLO_TEST_REDIS_HOST"); }

RedisTestDB::RedisTestDB() {
  auto dir = LockDir();
  auto open_lock = [&](int db) { return ::open((dir / ("db-" + std::to_string(db))).c_str(), O_CREAT | O_RDWR, 0600); };
  for (int db = 1; db <= 15; ++db) {
    int fd = open_lock(db);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      db_ = db;
      return;
    }
    // The number is taken by another holder, so drop this descriptor and try the next.
    if (fd >= 0) ::close(fd);
  }
  std::random_device rd;
  // The remainder 0 to 14 becomes database 1 to 15.
  db_ = 1 + static_cast<int>(rd() % 15);
  fd_ = open_lock(db_);
  // Without LOCK_NB this blocks until the holder's descriptor is closed.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

RedisTestDB::~RedisTestDB() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarvolo::testing
