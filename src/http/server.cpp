/*
 * Binds the listening socket, spreads accepted connections over the I/O contexts and passes their
 * requests to worker pools. The accept loop lives on the first context's thread: each completed
 * accept starts a session and asks for the next one. Sessions enter themselves in a map under mu_
 * and leave it when destroyed, which is what Shutdown waits for through cv_. The destructor
 * depends on its order: connections are closed, handlers finish, and only then do the I/O threads
 * stop.
 */
#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <future>

#include <boost/beast/core.hpp>
#include <fmt/format.h>

#include "http/answer.h"
#include "http/server_internal.h"

namespace tarvolo::routes {

namespace net = boost::asio;
namespace beast = boost::beast;
using internal::tcp;

namespace {

// Brackets keep an IPv6 address apart from its port: ::1 with port 80 becomes [::1]:80.
std::string EndpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

std::vector<std::unique_ptr<net::io_context>> MakeContexts(int threads) {
  // 16 hardware threads give 8 contexts; an unknown count is reported as 0 and gives 2.
  if (threads <= 0) threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2));
  std::vector<std::unique_ptr<net::io_context>> out;
  for (int i = 0; i < threads; ++i) out.push_back(std::make_unique<net::io_context>(1));
  return out;
}

void ServerMessage(std::string_view text) {
  std::string line = fmt::format("framework: {}\n", text);
  (void)!::write(1, line.data(), line.size());
}

int WorkerCount(const ServerOptions& o) {
  if (o.worker_threads > 0) return o.worker_threads;
  // 8 hardware threads give 32 workers; 4 or fewer, or an unknown count, give 16.
  return static_cast<int>(std::max(16u, 4 * std::max(1u, std::thread::hardware_concurrency())));
}

std::size_t MaxConnections(const ServerOptions& o) {
  if (o.max_connections > 0) return o.max_connections;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMinConnections;
  return ConnectionCap(limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur));
}

}  // namespace

// The comparison comes first so that the unsigned subtraction cannot wrap. A limit of 1024 gives
// 1024 - 256 = 768, while 280 is below 256 + 32 and gives 32.
std::size_t ConnectionCap(uint64_t descriptor_limit) {
  if (descriptor_limit < kReservedDescriptors + kMinConnections) return kMinConnections;
  uint64_t cap = descriptor_limit - kReservedDescriptors;
  return cap > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(cap);
}

// Members are built in the order the class declares them: options_ must be filled before the sizes
// are computed from it, and contexts_ must exist before the acceptor takes the first one. retry_
// shares the acceptor's executor, so its callback runs on the accept thread.
Server::Impl::Impl(const Router& router, ServerOptions options)
    : router_(router),
      options_(std::move(options)),
      max_connections_(MaxConnections(options_)),
      contexts_(MakeContexts(options_.io_threads)),
      workers_(WorkerCount(options_)),
      cpu_heavy_(options_.cpu_heavy_pool ? *options_.cpu_heavy_pool : utils::CpuHeavyPool()),
      acceptor_(*contexts_.front()),
      retry_(acceptor_.get_executor()) {}

bool Server::Impl::Admit() {
  std::lock_guard lock(mu_);
  bool admit = sessions_.size() < max_connections_;
  // Equality means the state has just changed. The first refusal has admit false and at_cap_
  // false, so it flips the flag and prints; further refusals differ and stay silent until a
  // connection fits again.
  if (admit == at_cap_) {
    // Once per spell at the cap, so a flood does not flood the output too.
    at_cap_ = !admit;
    if (at_cap_) ServerMessage(fmt::format("{} connections open, refusing new ones", max_connections_));
  }
  return admit;
}

// The map holds weak pointers, so being registered does not keep a session alive.
uint64_t Server::Impl::Register(const std::shared_ptr<internal::Session>& s) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  sessions_[id] = s;
  return id;
}

void Server::Impl::Unregister(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
  }
  cv_.notify_all();
}

// The bound applies to each pool separately: by default a pool of 16 threads lets 256 requests
// wait.
std::size_t Server::Impl::QueueLimit(const utils::WorkerPool& pool) const {
  return options_.queue_limit > 0 ? options_.queue_limit : 16 * pool.Threads();
}

bool Server::Impl::Post(bool cpu_heavy, std::function<void()> fn) {
  if (!cpu_heavy) return workers_.Post(std::move(fn), QueueLimit(workers_));
  auto done = [this] {
    std::lock_guard lock(mu_);
    // Notifying under the lock keeps the destructor from returning, and destroying cv_, while this
    // call still uses it.
    if (--cpu_heavy_tasks_ == 0) cv_.notify_all();
  };
  {
    std::lock_guard lock(mu_);
    // Counted before queueing, because the task may finish before Post returns.
    ++cpu_heavy_tasks_;
  }
  bool queued = cpu_heavy_.Post(
      [fn = std::move(fn), done]() mutable {
        fn();
        fn = nullptr;  // the session it holds may unregister: before the server can go away
        done();
      },
      QueueLimit(cpu_heavy_));
  // A refused task never runs, so its count is given back here.
  if (!queued) done();
  return queued;
}

