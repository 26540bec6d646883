#include <array>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http/answer.h"
#include "http/server_internal.h"

namespace tarvolo::routes::internal {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A client that keeps sending after its answer must not turn our close into a reset that
// destroys the answer in flight; so a closing connection reads and drops for a moment first.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kFirstRead = 4096;

std::string HostOf(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

// Header values come from handlers; a line break in one would split the answer.
std::string HeaderSafe(std::string v) {
  for (char& c : v) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return v;
}

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = HostOf(ep);
  }
  ~Session() { server_.Unregister(id_); }

  void Begin() {
    id_ = server_.Register(shared_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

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

  // The stream's timer closes the connection when a limit passes; the read then fails.
  void Read() {
    if (closed_) return;
    if (server_.stopping()) return Close();
    parser_.emplace();
    parser_->body_limit(server_.options().body_limit);
    parser_->header_limit(kHeaderLimit);
    if (!kept_alive_ || buffer_.size() > 0) return ReadHeader();
    // Idle between requests until the next one begins.
    stream_.expires_after(server_.options().idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->buffer_.commit(n);
      if (ec) return self->ReadFailed(ec);
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    stream_.expires_after(server_.options().head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    if (closed_) return;
    // One bound for the whole body, however it trickles in: a client cannot hold the connection
    // by sending a byte now and then.
    stream_.expires_after(server_.options().body_timeout);
    busy_ = true;
    auto& msg = parser_->get();
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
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
      self->stream_.expires_never();  // handlers take the time they need
      self->Dispatch();
    });
  }

  void ReadFailed(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::body_limit) return Refuse(413, "Request Entity Too Large");
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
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
    bool cpu_heavy = route.CpuHeavy();
    bool queued = server_.Post(cpu_heavy, [self = shared_from_this(), req, route = std::move(route), framing]() mutable {
      bool logged = false;
      Answer res = self->Handle(*req, std::move(route), framing, logged);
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
      req.Answer() = Response{};
      HandleError(req, web::MakeError(e.what()));
    }
    return ToWire(req, framing, logged);
  }

  static Answer ToWire(Request& req, const Framing& framing, bool& logged) {
    Response& answer = req.Answer();
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status),
                                                                  framing.version);
    for (auto& [name, value] : answer.headers) res->insert(name, HeaderSafe(std::move(value)));
    if (answer.status == 204 || answer.status == 304 || (answer.status >= 100 && answer.status < 200)) {
      res->erase(http::field::content_length);
    } else {
      res->content_length(answer.body.size());
      if (!framing.head) res->body() = std::move(answer.body);
    }
    res->keep_alive(framing.keep_alive);
    logged = answer.from_error_handler;
    return res;
  }

  void Write(Answer res, bool keep, bool error_answer) {
    if (closed_) return;
    if (server_.stopping()) res->keep_alive(false);
    answer_ = std::move(res);
    serializer_.emplace(*answer_);
    WriteSome(keep, error_answer);
  }

  // Each piece the client takes restarts the write clock, so a slow reader gets the whole answer
  // and one that stopped reading loses the connection.
  void WriteSome(bool keep, bool error_answer) {
    stream_.expires_after(server_.options().write_timeout);
    http::async_write_some(stream_, *serializer_, [self = shared_from_this(), keep, error_answer](beast::error_code ec, std::size_t) {
      if (!ec && !self->serializer_->is_done()) return self->WriteSome(keep, error_answer);
      self->serializer_.reset();
      self->answer_.reset();
      self->OnWrite(ec, keep && !self->server_.stopping(), error_answer);
    });
  }

  void OnWrite(beast::error_code ec, bool keep, bool error_answer) {
    busy_ = false;
    if (ec) {
      if (error_answer) server_.router().Logger().Error(fmt::format("writing an error answer failed: {}", ec.message()));
      return Close();
    }
    if (keep) {
      kept_alive_ = true;
      return Read();
    }
    if (server_.stopping()) return Close();
    Linger();
  }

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
  Answer answer_;  // the one being written
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::string remote_;
  std::array<char, 4096> scratch_{};
  uint64_t id_ = 0;
  bool busy_ = false;
  bool closed_ = false;
  bool kept_alive_ = false;  // an answer went out and the connection stays open
};

void StartSession(Server::Impl& server, tcp::socket socket) {
  std::make_shared<Session>(server, std::move(socket))->Begin();
}

void CloseSession(const std::shared_ptr<Session>& session, bool idle_only) { session->PostClose(idle_only); }

}  // namespace tarvolo::routes::internal
