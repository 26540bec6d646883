/*
 * Writes the framework's log lines and formats durations for people. Write filters by level, then
 * builds the whole line and hands it to the output in one call; Fatal goes through Write and then
 * ends the process. Raw passes its text on with neither a level test nor escaping.
 */
#include "http/framework_log.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tarvolo::routes {

namespace {

std::string_view LevelName(FrameworkLevel level) {
  switch (level) {
    case FrameworkLevel::Debug: return "DEBUG";
    case FrameworkLevel::Info: return "INFO";
    case FrameworkLevel::Warn: return "WARN";
    case FrameworkLevel::Error: return "ERROR";
    case FrameworkLevel::Panic: return "PANIC";
    case FrameworkLevel::Fatal: return "FATAL";
    case FrameworkLevel::Off: break;
  }
  return "-";
}

std::string_view LevelColour(FrameworkLevel level) {
  switch (level) {
    case FrameworkLevel::Debug: return "\x1b[34m";
    case FrameworkLevel::Info: return "\x1b[32m";
    case FrameworkLevel::Warn: return "\x1b[33m";
    case FrameworkLevel::Error: return "\x1b[31m";
    case FrameworkLevel::Panic: return "\x1b[4;33m";
    case FrameworkLevel::Fatal: return "\x1b[4;31m";
    case FrameworkLevel::Off: break;
  }
  return "";
}

std::string_view ShortFile(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Digits of a fraction without its trailing zeros; "" when it is zero.
std::string TrimmedFraction(uint64_t value, int digits) {
  // Padding with leading zeros keeps the place value: 5 with three digits is "005", and 500 is
  // trimmed to "5".
  std::string text = fmt::format("{:0{}}", value, digits);
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text;
}

}  // namespace

FrameworkLogger::FrameworkLogger(std::shared_ptr<log::Writer> output, FrameworkLevel level, bool colour)
    : output_(std::move(output)), level_(level), colour_(colour) {}

void FrameworkLogger::Write(FrameworkLevel level, std::string_view message, std::source_location where) {
  // The comparison relies on the enumerators being declared from least to most severe.
  if (level < level_ || level == FrameworkLevel::Off) return;
  std::string name(LevelName(level));
  if (colour_) name = fmt::format("{}{}\x1b[0m", LevelColour(level), name);
  output_->Write(fmt::format("{}: {} \t\u25B6 framework {}:{} {}\n", log::Rfc3339(std::chrono::system_clock::now()),
                             name, ShortFile(where.file_name()), where.line(), EscapeControl(message)));
}

void FrameworkLogger::Fatal(std::string_view message, std::source_location where) {
  Write(FrameworkLevel::Fatal, message, where);
  // _Exit runs no destructors or atexit handlers and need not flush, so the C streams are flushed
  // first. The process ends even when the level filter dropped the line.
  std::fflush(nullptr);
  std::_Exit(1);
}

void FrameworkLogger::Raw(std::string_view text) { output_->Write(text); }

std::string EscapeControl(std::string_view text) {
  // Doubled first, so that an escape written by the log's own escaping stays unambiguous.
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  return log::EscapeControl(doubled);
}

std::string HumanDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-ns) : static_cast<uint64_t>(ns);
  // `digits` must equal the number of zeros in `unit`. With unit 1,000,000 and 6 digits, 1,500,000
  // ns splits into 1 and 500000, giving "1.5ms".
  auto scaled = [&](uint64_t unit, int digits, std::string_view name) {
    std::string frac = TrimmedFraction(u % unit, digits);
    return fmt::format("{}{}{}{}{}", sign, u / unit, frac.empty() ? "" : ".", frac, name);
  };
  // Tested first, since zero would otherwise come out as "0ns".
  if (u == 0) return "0s";
  if (u < 1'000) return fmt::format("{}{}ns", sign, u);
  if (u < 1'000'000) return scaled(1'000, 3, "\u00B5s");
  if (u < 1'000'000'000) return scaled(1'000'000, 6, "ms");
  uint64_t secs = u / 1'000'000'000;
  std::string frac = TrimmedFraction(u % 1'000'000'000, 9);
  // The seconds within the minute, with their fraction, shared by the three forms below. 3725.5 s
  // gives "1h2m5.5s", and exactly one hour keeps its zero parts: "1h0m0s".
  std::string tail = fmt::format("{}{}{}s", secs % 60, frac.empty() ? "" : ".", frac);
  if (secs < 60) return sign + tail;
  if (secs < 3600) return fmt::format("{}{}m{}", sign, secs / 60, tail);
  return fmt::format("{}{}h{}m{}", sign, secs / 3600, secs / 60 % 60, tail);
}

}  // namespace tarvolo::routes
