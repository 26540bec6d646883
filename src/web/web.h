// What the layers share about errors and requests: the client-facing error and the request
// context as the layers below the HTTP framework see it. Error values and results themselves are
// base/error.h. The record contracts that name the caller and the database are in
// models/operation.h; the caller provider is the handler's (handler/handler.h). No logic, no state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tarvolo::web {

// How an error presents itself to a client. HTTPCode is the answer's status and never JSON.
struct HTTPError {
  int HTTPCode = 0;
  int Code = 0;
  std::string Message;

  nlohmann::ordered_json ToJSON() const { return {{"code", Code}, {"message", Message}}; }
};

// An error that can describe itself to a client; every typed domain error is one.
class HTTPErrorProcessor {
 public:
  virtual ~HTTPErrorProcessor() = default;
  virtual web::HTTPError HTTPError() const = 0;
};

// The HTTPErrorProcessor behind an error value, or null when it has none.
inline const HTTPErrorProcessor* AsHTTPErrorProcessor(const ErrorPtr& e) {
  return dynamic_cast<const HTTPErrorProcessor*>(e.get());
}

// The request context as the contracts see it: values stored by the middleware by key
// (the verified token's claims under "user").
class Context {
 public:
  virtual ~Context() = default;
  // The value stored under key, or null.
  virtual const nlohmann::json* Get(std::string_view key) const = 0;
};

}  // namespace tarvolo::web
