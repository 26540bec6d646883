// The HTTP framework's own levelled logger (channel "framework") and the text helpers that the
// framework's log lines share with the access log.
//
// Line: "<time>: <LEVEL> \t▶ framework <file>:<line> <message>\n". Levels rise DEBUG < INFO <
// WARN < ERROR < OFF < PANIC < FATAL; a message is written when its level is at or above the
// setting, so with OFF only PANIC and FATAL pass. Raw() bypasses the level (the listening line).
// Messages are escaped (EscapeControl) because they may carry request values. Thread-safe: each
// line leaves in one write.
#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "log/log.h"

namespace tarvolo::routes {

enum class FrameworkLevel { Debug = 1, Info, Warn, Error, Off, Panic, Fatal };

class FrameworkLogger {
 public:
  // colour: level names in ANSI colours (only sensible when the output is a terminal).
  FrameworkLogger(std::shared_ptr<log::Writer> output, FrameworkLevel level, bool colour);

  void SetLevel(FrameworkLevel level) { level_ = level; }
  FrameworkLevel Level() const { return level_; }
  bool Colour() const { return colour_; }

  void Write(FrameworkLevel level, std::string_view message,
             std::source_location where = std::source_location::current());
  void Error(std::string_view message, std::source_location where = std::source_location::current()) {
    Write(FrameworkLevel::Error, message, where);
  }
  void Info(std::string_view message, std::source_location where = std::source_location::current()) {
    Write(FrameworkLevel::Info, message, where);
  }
  // Writes at FATAL and ends the process with exit status 1 at once (threads may still run,
  // so no destructors).
  [[noreturn]] void Fatal(std::string_view message, std::source_location where = std::source_location::current());
  // Straight to the output, whatever the level.
  void Raw(std::string_view text);

 private:
  std::shared_ptr<log::Writer> output_;
  FrameworkLevel level_;
  bool colour_;
};

// log::EscapeControl with every backslash doubled as well, so that request values can neither
// forge log lines nor pass for an escape.
std::string EscapeControl(std::string_view text);


// A duration in the form "850ns", "1.5µs", "12.345678ms", "2.5s", "1m2.5s", "1h0m0s".
std::string HumanDuration(std::chrono::nanoseconds d);

}  // namespace tarvolo::routes
