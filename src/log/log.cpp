/*
 * Turns log messages into whole lines on file descriptors. Emit escapes the message and sends it
 * either to standard error in the initial form or, once InitLogger has run, to the main channel
 * and, for the severe levels, the error channel; the bytes leave through WriteWhole in both cases.
 * The channel pointers and initial_form are plain shared variables, so InitLogger must finish
 * before a second thread logs, while the line counter is atomic. The internal helpers cut source
 * locations down to the short module and function names of a main-channel line.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <climits>
#include <mutex>

#include "config/config.h"
#include "log/log_internal.h"

namespace tarvolo::log {
namespace {

// One lock per descriptor stripe: lines of different threads never interleave, even when a
// write to a pipe comes back short, and writers on different files do not wait for each other.
std::array<std::mutex, 16> write_locks;

void WriteWhole(int fd, std::string_view data) {
  // A line up to PIPE_BUF goes out in one write that the kernel keeps whole (pipes, O_APPEND
  // files), so it needs no lock of ours: under load every request's access line queued on it.
  if (data.size() <= PIPE_BUF) {
    ssize_t n;
    do {
      n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) == data.size()) return;  // write errors are ignored
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Descriptors 16 apart, such as 1 and 17, share a lock, which costs only waiting. It is held
  // until the last byte is out, so the long lines to one descriptor take turns.
  std::lock_guard lock(write_locks[static_cast<unsigned>(fd) % write_locks.size()]);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // write errors on a destination are ignored
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

class FdWriter : public Writer {
 public:
  FdWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdWriter() override {
    if (owned_) ::close(fd_);
  }
  void Write(std::string_view line) override { WriteWhole(fd_, line); }
  bool IsTerminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
  bool owned_;
};

// Set up by InitLogger on the main thread before other threads exist; read-only afterwards.
bool initial_form = true;
std::shared_ptr<Writer> main_channel, error_channel;
std::atomic<uint64_t> sequence{0};

// Indexed by the value of Level, as is kLevelColours, so both must follow the enum's order.
constexpr std::array<std::string_view, 6> kLevelNames = {"CRITICAL", "ERROR", "WARNING",
                                                         "NOTICE",   "INFO",  "DEBUG"};
constexpr std::array<std::string_view, 6> kLevelColours = {"\x1b[35m", "\x1b[31m", "\x1b[33m",
                                                           "\x1b[32m", "",         "\x1b[36m"};

std::string DatePrefix() { return LocalDateTime(std::chrono::system_clock::now()) + " "; }

// A moment in the local zone, with its fraction of a second in nanoseconds.
struct LocalTime {
  std::tm tm{};
  int64_t nanos = 0;
};

LocalTime Local(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  LocalTime out;
  out.nanos = ns % 1'000'000'000;
  // Division truncates towards zero, so a moment before 1970 can leave a negative remainder: -0.5
  // s gives 0 s and -500000000 ns, corrected to -1 s and 500000000 ns.
  if (out.nanos < 0) {
    out.nanos += 1'000'000'000;
    --secs;
  }
  localtime_r(&secs, &out.tm);
  return out;
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7f; }

[[noreturn]] void StartupFailure(std::string_view text) {
  WriteStartupLine(text);
  Exit1();
}

}  // namespace

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  auto [tm, frac] = Local(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.' + digits;
  }
  if (long off = tm.tm_gmtoff; off == 0) {
    out += 'Z';
  } else {
    // The sign is written apart and the parts are taken from the absolute value: an offset of
    // -12600 s gives 3 h and 1800 / 60 = 30 min, "-03:30".
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::abs(off) / 3600, std::abs(off) % 3600 / 60);
  }
  return out;
}

std::string LocalDateTime(std::chrono::system_clock::time_point t, bool micros) {
  auto [tm, frac] = Local(t);
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (micros) out += fmt::format(".{:06}", frac / 1000);
  return out;
}

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (NeedsEscape(c)) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\x{:02x}", c);
      }
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 controls in UTF-8 (U+0080..U+009F): some terminals act on them like ESC sequences.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (NeedsEscape(c)) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + '"';
}

void WriteStartupLine(std::string_view text) {
  WriteWhole(STDERR_FILENO, DatePrefix() + EscapeControl(text) + "\n");
}

void Emit(Level level, const std::source_location& where, std::string message) {
  bool clean = true;
  for (unsigned char c : message) {
    // 0xC2 may begin a C1 control, so it sends the message to EscapeControl too; a message without
    // such bytes is spared the copy.
    if (NeedsEscape(c) || c == 0xc2) {
      clean = false;
      break;
    }
  }
  if (!clean) message = EscapeControl(message);

  if (initial_form) {
    // Startup lines count too: after three of them the first channel line is numbered 004.
    sequence.fetch_add(1, std::memory_order_relaxed);
    WriteWhole(STDERR_FILENO, DatePrefix() + message + "\n");
    return;
  }
  const bool to_errors = error_channel && level <= Level::Warning;
  if (!main_channel && !to_errors) return;
  uint64_t seq = sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  if (main_channel) {
    auto l = static_cast<size_t>(level);
    // Only the message was escaped, before this point, so the colour codes added here stay intact.
    // The number is padded to three hex digits, 10 as 00a.
    main_channel->Write(fmt::format("{}{}: {}\t\u25b6 {}/{} {:03x}\x1b[0m {}\n", kLevelColours[l],
                                    Rfc3339(std::chrono::system_clock::now()),
                                    kLevelNames[l], internal::ShortModuleName(where.file_name()),
                                    internal::ShortFunctionName(where.function_name()), seq, message));
  }
  if (to_errors) error_channel->Write(message + "\n");
}

void Exit1() {
  // _Exit need not flush anything, so the buffers are emptied by hand.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No exit handlers: other threads may still be using what they would destroy.
  std::_Exit(1);
}

std::shared_ptr<Writer> GetLogWriter(std::string_view channel) {
  std::string name(channel);
  std::string where = config::GetString("log." + name);
  if (where == "file") {
    std::string path = config::GetString("log.path") + "/" + name + ".log";
    // O_APPEND puts each write at the current end, so several writers opened on one file do not
    // overwrite each other.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) StartupFailure("open " + path + ": " + std::strerror(errno));
    return std::make_shared<FdWriter>(fd, true);
  }
  if (where == "stderr") return std::make_shared<FdWriter>(STDERR_FILENO, false);
  // "off" ends here as well and means stdout, which is why InitLogger tests for it before calling.
  return std::make_shared<FdWriter>(STDOUT_FILENO, false);
}

void InitLogger() {
  static constexpr std::array<std::string_view, 5> kChannels = {"errors", "standard", "database", "http",
                                                                "framework"};
  main_channel.reset();
  error_channel.reset();
  initial_form = false;
  if (!config::GetBool("log.enabled")) {
    for (auto c : kChannels) config::Set("log." + std::string(c), "off");
    return;
  }
  const std::string standard = config::GetString("log.standard");
  const std::string errors = config::GetString("log.errors");
  if (standard == "file" || errors == "file") {
    std::string dir = config::GetString("log.path");
    // open() creates the file but not its folder, so this comes before GetLogWriter. mkdir makes
    // the last path component only; a path that already exists is accepted.
    if (::mkdir(dir.c_str(), 0744) != 0 && errno != EEXIST) {
      StartupFailure("Could not create log folder: mkdir " + dir + ": " + std::strerror(errno));
    }
  }
  if (standard != "off") main_channel = GetLogWriter("standard");
  if (errors != "off") error_channel = GetLogWriter("errors");
}

namespace internal {

// "src/log/log.cpp" loses its file name, then "src", and gives "log"; "log/log.cpp" gives "log"
// too, and a bare file name gives "".
std::string ShortModuleName(std::string_view file_name) {
  auto slash = file_name.rfind('/');
  if (slash == std::string_view::npos) return "";
  file_name = file_name.substr(0, slash);
  slash = file_name.rfind('/');
  return std::string(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
}

namespace {
// Index of the bracket that opens the one closing at `close`, scanning backwards; npos if none.
size_t MatchOpen(std::string_view s, size_t close, char open_ch, char close_ch) {
  int depth = 0;
  // The unsigned index is tested before it is lowered, so the loop visits `close` first and 0
  // last. In "f(g(x))" with close = 6 the depth goes 1, 2, 1, 0 and the result is 1.
  for (size_t i = close + 1; i-- > 0;) {
    if (s[i] == close_ch) ++depth;
    if (s[i] == open_ch && --depth == 0) return i;
  }
  return std::string_view::npos;
}
}  // namespace

// Cuts from the outside in. "int ns::Box<T>::Get(int) const [with T = int]" loses the bindings,
// then everything from the parameter list on, and the last scan stops at ':' to leave "Get". The
// bindings go first because they may hold brackets of their own.
std::string ShortFunctionName(std::string_view s) {
  if (auto with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);
  // A lambda is named after the function it sits in.
  if (auto lambda = s.find("::<lambda"); lambda != std::string_view::npos) s = s.substr(0, lambda);
  if (auto close = s.rfind(')'); close != std::string_view::npos) {
    if (auto open = MatchOpen(s, close, '(', ')'); open != std::string_view::npos) s = s.substr(0, open);
  }
  // Operators keep their whole name ("operator<", "operator()", "operator bool").
  for (size_t pos = s.find("operator"); pos != std::string_view::npos; pos = s.find("operator", pos + 1)) {
    if (pos == 0 || s[pos - 1] == ':' || s[pos - 1] == ' ') {
      std::string_view rest = s.substr(pos + 8);
      if (rest.empty() || !(std::isalnum(static_cast<unsigned char>(rest[0])) || rest[0] == '_')) {
        return std::string(s.substr(pos));
      }
    }
  }
  if (!s.empty() && s.back() == '>') {
    if (auto open = MatchOpen(s, s.size() - 1, '<', '>'); open != std::string_view::npos) s = s.substr(0, open);
  }
  // The last component at bracket depth 0, after the scope ("::") and the return type (" ").
  int depth = 0;
  // Read backwards, closing brackets raise the depth and opening ones lower it, so a space or ':'
  // inside brackets does not end the name.
  for (size_t i = s.size(); i-- > 0;) {
    char c = s[i];
    if (c == '>' || c == ')') ++depth;
    if (c == '<' || c == '(') --depth;
    if (depth == 0 && (c == ' ' || c == ':')) return std::string(s.substr(i + 1));
  }
  return std::string(s);
}

// Returns to the state before InitLogger; a file channel is closed when its last shared_ptr goes,
// and the next message is number 1.
void ResetLogger() {
  main_channel.reset();
  error_channel.reset();
  initial_form = true;
  sequence = 0;
}

}  // namespace internal

}  // namespace tarvolo::log
