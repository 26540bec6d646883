// What every layer shares about errors and requests: the client-facing error, error values,
// results, and the request context as the layers below the HTTP framework see it. The record
// contracts that name the caller and the database are in models/operation.h; the caller
// provider is the handler's (web/handler/handler.h). No logic, no state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvolo::web {

// How an error presents itself to a client. HTTPCode is the answer's status and never JSON.
struct HTTPError {
  int HTTPCode = 0;
  int Code = 0;
  std::string Message;

  nlohmann::ordered_json ToJSON() const { return {{"code", Code}, {"message", Message}}; }
};

// Base of every error value. Message() is the text for logs.
class Error {
 public:
  virtual ~Error() = default;
  virtual std::string Message() const = 0;
};

// An error that can describe itself to a client; every typed domain error is one.
class HTTPErrorProcessor {
 public:
  virtual ~HTTPErrorProcessor() = default;
  virtual web::HTTPError HTTPError() const = 0;
};

// An error value: null means success.
using ErrorPtr = std::shared_ptr<const Error>;

// A plain error with a text (database failures and the like): answered 500 by the handler.
ErrorPtr MakeError(std::string text);

// The HTTPErrorProcessor behind an error value, or null when it has none.
inline const HTTPErrorProcessor* AsHTTPErrorProcessor(const ErrorPtr& e) {
  return dynamic_cast<const HTTPErrorProcessor*>(e.get());
}

// A value and an error value; `value` is meaningful only when `err` is null.
template <class T>
struct Result {
  T value{};
  ErrorPtr err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: success converts implicitly
  Result(ErrorPtr e) : err(std::move(e)) {}  // NOLINT: failure converts implicitly
  bool ok() const { return err == nullptr; }
};

// The request context as the contracts see it: values stored by the middleware by key
// (the verified token's claims under "user").
class Context {
 public:
  virtual ~Context() = default;
  // The value stored under key, or null.
  virtual const nlohmann::json* Get(std::string_view key) const = 0;
};

}  // namespace tarvolo::web
