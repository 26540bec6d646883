// One HTTP request as handlers and middleware steps see it, together with its answer.
//
// A Request is made by the server for each request and handed to the router on a worker
// thread; it is used by one thread at a time and dies with the answer. Handlers read the
// request side (method, path, path parameters, decoded query parameters, headers, body, remote
// address), keep values for later steps in the context store (the token step puts the verified
// claims under "user"; web::Context::Get reads them) and write the answer with one of the
// helpers below. Each helper returns a null error so a handler can end with
// `return req.JSON(200, body);`. Once an answer is written (Committed()), the central error
// handler writes nothing more.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/web.h"

namespace tarvolo::routes {

// Header names are compared without regard to case; order and repeats are kept.
using Headers = std::vector<std::pair<std::string, std::string>>;
// The first value of a header, or null.
const std::string* FindHeader(const Headers& headers, std::string_view name);

// Percent-decoding; in a query string '+' also stands for a blank. Broken escapes stay as sent.
std::string PercentDecode(std::string_view text, bool plus_is_blank);

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  bool committed = false;
  bool from_error_handler = false;  // a failed write of such an answer is logged
};

struct BasicCredentials {
  std::string username;
  std::string password;
};

class Request final : public web::Context {
 public:
  // target: the request target as received (path and query string).
  Request(std::string method, std::string target, Headers headers, std::string body, std::string remote_address);

  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }
  // The path part of the target, not decoded.
  const std::string& Path() const { return path_; }
  const std::string& Body() const { return body_; }
  const Headers& RequestHeaders() const { return headers_; }
  // The first value of a request header, or "".
  std::string Header(std::string_view name) const;
  // The host part of the peer's address.
  const std::string& RemoteAddress() const { return remote_address_; }
  // First address of "X-Forwarded-For", else "X-Real-IP", else RemoteAddress().
  std::string RealIP() const;
  // The credentials of an "Authorization: Basic ..." header, if well-formed.
  std::optional<BasicCredentials> BasicAuth() const;

  // Path parameters in path order (names as declared in the route, values decoded); the
  // catch-all's rest of the path is under "*".
  const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }
  // The first parameter of that name, or "".
  std::string Param(std::string_view name) const;
  void SetParams(std::vector<std::pair<std::string, std::string>> params) { params_ = std::move(params); }

  // Query parameters in order, decoded.
  const std::vector<std::pair<std::string, std::string>>& QueryParams() const { return query_; }
  // The first value of that name, or "".
  std::string Query(std::string_view name) const;
  std::vector<std::string> QueryValues(std::string_view name) const;
  // True when the name occurs, with any value or none ("?pretty").
  bool HasQuery(std::string_view name) const;

  // Context store.
  const nlohmann::json* Get(std::string_view key) const override;
  void Set(const std::string& key, nlohmann::json value) { store_[key] = std::move(value); }

  // Answer helpers. JSON follows the rules in answer.h ("pretty" in the query string indents).
  web::ErrorPtr JSON(int status, const nlohmann::ordered_json& value);
  web::ErrorPtr JSON(int status, const nlohmann::json& value);
  // An array of n items, each made when it is written (EncodeJSONArray).
  web::ErrorPtr JSONArray(int status, std::size_t n, const std::function<nlohmann::ordered_json(std::size_t)>& item);
  web::ErrorPtr String(int status, std::string text);  // text/plain; charset=UTF-8
  web::ErrorPtr HTML(int status, std::string html);    // text/html; charset=UTF-8
  web::ErrorPtr Blob(int status, std::string content_type, std::string body);
  web::ErrorPtr NoContent(int status);
  // 401 with a WWW-Authenticate challenge (e.g. `Basic realm="tarvolo"`) and {"message": text}.
  web::ErrorPtr Unauthorized(std::string challenge, std::string message);

  // Answer headers set before (or after) the body; SetHeader replaces, AddHeader appends.
  void SetHeader(std::string_view name, std::string value);
  void AddHeader(std::string name, std::string value);

  bool Committed() const { return answer_.committed; }
  Response& Answer() { return answer_; }
  const Response& Answer() const { return answer_; }

 private:
  std::string method_, target_, path_;
  Headers headers_;
  std::string body_;
  std::string remote_address_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::map<std::string, nlohmann::json, std::less<>> store_;
  Response answer_;
};

}  // namespace tarvolo::routes
