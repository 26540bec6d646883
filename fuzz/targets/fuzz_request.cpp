// The request path: raw bytes through the HTTP parser with the server's limits, into a Request
// as the session builds it, then routed through a router with path parameters and a catch-all.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "http/framework_log.h"
#include "http/request.h"
#include "http/router.h"

using namespace tarvolo;
namespace http = boost::beast::http;

// Parses the input as one HTTP request, copies it into a Request and serves it through a router
// that is built on first use and kept for the life of the process. The echo handler reads path
// parameters, query, client address and basic credentials, so a matched route exercises those
// accessors and the JSON reply too.
static routes::Router& TheRouter() {
  static routes::Router* router = [] {
    auto* r = new routes::Router(std::make_shared<routes::FrameworkLogger>(nullptr, routes::FrameworkLevel::Off, false));
    auto echo = [](routes::Request& req) -> web::ErrorPtr {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, v] : req.Params()) out[k] = v;
      for (const auto& [k, v] : req.QueryParams()) out["q"][k] = v;
      out["ip"] = req.RealIP();
      if (auto basic = req.BasicAuth()) out["user"] = basic->username;
      return req.JSON(200, out);
    };
    r->GET("/api/v1/lists/:list/tasks", echo);
    r->PUT("/api/v1/tasks/:listtask/labels/:label", echo);
    r->POST("/api/v1/namespaces/:namespace", echo);
    r->GET("/dav/*", echo);
    return r;
  }();
  return *router;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> parser;
  // Without eager, put() stops after the header and a request with a body would not be done.
  parser.eager(true);
  // Beyond 1,048,576 body bytes or 16,384 header bytes the parser sets ec, and the input is
  // dropped below.
  parser.body_limit(1 << 20);
  parser.header_limit(16 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  // A truncated request sets no error, so completeness is checked separately before the message is
  // released.
  if (ec || !parser.is_done()) return 0;
  auto msg = parser.release();
  routes::Headers headers;
  // The field views point into msg, hence the string copies; repeated fields stay separate
  // entries.
  for (const auto& f : msg) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  routes::Request req(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                      std::move(msg.body()), "127.0.0.1");
  TheRouter().Serve(req);
  return 0;
}
