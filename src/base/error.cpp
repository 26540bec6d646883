/*
 * Wraps a plain text as an error value. Callers hold it through the base type, since the concrete
 * class has internal linkage.
 */
#include "base/error.h"

namespace tarvolo {
namespace {
class TextError : public Error {
 public:
  explicit TextError(std::string t) : text_(std::move(t)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

ErrorPtr MakeError(std::string text) { return std::make_shared<TextError>(std::move(text)); }

}  // namespace tarvolo
