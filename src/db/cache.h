// The optional query cache in front of an engine's single-table reads.
//
// Entries are the plain rows of one statement, keyed by the statement and its parameters, and
// grouped by table. Each table has a generation token: reading a token, querying the database
// and storing under that token means that a write that happened meanwhile (which moves the token
// on) makes the stored entry unreachable, so a stale result is never served after a write.
// Implementations are safe for use from many threads; their failures are logged and read as a
// miss.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/value.h"

namespace tarvolo::log {
class Writer;
}
namespace tarvolo::red {
class Client;
}

namespace tarvolo::db {

class Cache {
 public:
  virtual ~Cache() = default;
  virtual std::string Token(const std::string& table) = 0;
  virtual bool Get(const std::string& table, const std::string& token, const std::string& key, std::vector<Row>& rows) = 0;
  virtual void Put(const std::string& table, const std::string& token, const std::string& key, const std::vector<Row>& rows) = 0;
  virtual void Invalidate(const std::string& table) = 0;
  virtual void InvalidateAll() = 0;
};

// Least recently used, at most max_entries entries, each forgotten ttl after it was stored.
std::shared_ptr<Cache> MakeMemoryCache(size_t max_entries, std::chrono::seconds ttl);

struct RedisCacheOptions {
  // The connection pool, asked at each use (the shared one exists only once the server start
  // has connected it); null reads as a miss.
  std::function<std::shared_ptr<red::Client>()> client;
  std::string scope;  // key prefix: names the Redis database setting and the cached database
  std::shared_ptr<log::Writer> log;
};
// Entries in the self-describing binary encoding (CBOR), stored without expiry: a write moves
// the table's generation on, so the entries of older generations are never read again.
std::shared_ptr<Cache> MakeRedisCache(RedisCacheOptions o);

// Rows to and from the binary encoding (exposed for tests).
std::string EncodeRows(const std::vector<Row>& rows);
bool DecodeRows(const std::string& bytes, std::vector<Row>& rows);

}  // namespace tarvolo::db
