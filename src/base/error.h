// Failures as values: every module below the HTTP layer returns an ErrorPtr (null = success) or a
// Result<T> instead of throwing. The domain's typed errors derive from Error; what a client sees
// of them is the web contracts' business (web/web.h).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace tarvolo {

// Base of every error value. Message() is the text for logs.
class Error {
 public:
  virtual ~Error() = default;
  virtual std::string Message() const = 0;
};

// An error value: null means success.
using ErrorPtr = std::shared_ptr<const Error>;

// A plain error with a text (database failures and the like): answered 500 by the handler.
ErrorPtr MakeError(std::string text);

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

// The older spelling, still used across the tree.
namespace web {
using tarvolo::Error;
using tarvolo::ErrorPtr;
using tarvolo::MakeError;
using tarvolo::Result;
}  // namespace web

}  // namespace tarvolo
