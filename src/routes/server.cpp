/*
 * Serves HTTP over asynchronous sockets and hands requests to a Router. Accept spreads connections
 * over the I/O contexts; each becomes a Session that loops through Read, OnHeader, ReadBody,
 * Dispatch, Write and OnWrite. Dispatch runs inline routes on the I/O thread and queues others on
 * a worker pool, whose answers are posted back to the session's own thread. Sessions register with
 * Server::Impl so that Shutdown can wait for them, and the stopping flag ends their loops. Start
 * must succeed before connections are accepted; the destructor closes what is left and waits for
 * running handlers.
 */
#include "routes/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "routes/answer.h"
#include "utils/worker_pool.h"

namespace tarvolo::routes {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

class Session;

// A client that keeps sending after its answer must not turn our close into a reset that
// destroys the answer in flight; so a closing connection reads and drops for a moment first.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kHeaderLimit = 16 * 1024;

// On a dual-stack socket an IPv4 client appears as an IPv6-mapped address; ::ffff:a.b.c.d is
// turned back into a.b.c.d.
std::string HostOf(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

std::string EndpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Header values come from handlers; a line break in one would split the answer.
std::string HeaderSafe(std::string v) {
  for (char& c : v) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return v;
}

// By default half the hardware threads, at least 2: 8 give 4 contexts, while 2, or 0 for unknown,
// give 2. The hint 1 tells Asio that a single thread runs each context.
std::vector<std::unique_ptr<net::io_context>> MakeContexts(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2));
  std::vector<std::unique_ptr<net::io_context>> out;
  for (int i = 0; i < threads; ++i) out.push_back(std::make_unique<net::io_context>(1));
  return out;
}

void ServerMessage(std::string_view text) {
  std::string line = fmt::format("framework: {}\n", text);
  (void)!::write(1, line.data(), line.size());
}

