// Provisional logger: the initial form on standard error. Channels come next.
#include "log/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace tarvolo::log {

void Emit(Level, const std::source_location&, std::string message) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = buf + message + "\n";
  (void)!::write(2, line.data(), line.size());
}

void Exit1() { std::exit(1); }

void InitLogger() {}

namespace {
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view line) override { (void)!::write(fd_, line.data(), line.size()); }

 private:
  int fd_;
};
}  // namespace

std::shared_ptr<Writer> GetLogWriter(std::string_view) { return std::make_shared<FdWriter>(1); }

}  // namespace tarvolo::log
