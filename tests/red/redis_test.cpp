/*
 * Exercises the Redis client against a real server and checks the rules for setting it up at
 * program start. The fixture takes a database number, connects a client to it and empties that
 * database before each test; without a test host its tests are skipped. The stalled-server test
 * uses a local socket in place of Redis. The start-up tests run InitRedis in child processes,
 * because it can end the process it runs in.
 */
#include "config/config.h"
#include "red/redis.h"

#include "support/child_process.h"
#include "support/red_test_db.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tarvolo::red {
namespace {
using testing::RedisTestDB;
using testing::RedisTestHost;

class RedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RedisTestHost().empty()) GTEST_SKIP() << "no private Redis (TARVOLO_TEST_REDIS_HOST)";
    // Has to come first: its number selects the database that the client opens and FLUSHDB
    // empties. FLUSHDB clears the selected database, not the whole server.
    lock_ = std::make_unique<RedisTestDB>();
    client_ = std::make_shared<Client>(Opts(lock_->db()));
    ASSERT_TRUE(client_->Command({"FLUSHDB"}).ok());
  }
  static Options Opts(int db) {
    Options o;
    o.host = RedisTestHost();
    o.db = db;
    return o;
  }
  std::unique_ptr<RedisTestDB> lock_;
  std::shared_ptr<Client> client_;
};

TEST_F(RedisTest, GetSetAreBinarySafeAndStayInTheirDatabase) {
  // The explicit length 6 keeps the bytes after the NUL, which would otherwise end the string
  // after "a". CR LF also ends lines in the Redis protocol, so a client that searched for it
  // instead of counting bytes would cut the value short.
  std::string value("a\0b\r\n\xff", 6);
  // A name no other test uses: the neighbouring database belongs to someone else.
  const std::string key = "binary-" + std::to_string(::getpid());
  ASSERT_EQ(client_->Set(key, value), nullptr);
  auto got = client_->Get(key);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value.has_value());
  EXPECT_EQ(*got.value, value);

  auto missing = client_->Get("nothing");
  ASSERT_TRUE(missing.ok());
  // A missing key is a success without a value, which callers must tell apart from an error.
  EXPECT_FALSE(missing.value.has_value());

  // A server error reply is an error value, not a value.
  ASSERT_TRUE(client_->Command({"RPUSH", "list", "x"}).ok());
  EXPECT_FALSE(client_->Get("list").ok());

  // Redis has databases 0 to 15 by default: number 15 steps down to 14, the others step up by one.
  Client other(Opts(lock_->db() == 15 ? 14 : lock_->db() + 1));
  auto elsewhere = other.Get(key);
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_FALSE(elsewhere.value.has_value());
}

TEST_F(RedisTest, ABrokenConnectionIsReplaced) {
  ASSERT_EQ(client_->Set("k", "v"), nullptr);
  // The server drops our pooled connection (only ours: other tests share the server).
  auto id = client_->Command({"CLIENT", "ID"});
  // CLIENT ID names the connection that ran it, which is the one the kill below has to hit.
  ASSERT_TRUE(id.ok());
  Client killer(Opts(lock_->db()));
  auto killed = killer.Command({"CLIENT", "KILL", "ID", std::to_string(id.value.integer)});
  ASSERT_TRUE(killed.ok());
  // With a filter, CLIENT KILL answers with the number of connections closed; anything but 1 means
  // that the test broke nothing.
  ASSERT_EQ(killed.value.integer, 1);
  (void)client_->Get("k");  // may see the dead connection once
  // By now the client must have dropped the dead connection and opened a new one by itself.
  auto got = client_->Get("k");
  ASSERT_TRUE(got.ok()) << got.err->Message();
  EXPECT_EQ(got.value.value_or(""), "v");
}

TEST_F(RedisTest, ManyThreadsShareOneClient) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      // A failed ASSERT ends this thread's loop only; the total below then falls short too.
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(client_->Command({"INCR", "n"}).ok());
    });
  }
  for (auto& t : threads) t.join();
  // 16 threads times 100 steps. INCR is atomic on the server, so a different total points to
  // commands lost or repeated on the way.
  EXPECT_EQ(client_->Get("n").value.value_or(""), "1600");
}

TEST_F(RedisTest, AWrongPasswordIsRefused) {
  Options o = Opts(lock_->db());
  o.password = "not-the-password";
  Client c(o);
  EXPECT_NE(c.Ping(), nullptr);
}

TEST(Redis, AStalledServerGivesAnErrorNotAHang) {
  // A listening socket that never answers: the kernel completes the handshake, nobody replies.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back for the host
  // setting.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Options o;
  o.host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  o.command_timeout = std::chrono::milliseconds(200);
  Client c(o);
  EXPECT_NE(c.Ping(), nullptr);
  // A second call must fail in the same way and not wait on, or reuse, what the first one left
  // behind.
  EXPECT_NE(c.Ping(), nullptr);
  ::close(fd);
}

TEST(InitRedis, StartRules) {
  // Disabled: no client at all.
  auto off = testing::RunInChild([] {
    config::Set("redis.enabled", "false");
    // Nothing is expected to listen on port 1, so an attempt to connect despite the disabled
    // setting would show.
    config::Set("redis.host", "127.0.0.1:1");
    InitRedis();
    return GetRedis() == nullptr ? 0 : 3;
  });
  EXPECT_EQ(off.status, 0) << off.err;

  auto no_host = testing::RunInChild([] {
    config::Set("redis.enabled", "true");
    config::Set("redis.host", "");
    InitRedis();
    // Reached only if InitRedis returns; exit status 1 thus shows that it ended the process
    // itself.
    return 0;
  });
  EXPECT_EQ(no_host.status, 1);
  EXPECT_NE(no_host.err.find("No redis host provided."), std::string::npos) << no_host.err;

  auto unreachable = testing::RunInChild([] {
    config::Set("redis.enabled", "true");
    config::Set("redis.host", "127.0.0.1:1");
    InitRedis();
    return 0;
  });
  EXPECT_EQ(unreachable.status, 1);

  // A plain return and not a skip, as the three cases above have run and should count.
  if (RedisTestHost().empty()) return;
  auto ok = testing::RunInChild([] {
    config::Set("redis.enabled", "true");
    config::Set("redis.host", RedisTestHost());
    config::Set("redis.db", "0");
    InitRedis();
    // Status 3 stands for a missing or unresponsive client and differs from the 1 with which
    // InitRedis exits.
    return GetRedis() && GetRedis()->Ping() == nullptr ? 0 : 3;
  });
  EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace
}  // namespace tarvolo::red