// By default four per hardware thread, at least 16: 8 give 32, while 2, or 0 for unknown, give 16.
int WorkerCount(const ServerOptions& o) {
  if (o.worker_threads > 0) return o.worker_threads;
  return static_cast<int>(std::max(16u, 4 * std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace

class Server::Impl {
 public:
  // Members are initialised in declaration order, which these initialisers rely on: contexts_
  // before acceptor_, workers_ before queue_limit_. The default limit is 16 waiting requests per
  // worker, so 32 workers allow 512.
  Impl(const Router& router, ServerOptions options)
      : router_(router),
        options_(std::move(options)),
        contexts_(MakeContexts(options_.io_threads)),
        workers_(WorkerCount(options_)),
        queue_limit_(options_.queue_limit > 0 ? options_.queue_limit : 16 * workers_.Threads()),
        cpu_heavy_(options_.cpu_heavy_pool ? *options_.cpu_heavy_pool : utils::CpuHeavyPool()),
        acceptor_(*contexts_.front()),
        retry_(acceptor_.get_executor()) {}

  ~Impl();

  web::ErrorPtr Start();
  web::ErrorPtr Shutdown(std::chrono::milliseconds deadline);
  std::string Address() const { return address_; }
  uint16_t Port() const { return port_; }

  // For sessions.
  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(); }
  // Queues a request on the request workers, or on the CPU-heavy pool; false when that queue is full.
  bool Post(bool cpu_heavy, std::function<void()> fn);
  uint64_t Register(const std::shared_ptr<Session>& s);
  void Unregister(uint64_t id);

 private:
  web::ErrorPtr Listen();
  void Accept();
  void CloseAll(bool idle_only);

  // Declared first so that sessions destroyed with the I/O context can still unregister.
  std::mutex mu_;
  std::condition_variable cv_;
  // Weak, so the registry does not keep a connection alive; a session removes its own entry when
  // it is destroyed.
  std::map<uint64_t, std::weak_ptr<Session>> sessions_;
  uint64_t next_id_ = 1;

  const Router& router_;
  ServerOptions options_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  std::string address_;
  uint16_t port_ = 0;
  // One context per I/O thread, each run by that thread alone: a connection lives on one of
  // them, so its handlers need no strand, and no completion wakes another I/O thread.
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::size_t next_context_ = 0;  // on the acceptor's thread
  utils::WorkerPool workers_;
  std::size_t queue_limit_;
  // Shared with the rest of the process, so the server counts its own tasks there and waits for
  // them before it goes away.
  utils::WorkerPool& cpu_heavy_;
  int cpu_heavy_tasks_ = 0;  // under mu_
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::vector<std::thread> io_threads_;
};

namespace {

// One client connection. Each pending operation holds a shared pointer to the session, so it lives
// as long as something is outstanding, and its destruction is what Shutdown waits for. Its
// connection state is touched on its own I/O thread; a worker uses only the request, the router
// and the executor.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = HostOf(ep);
  }
  ~Session() { server_.Unregister(id_); }

  // Separate from the constructor, because shared_from_this needs a shared_ptr that already owns
  // the object. Accept runs on the acceptor's thread, so the dispatch moves the first read to this
  // session's thread.
  void Begin() {
    id_ = server_.Register(shared_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // Callable from other threads: busy_ is looked at inside the posted handler, on the thread that
  // writes it. With idle_only a session in the middle of a request is spared and closes after its
  // answer.
  void PostClose(bool idle_only) {
    net::post(stream_.get_executor(), [self = shared_from_this(), idle_only] {
      if (!idle_only || !self->busy_) self->Close();
    });
  }

 private:
  // On the session's I/O thread from here on.
  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  void Read() {
    if (closed_) return;
    if (server_.stopping()) return Close();
    // A parser handles one message, so each request gets a new one. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_.options().body_limit);
    parser_->header_limit(kHeaderLimit);
    // Header and body are read separately so that OnHeader can answer an Expect field before the
    // client sends the body.
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    if (closed_) return;
    busy_ = true;
    auto& msg = parser_->get();
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      // The handler captures cont because the response must outlive the asynchronous write. The
      // body is read only after the interim answer is out.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, msg.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->ReadFailed(ec);
      self->Dispatch();
    });
  }

  void ReadFailed(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::body_limit) return Refuse(413, "Request Entity Too Large");
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    // Parser errors share one category and mean malformed input, answered with 400. The two
    // exceptions mean that the client ended the connection; they and socket errors just close it.
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Refuse(400, "Bad Request");
    }
    Close();
  }

  // An answer to a request that never reached the router; the connection ends after it.
  void Refuse(int status, const char* text) {
    busy_ = true;
    std::string method, target = "/";
    if (parser_ && parser_->is_header_done()) {
      method = std::string(parser_->get().method_string());
      target = std::string(parser_->get().target());
    }
    Request req(std::move(method), std::move(target), {}, "", remote_);
    server_.router().Refuse(req, NewHTTPError(status, text));
    bool logged = false;
    Write(ToWire(req, Framing{11, false, req.Method() == "HEAD"}, logged), false, logged);
  }

  // What the answer needs from the request after its parts moved into the Request.
  struct Framing {
    unsigned version;
    bool keep_alive;
    bool head;
  };
  using Answer = std::shared_ptr<http::response<http::string_body>>;

  // Requests whose chain never waits are answered here on the I/O thread; the rest go to the
  // workers, whose hand-offs cost more than such a request itself.
  void Dispatch() {
    http::request<http::string_body> msg = parser_->release();
    Framing framing{msg.version(), msg.keep_alive(), msg.method() == http::verb::head};
    Headers headers;
    headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    auto req = std::make_shared<Request>(std::string(msg.method_string()), std::string(msg.target()),
                                         std::move(headers), std::move(msg.body()), remote_);
    Resolved route = server_.router().Resolve(*req);
    if (route.Inline()) {
      bool logged = false;
      Answer res = Handle(*req, std::move(route), framing, logged);
      return Write(std::move(res), framing.keep_alive, logged);
    }
    // Read before the lambda takes the route by move. req is shared instead, so it is still there
    // for the 503 below.
    bool cpu_heavy = route.CpuHeavy();
    bool queued = server_.Post(cpu_heavy, [self = shared_from_this(), req, route = std::move(route), framing]() mutable {
      bool logged = false;
      Answer res = self->Handle(*req, std::move(route), framing, logged);
      // The worker does not write itself: stream_ belongs to the session's thread, so the answer
      // travels back there.
      net::post(self->stream_.get_executor(), [self, res = std::move(res), keep = framing.keep_alive, logged] {
        self->Write(res, keep, logged);
      });
    });
    if (queued) return;
    // A full queue answers at once: waiting longer would only make every request late.
    server_.router().Refuse(*req, NewHTTPError(503, "Service Unavailable"));
    bool logged = false;
    Write(ToWire(*req, framing, logged), framing.keep_alive, logged);
  }

  // On a worker thread, or on the I/O thread for an inline route. logged: the answer came from
  // the error handler, so a failed write of it is logged.
  Answer Handle(Request& req, Resolved route, const Framing& framing, bool& logged) {
    try {
      server_.router().Serve(req, std::move(route));
    } catch (const std::exception& e) {
      server_.router().Logger().Error(fmt::format("handler of {} {} failed: {}", req.Method(), req.Path(), e.what()));
      // Drops whatever the handler had set before it threw, so the error answer starts empty.
      req.Answer() = Response{};
      HandleError(req, web::MakeError(e.what()));
    }
    return ToWire(req, framing, logged);
  }

  static Answer ToWire(Request& req, const Framing& framing, bool& logged) {
    Response& answer = req.Answer();
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status),
                                                                  framing.version);
    // insert adds rather than replaces, so a repeated name such as Set-Cookie keeps each value.
    for (auto& [name, value] : answer.headers) res->insert(name, HeaderSafe(std::move(value)));
    if (answer.status == 204 || answer.status == 304 || (answer.status >= 100 && answer.status < 200)) {
      res->erase(http::field::content_length);
    } else {
      // Replaces any length the handler gave. For HEAD the length is still that of the full body:
      // 1200 bytes give Content-Length 1200 with nothing after the header.
      res->content_length(answer.body.size());
      if (!framing.head) res->body() = std::move(answer.body);
    }
    res->keep_alive(framing.keep_alive);
    logged = answer.from_error_handler;
    return res;
  }

  // The completion handler captures res to keep it alive during the write. stopping() is asked
  // twice, before the write for the Connection header and afterwards for the next step, as
  // shutdown may begin in between.
  void Write(std::shared_ptr<http::response<http::string_body>> res, bool keep, bool error_answer) {
    if (closed_) return;
    if (server_.stopping()) res->keep_alive(false);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep, error_answer](beast::error_code ec, std::size_t) {
      self->OnWrite(ec, keep && !self->server_.stopping(), error_answer);
    });
  }

  void OnWrite(beast::error_code ec, bool keep, bool error_answer) {
    busy_ = false;
    if (ec) {
      if (error_answer) server_.router().Logger().Error(fmt::format("writing an error answer failed: {}", ec.message()));
      return Close();
    }
    if (keep) return Read();
    if (server_.stopping()) return Close();
    Linger();
  }

  // Ends the sending side, then lets Drain read until the client closes or the timer fires. The
  // deadline is set once and not renewed, so a client that keeps sending gets one second in total.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  std::array<char, 4096> scratch_{};
  uint64_t id_ = 0;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace

