// The shared Redis client of the metrics counters, the active-user list and the query cache.
//
// A Client keeps a small pool of hiredis connections (a hiredis context is not thread-safe), so
// it may be used from any number of threads at once. Every connect and every command has a
// time-out: a stalled server costs a request an error, never a hang. A connection that saw an
// I/O error is dropped and replaced by a fresh one on the next call.
#pragma once

#include "base/error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct redisContext;

namespace tarvolo::red {

struct Options {
  std::string host;      // "host:port" (IPv6 as "[addr]:port")
  std::string password;  // empty: no AUTH
  int64_t db = 0;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds command_timeout{5000};
  std::size_t pool_size = 8;
};

// A reply reduced to what callers need. A server error reply (e.g. WRONGTYPE) is not an I/O
// failure: it comes back as kind Error with its text, and the connection stays in use.
struct Reply {
  enum class Kind { Nil, String, Integer, Status, Error, Array } kind = Kind::Nil;
  std::string str;  // String, Status, Error
  int64_t integer = 0;
  std::vector<Reply> elements;
};

class Client {
 public:
  explicit Client(Options opts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any command, arguments binary-safe. err is set only for transport failures.
  web::Result<Reply> Command(const std::vector<std::string>& args);

  // Runs body with one connection held for it alone, so that WATCH ... EXEC see one session;
  // body's function runs a command there, as Command does. A body that watched a key ends its
  // transaction (EXEC, DISCARD or UNWATCH) before it returns.
  using Run = std::function<web::Result<Reply>(const std::vector<std::string>&)>;
  web::ErrorPtr WithConnection(const std::function<web::ErrorPtr(const Run&)>& body);

  web::ErrorPtr Ping();
  // The value, nullopt for a missing key. A server error reply is an error value.
  web::Result<std::optional<std::string>> Get(const std::string& key);
  web::ErrorPtr Set(const std::string& key, const std::string& value);

  const Options& options() const { return opts_; }

 private:
  struct Conn;
  web::Result<std::unique_ptr<Conn>> Acquire();
  void Release(std::unique_ptr<Conn> c);
  web::Result<std::unique_ptr<Conn>> Connect();

  Options opts_;
  std::string host_;
  int port_ = 6379;
  web::ErrorPtr address_error_;  // opts_.host is no address: every connect fails with it
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::size_t in_use_ = 0;
};

// Connects the shared client when redis.enabled is set; stops the process on an empty host or a
// failed PING. Call once at start, before other threads use GetRedis().
void InitRedis();
// The shared client, or null when Redis is not enabled.
std::shared_ptr<Client> GetRedis();
// Replaces the shared client (tests; null switches it off).
void SetRedis(std::shared_ptr<Client> client);

// The text of a server error reply as an error value.
web::ErrorPtr ReplyError(const Reply& r);

}  // namespace tarvolo::red
