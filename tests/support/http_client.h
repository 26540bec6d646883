// A small blocking HTTP/1.1 client for tests, on loopback. One connection, kept alive between
// requests and reopened when the server closed it. Every call has a time limit, so a server that
// hangs fails the test instead of stalling the suite.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvolo::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;        // 0: no answer (connection failed or closed, or time limit passed)
  std::string error;     // why there was no answer
  HttpHeaders headers;
  std::string body;
  bool keep_alive = false;

  // The first value of a header (name without regard to case), or "".
  std::string Header(const std::string& name) const;
  // Every value of a header, in order.
  std::vector<std::string> Headers(const std::string& name) const;
  // The body as JSON; discarded (is_discarded()) when it is not JSON.
  nlohmann::json Json() const;
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port, std::string host = "127.0.0.1",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse Request(const std::string& method, const std::string& target, const std::string& body = "",
                       const HttpHeaders& headers = {});
  // A JSON body with "Content-Type: application/json".
  HttpResponse JsonRequest(const std::string& method, const std::string& target, const nlohmann::json& body,
                           HttpHeaders headers = {});
  // How many connections the client has opened so far (1 after many kept-alive requests).
  int Connections() const;
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
HttpResponse HttpRequest(uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body = "", const HttpHeaders& headers = {});

// A loopback port that was free a moment ago.
uint16_t FreePort();

}  // namespace tarvolo::testing
