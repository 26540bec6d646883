/*
 * Caches lists of rows by table and key, either in process memory or in Redis, and converts rows
 * to bytes and back for Redis. Validity rests on tokens: Token() joins a global and a per-table
 * count, the token is part of each entry's key, and invalidating raises a count so that older
 * entries are no longer found. Callers need to take the token before reading the database and pass
 * that same token to Put; rows read before a change are then not served under the newer token. The
 * memory cache also limits entries by age and number.
 */
#include "db/cache.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <list>
#include <mutex>
#include <unordered_map>

#include "log/log.h"
#include "red/redis.h"

namespace tarvolo::db {
namespace {
using Clock = std::chrono::steady_clock;

// lru_ owns the entries, most recently used first, and index_ maps each full key to its list node.
// The two must change together under mu_. List iterators survive moves and the removal of other
// nodes, which is what lets index_ store them.
class MemoryCache final : public Cache {
 public:
  MemoryCache(size_t max, std::chrono::seconds ttl) : max_(max), ttl_(ttl) {}

  std::string Token(const std::string& table) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A table not seen before starts at count 0. The token is "0.0" at first, "0.1" after
    // Invalidate and "1.1" after a following InvalidateAll.
    return std::to_string(all_) + "." + std::to_string(gens_[table]);
  }

  bool Get(const std::string& table, const std::string& token, const std::string& key, std::vector<Row>& rows) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = index_.find(Full(table, token, key));
    if (it == index_.end()) return false;
    // Expired entries are removed when they are looked up. A hit does not extend the lifetime; it
    // only moves the entry to the front.
    if (Clock::now() >= it->second->expires) {
      lru_.erase(it->second);
      index_.erase(it);
      return false;
    }
    lru_.splice(lru_.begin(), lru_, it->second);
    rows = it->second->rows;
    return true;
  }

  void Put(const std::string& table, const std::string& token, const std::string& key, const std::vector<Row>& rows) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Drops rows whose token went out of date between the read and this call. A maximum of 0 turns
    // storing off.
    if (max_ == 0 || token != std::to_string(all_) + "." + std::to_string(gens_[table])) return;
    std::string full = Full(table, token, key);
    // The old node has to go first; overwriting only the index would leave it in the list without
    // an owner, and its later eviction would remove the new entry's index.
    if (auto it = index_.find(full); it != index_.end()) {
      lru_.erase(it->second);
      index_.erase(it);
    }
    lru_.push_front(Entry{full, table, rows, Clock::now() + ttl_});
    index_[full] = lru_.begin();
    while (lru_.size() > max_) {
      // The index goes first because its key is read from the node about to be destroyed.
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
  }