uint64_t Server::Impl::Register(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  sessions_[id] = s;
  return id;
}

// Takes mu_, so a session must not lose its last reference while the same thread holds that mutex.
// An id of 0, from a session that never began, matches no entry.
void Server::Impl::Unregister(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
  }
  cv_.notify_all();
}

bool Server::Impl::Post(bool cpu_heavy, std::function<void()> fn) {
  if (!cpu_heavy) return workers_.Post(std::move(fn), queue_limit_);
  auto done = [this] {
    std::lock_guard lock(mu_);
    // Notified under the lock: the destructor cannot see 0 and destroy cv_ before this call is
    // over.
    if (--cpu_heavy_tasks_ == 0) cv_.notify_all();
  };
  {
    std::lock_guard lock(mu_);
    // Counted before posting, since the task may finish before Post returns; a refused task is
    // uncounted below.
    ++cpu_heavy_tasks_;
  }
  bool queued = cpu_heavy_.Post(
      [fn = std::move(fn), done]() mutable {
        fn();
        fn = nullptr;  // the session it holds may unregister: before the server can go away
        done();
      },
      queue_limit_);
  if (!queued) done();
  return queued;
}

web::ErrorPtr Server::Impl::Listen() {
  const std::string& text = options_.address;
  // The last colon splits host from port, since an IPv6 host has colons itself. ":8080" gives an
  // empty host, which asks for both IP families.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return web::MakeError(fmt::format("listen tcp {}: missing port in address", text));
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) port = "0";
  unsigned port_number = 0;
  auto parsed = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // Refuses "80x", where parsing stops before the end, and 70000, which is out of range.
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
    // Has to be set before bind. With v6_only off, one socket takes IPv4 clients as well.
    if (ep.address().is_v6() && dual_stack) acceptor_.set_option(net::ip::v6_only(false), e);
    acceptor_.set_option(net::socket_base::reuse_address(true), e);
    acceptor_.bind(ep, e);
    if (!e) acceptor_.listen(net::socket_base::max_listen_connections, e);
    if (e) {
      beast::error_code ignored;
      // Closed so that a second attempt can open the acceptor again with another protocol.
      acceptor_.close(ignored);
    }
    return e;
  };
  ec = bind(endpoint);
  if (ec && dual_stack && (ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available)) {
    // A machine without IPv6 falls back to IPv4 on the same port. This applies only when no host
    // was named.
    ec = bind(tcp::endpoint(tcp::v4(), endpoint.port()));
  }
  if (ec) return fail(ec);
  auto local = acceptor_.local_endpoint(ec);
  if (ec) return fail(ec);
  address_ = EndpointText(local);
  port_ = local.port();
  return nullptr;
}

