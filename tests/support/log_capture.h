// The one log destination of the tests: keeps every line written to it. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace tarvolo::testing {

class LogCapture : public log::Writer {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> Lines() const;
  // Every line, joined.
  std::string All() const;
  std::size_t Size() const;
  // The lines holding needle.
  std::size_t Count(std::string_view needle) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tarvolo::testing
