/*
 * Tests the query cache from two sides: through an engine, where reads answered from the cache
 * show up as SELECT statements missing from the log, and directly on the stores, where a table
 * token is fetched first and then passed to Put and Get. The engine cases run once for the memory
 * store and once for Redis, and the cases that need a live Redis server are skipped when no host
 * is set in the environment. Scoped key names keep test runs on a shared server apart. The last
 * test covers the byte encoding of rows.
 */
#include <gtest/gtest.h>

#include "db/cache.h"
#include "db/engine.h"
#include "red/redis.h"
#include "support/data_db.h"

namespace tarvolo::db {
namespace {

struct Note : Record {
  int64_t ID = 0;
  std::string Text;
  TARVOLO_RECORD()
};
const Descriptor& Note::Desc() {
  static const Descriptor d = MakeDescriptor<Note>("Note", "notes", {F("ID", &Note::ID).PK(), F("Text", &Note::Text)});
  return d;
}
// Stands in for the accounts table, which is never cached.
struct Account : Record {
  int64_t ID = 0;
  std::string Username;
  TARVOLO_RECORD()
};
const Descriptor& Account::Desc() {
  static const Descriptor d =
      MakeDescriptor<Account>("Account", "users", {F("ID", &Account::ID).PK(), F("Username", &Account::Username)});
  return d;
}

// The process id separates test processes on one server and the counter separates calls within a
// process: in process 41 the first two calls give tarvolo:test:41:0 and tarvolo:test:41:1.
std::string Scope() {
  static int n = 0;
  return "tarvolo:test:" + std::to_string(::getpid()) + ":" + std::to_string(n++);
}

std::function<std::shared_ptr<red::Client>()> Pool(const std::string& host) {
  red::Options o;
  o.host = host;
  auto client = std::make_shared<red::Client>(o);
  return [client] { return client; };
}

// The default argument is evaluated again on each call that omits it, so two such Redis caches
// never share a scope. The memory store ignores the scope.
std::shared_ptr<Cache> Make(const std::string& kind, const std::string& scope = Scope()) {
  if (kind == "memory") return MakeMemoryCache(100, std::chrono::hours(1));
  RedisCacheOptions o;
  o.client = Pool(testing::Env("TARVOLO_TEST_REDIS_HOST"));
  o.scope = scope;
  return MakeRedisCache(o);
}

class QueryCache : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "redis" && testing::Env("TARVOLO_TEST_REDIS_HOST").empty()) GTEST_SKIP() << "no test Redis";
    ASSERT_EQ(t.error(), "");
    e = t.Logged(lines);
    ASSERT_EQ(e->Sync(Note::Desc()), nullptr);
    ASSERT_EQ(e->Sync(Account::Desc()), nullptr);
    e->SetCache(Make(GetParam()));
  }
  size_t Selects() { return lines->Count("SELECT"); }
  testing::DataTestDB t;
  std::shared_ptr<testing::LogCapture> lines = std::make_shared<testing::LogCapture>();
  std::shared_ptr<Engine> e;
};

TEST_P(QueryCache, ServesRepeatedReadsAndDropsEntriesOnWrites) {
  Note n;
  n.Text = "one";
  ASSERT_EQ(e->Insert(n), nullptr);
  // Taken after the insert, so that the difference below covers the reads alone.
  const size_t before = Selects();
  EXPECT_EQ(e->Find<Note>().value.size(), 1u);
  EXPECT_EQ(e->Find<Note>().value.size(), 1u);
  EXPECT_EQ(e->Count(Note::Desc()).value, 1);
  EXPECT_EQ(e->Count(Note::Desc()).value, 1);
  // Four reads cost two SELECTs: the first Find and the first Count reach the database, and the
  // repeat of each is answered from the cache.
  EXPECT_EQ(Selects(), before + 2);

  Note m;
  m.Text = "two";
  ASSERT_EQ(e->Insert(m), nullptr);
  EXPECT_EQ(e->Find<Note>().value.size(), 2u);
  ASSERT_TRUE(e->Delete(Note::Desc(), Cond::Eq("id", n.ID)).ok());
  EXPECT_EQ(e->Count(Note::Desc()).value, 1);
  ASSERT_TRUE(e->Exec("UPDATE `notes` SET `text` = ?", {"raw"}, {"notes"}).ok());
  EXPECT_EQ(e->Find<Note>().value.at(0).Text, "raw");
  // This raw statement names no table, unlike the Exec above, and the count after the commit must
  // still be 0.
  ASSERT_EQ(e->Transaction([&](Executor& tx) { return tx.Exec("DELETE FROM `notes`").err; }), nullptr);
  EXPECT_EQ(e->Count(Note::Desc()).value, 0);
}

