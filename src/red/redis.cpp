/*
 * Runs Redis commands over a bounded pool of hiredis connections and converts raw replies into
 * Reply values that own their data. Command and WithConnection borrow a connection through Acquire
 * and hand it back through Release; Ping, Get and Set are built on Command. The idle list and the
 * in-use counter are guarded by mu_, and cv_ wakes callers that wait for a free slot. InitRedis
 * builds a client from the config and publishes it through SetRedis; GetRedis hands it out under a
 * separate mutex.
 */
#include "red/redis.h"

#include "config/config.h"
#include "log/log.h"
#include "utils/host_port.h"

#include <hiredis/hiredis.h>

#include <sys/time.h>

#include <cstdlib>

namespace tarvolo::red {

// Owns one context; the destructor frees it, so early returns in Connect and connections dropped
// in Release leak nothing.
struct Client::Conn {
  redisContext* ctx = nullptr;
  ~Conn() {
    if (ctx) redisFree(ctx);
  }
};

namespace {
// 1500 ms becomes tv_sec 1 and tv_usec 500000: the remainder below a second is scaled to
// microseconds.
timeval ToTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

// Copies the reply into memory of its own, so the caller can free the original. Arrays recurse; a
// null pointer, a nil reply and a type not listed here give Kind::Nil.
Reply Convert(const redisReply* r) {
  Reply out;
  if (!r) return out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.kind = Reply::Kind::String;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = Reply::Kind::Status;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.kind = Reply::Kind::Error;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = Reply::Kind::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = Reply::Kind::Array;
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

// Runs one command on a raw context; err for transport failures only.
web::Result<Reply> RunOn(redisContext* ctx, const std::vector<std::string>& args) {
  // Both arrays point into args, which must stay unchanged until the call below returns. Explicit
  // lengths let an argument contain zero bytes.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  auto* raw = static_cast<redisReply*>(redisCommandArgv(ctx, static_cast<int>(args.size()), argv.data(), lens.data()));
  if (!raw) return web::MakeError(std::string("redis: ") + (ctx->errstr[0] ? ctx->errstr : "no reply"));
  Reply r = Convert(raw);
  freeReplyObject(raw);
  return r;
}

std::mutex shared_mu;
std::shared_ptr<Client> shared_client;
}  // namespace

web::ErrorPtr ReplyError(const Reply& r) { return web::MakeError(r.str); }

Client::Client(Options opts) : opts_(std::move(opts)) {
  // No connection is opened here. A bad address is kept for Connect to return, since a constructor
  // has no result to report it with.
  auto address = utils::ParseHostPort(opts_.host, 6379);
  if (address.ok()) {
    host_ = address.value.host;
    port_ = address.value.port;
  } else {
    address_error_ = address.err;
  }
  // With a pool of 0 the wait in Acquire could never end.
  if (opts_.pool_size == 0) opts_.pool_size = 1;
}

Client::~Client() = default;

web::Result<std::unique_ptr<Client::Conn>> Client::Connect() {
  if (address_error_) return address_error_;
  auto c = std::make_unique<Conn>();
  timeval tv = ToTimeval(opts_.connect_timeout);
  c->ctx = redisConnectWithTimeout(host_.c_str(), port_, tv);
  if (!c->ctx) return web::MakeError("redis: cannot allocate a connection");
  if (c->ctx->err) return web::MakeError(std::string("redis: ") + c->ctx->errstr);
  timeval ctv = ToTimeval(opts_.command_timeout);
  if (redisSetTimeout(c->ctx, ctv) != REDIS_OK) return web::MakeError(std::string("redis: ") + c->ctx->errstr);
  auto step = [&](std::vector<std::string> args) -> web::ErrorPtr {
    auto r = RunOn(c->ctx, args);
    if (!r.ok()) return r.err;
    if (r.value.kind == Reply::Kind::Error) return ReplyError(r.value);
    return nullptr;
  };
  // A fresh session starts unauthenticated and on database 0, so AUTH goes first and SELECT
  // follows only for another database.
  if (!opts_.password.empty()) {
    if (auto e = step({"AUTH", opts_.password})) return e;
  }
  if (opts_.db != 0) {
    if (auto e = step({"SELECT", std::to_string(opts_.db)})) return e;
  }
  return c;
}

web::Result<std::unique_ptr<Client::Conn>> Client::Acquire() {
  {
    std::unique_lock lock(mu_);
    // Waiters are bounded by the command time-outs of the connections in use.
    cv_.wait(lock, [&] { return !idle_.empty() || in_use_ < opts_.pool_size; });
    // The slot is taken before the lock is dropped, so it counts while Connect runs unlocked. With
    // a pool_size of 8 and 8 connections in use, a ninth caller waits.
    ++in_use_;
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  auto c = Connect();
  if (!c.ok()) {
    // Gives the reserved slot back; otherwise each failed connect would shrink the pool for good.
    std::lock_guard lock(mu_);
    --in_use_;
    cv_.notify_one();
  }
  return c;
}

void Client::Release(std::unique_ptr<Conn> c) {
  std::lock_guard lock(mu_);
  --in_use_;
  // A context that saw an I/O error is out of step with its server: never reuse it.
  if (c && c->ctx && c->ctx->err == 0) idle_.push_back(std::move(c));
  cv_.notify_one();
}

web::Result<Reply> Client::Command(const std::vector<std::string>& args) {
  auto c = Acquire();
  if (!c.ok()) return c.err;
  auto r = RunOn(c.value->ctx, args);
  // Release also runs after a transport failure: the context's own error flag decides there
  // whether it is reused.
  Release(std::move(c.value));
  return r;
}

web::ErrorPtr Client::WithConnection(const std::function<web::ErrorPtr(const Run&)>& body) {
  auto c = Acquire();
  if (!c.ok()) return c.err;
  redisContext* ctx = c.value->ctx;
  web::ErrorPtr err = body([ctx](const std::vector<std::string>& args) { return RunOn(ctx, args); });
  Release(std::move(c.value));
  return err;
}

web::ErrorPtr Client::Ping() {
  auto r = Command({"PING"});
  if (!r.ok()) return r.err;
  if (r.value.kind == Reply::Kind::Error) return ReplyError(r.value);
  return nullptr;
}

web::Result<std::optional<std::string>> Client::Get(const std::string& key) {
  auto r = Command({"GET", key});
  if (!r.ok()) return r.err;
  if (r.value.kind == Reply::Kind::Error) return ReplyError(r.value);
  if (r.value.kind == Reply::Kind::Nil) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(r.value.str)};
}

web::ErrorPtr Client::Set(const std::string& key, const std::string& value) {
  auto r = Command({"SET", key, value});
  if (!r.ok()) return r.err;
  if (r.value.kind == Reply::Kind::Error) return ReplyError(r.value);
  return nullptr;
}

void InitRedis() {
  if (!config::GetBool("redis.enabled")) return;
  Options o;
  o.host = config::GetString("redis.host");
  if (o.host.empty()) log::Fatal("No redis host provided.");
  o.password = config::GetString("redis.password");
  o.db = config::GetInt("redis.db");
  auto client = std::make_shared<Client>(std::move(o));
  // The first connection is opened by this PING, so a wrong host or password shows at start,
  // before the client is published.
  if (auto e = client->Ping()) log::Fatal("{}", e->Message());
  SetRedis(std::move(client));
}

std::shared_ptr<Client> GetRedis() {
  std::lock_guard lock(shared_mu);
  return shared_client;
}

void SetRedis(std::shared_ptr<Client> client) {
  std::lock_guard lock(shared_mu);
  shared_client = std::move(client);
}

}  // namespace tarvolo::red
