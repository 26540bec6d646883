// The contracts through which the HTTP layer drives the records of the domain model without
// knowing their concrete types: the client-facing error, the caller, the caller
// provider, the five record operations and the six rights checks. No logic, no state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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

// The caller of a request; the user record is the one implementation.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual void AuthDummy() = 0;
};

// The request context as the contracts see it: values stored by the middleware by key
// (the verified token's claims under "user").
class Context {
 public:
  virtual ~Context() = default;
  // The value stored under key, or null.
  virtual const nlohmann::json* Get(std::string_view key) const = 0;
};

// The provider of the caller of a request.
struct Auths {
  std::function<Result<std::shared_ptr<Auth>>(const Context&)> AuthObject;
};

// The record operations, in slot order.
class CRUDable {
 public:
  virtual ~CRUDable() = default;
  virtual ErrorPtr Create(Auth& a) = 0;
  virtual ErrorPtr Delete() = 0;
  // Returns the answer sent back to the client, as a rule a list.
  virtual Result<nlohmann::ordered_json> ReadAll(std::string_view search, Auth& a, int64_t page) = 0;
  virtual ErrorPtr ReadOne() = 0;
  virtual ErrorPtr Update() = 0;
};

// The rights checks, in slot order: yes, no, or an error.
class Rights {
 public:
  virtual ~Rights() = default;
  virtual Result<bool> CanCreate(Auth& a) = 0;
  virtual Result<bool> CanDelete(Auth& a) = 0;
  virtual Result<bool> CanRead(Auth& a) = 0;
  virtual Result<bool> CanUpdate(Auth& a) = 0;
  virtual Result<bool> CanWrite(Auth& a) = 0;
  virtual Result<bool> IsAdmin(Auth& a) = 0;
};

}  // namespace tarvolo::web
