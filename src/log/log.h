// The program's levelled logger. Every message is formatted with fmt ("{}" placeholders) and
// leaves in one write, whole, from any thread. Before InitLogger() every level goes to standard
// error with a local date prefix; InitLogger() sets up the "standard" and "errors" channels.
//
// Control characters inside a message (text that came from outside included) are written
// escaped ("\n", "\x1b", ...), so no message can break or forge a line or drive a terminal.
// InitLogger() runs on the main thread before any other thread starts; logging itself is safe
// from every thread.
#pragma once

#include <fmt/format.h>

#include <chrono>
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
// Ends the process with exit status 1 (standard streams flushed, no destructors run).
[[noreturn]] void Exit1();

// Formats a message; a format that does not fit its arguments yields the format text itself
// with a note instead of throwing.
template <class... A>
std::string Render(std::string_view f, A&&... a) {
  if constexpr (sizeof...(A) == 0) {
    return std::string(f);
  } else {
    try {
      return fmt::vformat(f, fmt::make_format_args(a...));
    } catch (const fmt::format_error& e) {
      return std::string(f) + " (bad log format: " + e.what() + ")";
    }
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
// "framework"): a file under log.path, stdout or stderr, as "log.<name>" says. Writes are whole:
// one line given to Write never interleaves with another, whichever threads write.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
  // True when the destination is a terminal (for optional colour in other channels' lines).
  virtual bool IsTerminal() const { return false; }
};
// Resolves "log.<channel>" at each call; "file" opens the file anew (a file that cannot be opened
// ends the process with exit status 1). Values other than "file", "stderr", "stdout" mean stdout.
std::shared_ptr<Writer> GetLogWriter(std::string_view channel);

// The text in double quotes with quotes, backslashes and control characters escaped (the "%q"
// of message formats).
std::string Quote(std::string_view text);

// The text with every control character escaped; other bytes are kept as they are.
std::string EscapeControl(std::string_view text);

// Local time in RFC 3339 form with up to nine fractional digits (trailing zeros dropped) and
// the zone as "Z" or "+hh:mm": the time of a main-channel line.
std::string Rfc3339(std::chrono::system_clock::time_point t);
// Local time as "2024/01/31 12:00:00", with micros also ".000123": the time of a line in the
// initial form and of a statement log line.
std::string LocalDateTime(std::chrono::system_clock::time_point t, bool micros = false);

// A line in the initial form ("2024/01/31 12:00:00 text") on standard error; for failures of the
// log set-up itself and for messages written before InitLogger().
void WriteStartupLine(std::string_view text);

}  // namespace tarvolo::log
