/*
 * Turns Boost.Asio's asynchronous operations into blocking HTTP calls with a time limit. Request
 * builds the message, connects if no stream is held, and sends; the stream is then kept for the
 * next call or dropped, depending on how the exchange ended. An empty stream is the one sign that
 * a new connection is needed, so each failure path resets it. Connect, write and read each get the
 * full time limit, so one exchange may take longer than a single timeout.
 */
#include "support/http_client.h"

#include <strings.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace tarvolo::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

std::vector<std::string> HttpResponse::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  }
  return out;
}

// The last argument turns off exceptions, so a bad body gives a discarded value that a test can
// check.
nlohmann::json HttpResponse::Json() const { return nlohmann::json::parse(body, nullptr, false); }

// The io_context is declared before the stream, so it is destroyed after the stream that uses it.
struct HttpClient::Impl {
  std::string host;
  uint16_t port;
  std::chrono::milliseconds timeout;
  net::io_context ioc;
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  int connections = 0;

  // Runs the queued operations until done or the time limit.
  bool Run() {
    // A context that has run out of work stays stopped, and without restart the next run would
    // return at once without doing anything.
    ioc.restart();
    ioc.run_for(timeout);
    // Time ran out with an operation still pending. Its handler writes to local variables of
    // Connect or Send by reference, so it is cancelled and run to completion here, before those
    // variables go out of scope.
    if (!ioc.stopped()) {
      stream->cancel();
      ioc.restart();
      ioc.run();
      return false;
    }
    return true;
  }

  beast::error_code Connect() {
    stream.emplace(ioc);
    // Bytes read ahead from an earlier connection would otherwise be parsed as the start of the
    // next response.
    buffer.clear();
    beast::error_code result = net::error::timed_out;
    stream->expires_after(timeout);
    stream->async_connect(tcp::endpoint(net::ip::make_address(host), port),
                          [&](beast::error_code ec) { result = ec; });
    Run();
    if (!result) ++connections;
    return result;
  }

  HttpResponse Send(const http::request<http::string_body>& req) {
    HttpResponse out;
    beast::error_code ec = net::error::timed_out;
    stream->expires_after(timeout);
    http::async_write(*stream, req, [&](beast::error_code e, std::size_t) { ec = e; });
    Run();
    // A server may answer (413, say) before it has read all of the body and stop reading.
    bool write_failed = static_cast<bool>(ec);
    http::response<http::string_body> res;
    ec = net::error::timed_out;
    stream->expires_after(timeout);
    http::async_read(*stream, buffer, res, [&](beast::error_code e, std::size_t) { ec = e; });
    Run();
    // The read alone decides whether there was an answer. A failed write is mentioned in the error
    // text when no response could be read, and is otherwise ignored.
    if (ec) {
      out.error = (write_failed ? "write failed; " : "") + ec.message();
      // After a failed or partial exchange the position in the byte stream is unknown, so the
      // connection cannot carry another request.
      stream.reset();
      return out;
    }
    out.status = res.result_int();
    // Repeated fields, such as several Set-Cookie lines, stay separate entries; Headers depends on
    // that.
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(res.body());
    out.keep_alive = res.keep_alive();
    if (!out.keep_alive) stream.reset();
    return out;
  }
};

HttpClient::HttpClient(uint16_t port, std::string host, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
  impl_->timeout = timeout;
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Request(const std::string& method, const std::string& target, const std::string& body,
                                 const HttpHeaders& headers) {
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, impl_->host + ":" + std::to_string(impl_->port));
  // Unlike set, insert keeps earlier fields of the same name, so a caller can send a header more
  // than once.
  for (const auto& [k, v] : headers) req.insert(k, v);
  req.body() = body;
  // Adds the length header that a body needs. A GET without a body skips this and goes out without
  // one.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req.prepare_payload();
  // The first pass may use a kept connection. If that brings no answer, Send has already dropped
  // the stream, so the second pass connects anew and its result is returned, good or bad. A
  // request that starts on a new connection is not repeated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = !impl_->stream;
    if (fresh) {
      if (auto ec = impl_->Connect()) {
        HttpResponse out;
        out.error = "connect: " + ec.message();
        impl_->stream.reset();
        return out;
      }
    }
    HttpResponse out = impl_->Send(req);
    // A kept connection that the server closed meanwhile: once more on a new one.
    if (out.status != 0 || fresh) return out;
  }
  return {};
}

HttpResponse HttpClient::JsonRequest(const std::string& method, const std::string& target, const nlohmann::json& body,
                                     HttpHeaders headers) {
  headers.emplace_back("Content-Type", "application/json");
  return Request(method, target, body.dump(), headers);
}

int HttpClient::Connections() const { return impl_->connections; }

// The client stays usable: the next Request finds no stream and connects again.
void HttpClient::Close() { impl_->stream.reset(); }

HttpResponse HttpRequest(uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                         const HttpHeaders& headers) {
  HttpClient client(port);
  return client.Request(method, target, body, headers);
}

uint16_t FreePort() {
  net::io_context ioc;
  // Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
  // caller to bind.
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace tarvolo::testing