TEST_P(QueryCache, NeverKeepsAccounts) {
  Account a;
  a.Username = "u";
  ASSERT_EQ(e->Insert(a), nullptr);
  const size_t before = Selects();
  e->Find<Account>();
  e->Find<Account>();
  // Both reads reach the database, where the same pair on notes would cost one SELECT.
  EXPECT_EQ(Selects(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Stores, QueryCache, ::testing::Values("memory", "redis"));

TEST(RedisCache, KeysAreScopedAndStaleTokensUnreachable) {
  if (testing::Env("TARVOLO_TEST_REDIS_HOST").empty()) GTEST_SKIP() << "no test Redis";
  const std::string scope = Scope();
  // The first two share a scope through separate clients, as two processes would. The third gets a
  // scope of its own.
  auto a = Make("redis", scope), same = Make("redis", scope), other = Make("redis");
  const std::vector<Row> rows = {{Value(int64_t{1}), Value("x")}};
  const std::string token = a->Token("t");
  a->Put("t", token, "k", rows);
  std::vector<Row> got;
  // A hit needs the second store to come up with the same token under which the first one put the
  // rows.
  EXPECT_TRUE(same->Get("t", same->Token("t"), "k", got));
  EXPECT_FALSE(other->Get("t", other->Token("t"), "k", got));
  same->Invalidate("t");  // another process's write
  EXPECT_FALSE(a->Get("t", a->Token("t"), "k", got));
}

TEST(RedisCache, EntriesAreStoredWithoutExpiry) {
  if (testing::Env("TARVOLO_TEST_REDIS_HOST").empty()) GTEST_SKIP() << "no test Redis";
  const std::string scope = Scope();
  auto c = Make("redis", scope);
  c->Put("t", c->Token("t"), "k", {{Value("x")}});
  auto pool = Pool(testing::Env("TARVOLO_TEST_REDIS_HOST"))();
  auto keys = pool->Command({"KEYS", scope + ":t:*"});
  ASSERT_TRUE(keys.ok());
  // Exactly one match is expected, so whatever else the cache keeps for the table must not fall
  // under this pattern.
  ASSERT_EQ(keys.value.elements.size(), 1u);
  auto ttl = pool->Command({"TTL", keys.value.elements[0].str});
  ASSERT_TRUE(ttl.ok());
  // Redis answers -2 for a key that does not exist, so -1 also shows that the entry is there.
  EXPECT_EQ(ttl.value.integer, -1);  // no expiry
}

TEST(RedisCache, UnreachableServerReadsAsAMiss) {
  RedisCacheOptions o;
  o.client = Pool("127.0.0.1:1");
  auto c = MakeRedisCache(o);
  std::vector<Row> got;
  // Token and Put have to return normally as well, so that a dead server costs the caller no more
  // than a miss.
  c->Put("t", c->Token("t"), "k", {});
  EXPECT_FALSE(c->Get("t", c->Token("t"), "k", got));
}

TEST(MemoryCache, EvictsLeastRecentlyUsedAndExpires) {
  auto c = MakeMemoryCache(2, std::chrono::hours(1));
  std::vector<Row> got;
  const std::string tok = c->Token("t");
  c->Put("t", tok, "a", {});
  c->Put("t", tok, "b", {});
  EXPECT_TRUE(c->Get("t", tok, "a", got));  // a is now the most recent
  // The store holds two entries and b is now the least recently used, so c pushes out b and leaves
  // a.
  c->Put("t", tok, "c", {});
  EXPECT_FALSE(c->Get("t", tok, "b", got));
  EXPECT_TRUE(c->Get("t", tok, "a", got));
  c->Put("t", tok + "old", "d", {});  // stored under a stale token: ignored
  EXPECT_FALSE(c->Get("t", tok + "old", "d", got));

  // With a lifetime of zero seconds an entry has expired by the time it is read.
  auto quick = MakeMemoryCache(10, std::chrono::seconds(0));
  quick->Put("t", quick->Token("t"), "a", {});
  EXPECT_FALSE(quick->Get("t", quick->Token("t"), "a", got));
}

TEST(RowEncoding, RoundTripsEveryValueKind) {
  // The text holds a zero byte and a byte that is not valid UTF-8. Its length is given as 3
  // because building it from the literal alone would stop at the zero.
  const std::vector<Row> rows = {{Value(), Value(INT64_MIN), Value(INT64_MAX), Value(std::string("a\0\xff", 3))},
                                 {}};
  std::vector<Row> back;
  ASSERT_TRUE(DecodeRows(EncodeRows(rows), back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0][0].IsNull());
  EXPECT_EQ(back[0][1].Int(), INT64_MIN);
  EXPECT_EQ(back[0][2].Int(), INT64_MAX);
  EXPECT_EQ(back[0][3].Text(), std::string("a\0\xff", 3));
  EXPECT_FALSE(DecodeRows("not cbor", back));
}

}  // namespace
}  // namespace tarvolo::db