web::ErrorPtr Server::Impl::Listen() {
  const std::string& text = options_.address;
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80"; the brackets
  // are then removed for the resolver.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return web::MakeError(fmt::format("listen tcp {}: missing port in address", text));
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) port = "0";
  unsigned port_number = 0;
  auto parsed = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // The whole text must be a number: "80x", "http" and 70000 are all refused.
  if (parsed.ec != std::errc() || parsed.ptr != port.data() + port.size() || port_number > 65535) {
    return web::MakeError(fmt::format("listen tcp {}: invalid port", text));
  }
  auto fail = [&](const beast::error_code& ec) {
    return web::MakeError(fmt::format("listen tcp {}: {}", text, ec.message()));
  };
  beast::error_code ec;
  tcp::endpoint endpoint;
  bool dual_stack = host.empty();
  if (dual_stack) {
    tcp::resolver resolver(*contexts_.front());
    auto found = resolver.resolve("::", port, tcp::resolver::passive | tcp::resolver::numeric_host, ec);
    if (ec || found.empty()) return fail(ec);
    endpoint = found.begin()->endpoint();
  } else {
    tcp::resolver resolver(*contexts_.front());
    auto found = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec || found.empty()) return fail(ec);
    endpoint = found.begin()->endpoint();
  }
  auto bind = [&](const tcp::endpoint& ep) -> beast::error_code {
    beast::error_code e;
    acceptor_.open(ep.protocol(), e);
    if (e) return e;
    if (ep.address().is_v6() && dual_stack) acceptor_.set_option(net::ip::v6_only(false), e);
    acceptor_.set_option(net::socket_base::reuse_address(true), e);
    acceptor_.bind(ep, e);
    if (!e) acceptor_.listen(net::socket_base::max_listen_connections, e);
    if (e) {
      beast::error_code ignored;
      // An acceptor that is still open cannot be opened again, so the IPv4 attempt depends on this
      // close.
      acceptor_.close(ignored);
    }
    return e;
  };
  ec = bind(endpoint);
  // Only the empty host falls back to IPv4; an IPv6 address given explicitly reports its error.
  if (ec && dual_stack && (ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available)) {
    ec = bind(tcp::endpoint(tcp::v4(), endpoint.port()));
  }
  if (ec) return fail(ec);
  // Read back from the socket, because port 0 lets the system choose the real one.
  auto local = acceptor_.local_endpoint(ec);
  if (ec) return fail(ec);
  address_ = EndpointText(local);
  port_ = local.port();
  return nullptr;
}

void Server::Impl::Accept() {
  // Round robin: three contexts receive sockets in the order 0, 1, 2, 0. The completion handler
  // still runs on the acceptor's thread, which alone touches next_context_.
  net::io_context& home = *contexts_[next_context_++ % contexts_.size()];
  acceptor_.async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error; returning here ends the
    // loop.
    if (stopping_ || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      ServerMessage(fmt::format("accept: {}", ec.message()));
      retry_.expires_after(std::chrono::milliseconds(50));
      // A cancelled wait calls Accept too, but accepting on the closed acceptor fails and the
      // check above stops it.
      retry_.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    beast::error_code opt;
    if (!Admit()) {
      socket.close(opt);
      return Accept();
    }
    socket.set_option(net::socket_base::keep_alive(true), opt);
    int secs = static_cast<int>(options_.tcp_keepalive.count());
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
    internal::StartSession(*this, std::move(socket));
    Accept();
  });
}

web::ErrorPtr Server::Impl::Start() {
  if (started_) return web::MakeError("server already started");
  if (auto err = Listen()) return err;
  started_ = true;
  std::string shown = address_;
  if (router_.Logger().Colour() && ::isatty(1) == 1) shown = "\x1b[32m" + shown + "\x1b[0m";
  router_.Logger().Raw(fmt::format("\u21E8 http server started on {}\n", shown));
  // Without the guards, run() would return as soon as a context had no pending work, and its
  // thread would end.
  for (auto& ctx : contexts_) work_.push_back(net::make_work_guard(*ctx));
  net::dispatch(acceptor_.get_executor(), [this] { Accept(); });
  for (auto& ctx : contexts_) io_threads_.emplace_back([ctx = ctx.get()] { ctx->run(); });
  return nullptr;
}

void Server::Impl::CloseAll(bool idle_only) {
  std::promise<void> closed;
  net::dispatch(acceptor_.get_executor(), [this, &closed] {
    beast::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
    closed.set_value();
  });
  // Accept handlers run on the same thread as this close, so after the wait no new session can
  // register and the list below misses none.
  closed.get_future().wait();
  // Declared outside the lock because dropping the last reference runs the session's destructor,
  // which calls Unregister and takes mu_ again.
  std::vector<std::shared_ptr<internal::Session>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) internal::CloseSession(s, idle_only);
}

web::ErrorPtr Server::Impl::Shutdown(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  // Set before closing, so that busy sessions, spared by CloseAll(true), close after their current
  // answer instead of reading another request.
  stopping_ = true;
  if (!started_) return nullptr;
  CloseAll(true);
  std::unique_lock lock(mu_);
  if (cv_.wait_until(lock, until, [this] { return sessions_.empty(); })) return nullptr;
  return web::MakeError(
      fmt::format("shutdown deadline of {} ms passed with {} connection(s) still serving", deadline.count(), sessions_.size()));
}

Server::Impl::~Impl() {
  stopping_ = true;
  if (started_) CloseAll(false);
  // Running handlers finish; their answers meet closed connections.
  workers_.Join();
  {
    std::unique_lock lock(mu_);
    // The CPU-heavy pool belongs to the process and cannot be joined here, so the server waits for
    // its own tasks alone.
    cv_.wait(lock, [this] { return cpu_heavy_tasks_ == 0; });
  }
  work_.clear();
  // Stopping makes run() return even with operations pending; the joins below rely on it.
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : io_threads_) t.join();
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}
// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
Server::~Server() = default;
web::ErrorPtr Server::Start() { return impl_->Start(); }
std::string Server::Address() const { return impl_->Address(); }
uint16_t Server::Port() const { return impl_->Port(); }
web::ErrorPtr Server::Shutdown(std::chrono::milliseconds deadline) { return impl_->Shutdown(deadline); }

}  // namespace tarvolo::routes