  void Invalidate(const std::string& table) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Raising the count turns away a Put still under way with the old token; the loop frees the
    // entries already stored.
    ++gens_[table];
    for (auto it = lru_.begin(); it != lru_.end();) {
      if (it->table == table) {
        index_.erase(it->key);
        it = lru_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void InvalidateAll() override {
    std::lock_guard<std::mutex> lock(mu_);
    // gens_ is left as it is: with all_ raised, no earlier token can match again.
    ++all_;
    lru_.clear();
    index_.clear();
  }

 private:
  struct Entry {
    std::string key, table;
    std::vector<Row> rows;
    Clock::time_point expires;
  };
  static std::string Full(const std::string& table, const std::string& token, const std::string& key) {
    return table + '\x1e' + token + '\x1e' + key;
  }
  std::mutex mu_;
  size_t max_;
  std::chrono::seconds ttl_;
  uint64_t all_ = 0;
  std::unordered_map<std::string, uint64_t> gens_;
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Gives 64 hexadecimal digits whatever the length of the input, which keeps Redis keys short even
// for long cache keys.
std::string Sha256Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// On a pool of connections (red::Client), so reads of many requests run at once.
class RedisCache final : public Cache {
 public:
  explicit RedisCache(RedisCacheOptions o) : o_(std::move(o)) {}

  std::string Token(const std::string& table) override {
    auto all = Command({"GET", o_.scope + ":gen"});
    auto t = Command({"GET", o_.scope + ":gen:" + table});
    // A missing count reads as "0". INCR also treats a missing key as 0, so the first Invalidate
    // moves the table's part from 0 to 1.
    return all.value_or("0") + "." + t.value_or("0");
  }

  bool Get(const std::string& table, const std::string& token, const std::string& key, std::vector<Row>& rows) override {
    auto v = Command({"GET", EntryKey(table, token, key)});
    return v && DecodeRows(*v, rows);
  }

  void Put(const std::string& table, const std::string& token, const std::string& key, const std::vector<Row>& rows) override {
    // Needs no token check: rows stored under an outdated token have a key that readers with the
    // newer token do not ask for.
    Command({"SET", EntryKey(table, token, key), EncodeRows(rows)});
  }

  void Invalidate(const std::string& table) override { Command({"INCR", o_.scope + ":gen:" + table}); }

  void InvalidateAll() override { Command({"INCR", o_.scope + ":gen"}); }

 private:
  std::string EntryKey(const std::string& table, const std::string& token, const std::string& key) const {
    return o_.scope + ":" + table + ":" + token + ":" + Sha256Hex(key);
  }

  void Fail(const std::string& what) {
    if (o_.log) o_.log->Write("[SQL] [ERROR] redis cache: " + log::EscapeControl(what) + "\n");
  }

  // The string reply, or nullopt for nil, non-strings and failures.
  std::optional<std::string> Command(const std::vector<std::string>& args) {
    // Asked for again on each command; the shared pointer keeps the client alive until the reply
    // has been handled.
    std::shared_ptr<red::Client> client = o_.client ? o_.client() : nullptr;
    if (!client) {
      Fail("no connection to redis");
      return std::nullopt;
    }
    auto r = client->Command(args);
    if (!r.ok()) {
      Fail(r.err->Message());
      return std::nullopt;
    }
    switch (r.value.kind) {
      case red::Reply::Kind::String: return std::move(r.value.str);
      case red::Reply::Kind::Integer: return std::to_string(r.value.integer);
      case red::Reply::Kind::Error: Fail(r.value.str); return std::nullopt;
      // Nil, the normal answer for a missing key, ends here without a log line.
      default: return std::nullopt;
    }
  }

  RedisCacheOptions o_;
};
}  // namespace

std::shared_ptr<Cache> MakeMemoryCache(size_t max_entries, std::chrono::seconds ttl) {
  return std::make_shared<MemoryCache>(max_entries, ttl);
}

std::shared_ptr<Cache> MakeRedisCache(RedisCacheOptions o) { return std::make_shared<RedisCache>(std::move(o)); }

// Writes an array of row arrays in CBOR, which keeps null, integer and text apart, so that
// DecodeRows restores 1 and "1" as different values.
std::string EncodeRows(const std::vector<Row>& rows) {
  nlohmann::json a = nlohmann::json::array();
  for (const Row& r : rows) {
    nlohmann::json row = nlohmann::json::array();
    for (const Value& v : r) {
      if (v.IsNull()) row.push_back(nullptr);
      else if (v.IsInt()) row.push_back(v.Int());
      else row.push_back(v.Text());
    }
    a.push_back(std::move(row));
  }
  auto bytes = nlohmann::json::to_cbor(a);
  return std::string(bytes.begin(), bytes.end());
}

bool DecodeRows(const std::string& bytes, std::vector<Row>& rows) {
  // The flags demand that all bytes are used and turn a parse error into a discarded value instead
  // of an exception.
  nlohmann::json a = nlohmann::json::from_cbor(bytes, true, false);
  if (a.is_discarded() || !a.is_array()) return false;
  // From here on a false result may leave some rows behind, so `rows` counts only when true is
  // returned.
  rows.clear();
  for (const auto& r : a) {
    if (!r.is_array()) return false;
    Row row;
    for (const auto& v : r) {
      if (v.is_null()) row.emplace_back();
      else if (v.is_number_integer()) row.emplace_back(v.get<int64_t>());
      else if (v.is_string()) row.emplace_back(v.get<std::string>());
      else return false;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace tarvolo::db
