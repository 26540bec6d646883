// The process-wide configuration store: dotted, case-insensitive keys with built-in defaults,
// one optional configuration file and TARVOLO_* environment overrides.
//
// Filled once by InitConfig() on the main thread before any other thread starts; read-only
// afterwards (apart from the log channel keys that InitLogger may switch off at start-up),
// so the getters need no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolo::config {

// What InitConfig found. The store logs nothing itself (the logger is configured from it), so
// the caller reports: no file, a file that failed (fatal: the program must not run on the
// defaults instead), or `fatal` when start-up cannot go on at all.
struct LoadReport {
  std::vector<std::string> search_path;  // directories searched, in order
  std::string file;                      // the file read; empty when none was found
  std::string error;                     // why the file found could not be used; empty if fine
  std::string fatal;                     // empty unless the store could not be filled
};

// Registers the defaults, switches on environment overrides and reads the configuration file.
LoadReport InitConfig();

// Lookups: run-time value, then a non-empty environment variable, then the file, then the
// default. A key without any value reads as "", 0 or false; text that does not convert reads
// as 0 or false.
std::string GetString(std::string_view key);
// Decimal integers; a decimal fraction is cut towards zero ("2.9" reads as 2).
int64_t GetInt(std::string_view key);
// "true", "t", "yes", "on" and non-zero numbers are true (any letter case); all else is false.
bool GetBool(std::string_view key);
// A whole number of seconds ("30"), or a number with the unit "ms", "s", "m" or "h" ("2m").
std::chrono::seconds GetSeconds(std::string_view key);

// A run-time value that outranks environment and file. Start-up only.
void Set(std::string_view key, std::string value);

}  // namespace tarvolo::config