void Server::Impl::Accept() {
  // Round robin: with 4 contexts, accepts go to 0, 1, 2, 3 and then 0 again. The completion
  // handler still runs on the acceptor's thread, so next_context_ needs no lock.
  net::io_context& home = *contexts_[next_context_++ % contexts_.size()];
  acceptor_.async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping_ || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      ServerMessage(fmt::format("accept: {}", ec.message()));
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    beast::error_code opt;
    socket.set_option(net::socket_base::keep_alive(true), opt);
    int secs = static_cast<int>(options_.tcp_keepalive.count());
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
    std::make_shared<Session>(*this, std::move(socket))->Begin();
    Accept();
  });
}

web::ErrorPtr Server::Impl::Start() {
  if (started_) return web::MakeError("server already started");
  // Runs before the threads start, so an address error goes straight to the caller, and Address
  // and Port are set when Start returns.
  if (auto err = Listen()) return err;
  started_ = true;
  std::string shown = address_;
  if (router_.Logger().Colour() && ::isatty(1) == 1) shown = "\x1b[32m" + shown + "\x1b[0m";
  router_.Logger().Raw(fmt::format("\u21E8 http server started on {}\n", shown));
  for (auto& ctx : contexts_) work_.push_back(net::make_work_guard(*ctx));
  // No thread runs the context yet, so this waits in its queue until run() begins.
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
  // Waits until the acceptor is closed on its own thread: after that no session is added, so the
  // list taken below is complete. The I/O threads must be running, or the wait would not end;
  // callers check started_.
  closed.get_future().wait();
  // Strong references are collected under the lock and dropped outside it, because destroying a
  // session takes mu_ again.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->PostClose(idle_only);
}

// Closes idle sessions at once and waits for busy ones; the deadline counts from the call. On a
// time-out it returns an error and leaves the remaining connections to the destructor.
web::ErrorPtr Server::Impl::Shutdown(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  stopping_ = true;
  if (!started_) return nullptr;
  CloseAll(true);
  std::unique_lock lock(mu_);
  if (cv_.wait_until(lock, until, [this] { return sessions_.empty(); })) return nullptr;
  return web::MakeError(
      fmt::format("shutdown deadline of {} ms passed with {} connection(s) still serving", deadline.count(), sessions_.size()));
}

// The order matters: connections close, then both kinds of handlers are waited for while the
// contexts still exist to take their posted answers, and only then do the I/O threads stop.
Server::Impl::~Impl() {
  stopping_ = true;
  if (started_) CloseAll(false);
  // Running handlers finish; their answers meet closed connections.
  workers_.Join();
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return cpu_heavy_tasks_ == 0; });
  }
  work_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : io_threads_) t.join();
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}
Server::~Server() = default;
web::ErrorPtr Server::Start() { return impl_->Start(); }
std::string Server::Address() const { return impl_->Address(); }
uint16_t Server::Port() const { return impl_->Port(); }
web::ErrorPtr Server::Shutdown(std::chrono::milliseconds deadline) { return impl_->Shutdown(deadline); }

}  // namespace tarvolo::routes
