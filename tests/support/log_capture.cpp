/*
 * Stores log lines in a vector behind one mutex, which the readers take as well, so a test can
 * look while other threads are logging. Readers return copies or numbers, never references into
 * the vector.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace tarvolo::testing {

void LogCapture::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string LogCapture::All() const {
  std::lock_guard lock(mu_);
  std::string all;
  for (const auto& l : lines_) all += l;
  return all;
}

std::size_t LogCapture::Size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

// Counts lines, not occurrences: a line with the needle twice adds one, and an empty needle
// matches every line.
std::size_t LogCapture::Count(std::string_view needle) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return l.find(needle) != std::string::npos;
  }));
}

}  // namespace tarvolo::testing
