// The program's levelled logger. Every message is formatted with fmt ("{}" placeholders) and
// leaves in one write, whole, from any thread. Before InitLogger() every level goes to standard
// error with a local date prefix; InitLogger() sets up the "standard" and "errors" channels.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace tarvolo::log {

enum class Level { Critical, Error, Warning, Notice, Info, Debug };

// A format text that remembers where it was written, for the module/function part of a line.
struct Format {
  std::string_view text;
  std::source_location where;
  template <class T>
    requires std::convertible_to<const T&, std::string_view>
  Format(const T& t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
};

void Emit(Level level, const std::source_location& where, std::string message);
[[noreturn]] void Exit1();

template <class... A>
std::string Render(std::string_view f, A&&... a) {
  if constexpr (sizeof...(A) == 0) {
    return std::string(f);
  } else {
    return fmt::vformat(f, fmt::make_format_args(a...));
  }
}

template <class... A> void Critical(Format f, A&&... a) { Emit(Level::Critical, f.where, Render(f.text, a...)); }
template <class... A> void Error(Format f, A&&... a) { Emit(Level::Error, f.where, Render(f.text, a...)); }
template <class... A> void Warning(Format f, A&&... a) { Emit(Level::Warning, f.where, Render(f.text, a...)); }
template <class... A> void Notice(Format f, A&&... a) { Emit(Level::Notice, f.where, Render(f.text, a...)); }
template <class... A> void Info(Format f, A&&... a) { Emit(Level::Info, f.where, Render(f.text, a...)); }
template <class... A> void Debug(Format f, A&&... a) { Emit(Level::Debug, f.where, Render(f.text, a...)); }
// Logs at CRITICAL and ends the process with exit status 1.
template <class... A> [[noreturn]] void Fatal(Format f, A&&... a) {
  Emit(Level::Critical, f.where, Render(f.text, a...));
  Exit1();
}

// Sets up the main and error channels from the log settings. Called once by `web`.
void InitLogger();

// A writable destination of a named channel ("standard", "errors", "database", "http",
// "framework"): a file under log.path, stdout or stderr, as "log.<name>" says. Writes are whole.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
};
std::shared_ptr<Writer> GetLogWriter(std::string_view channel);

}  // namespace tarvolo::log
