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

namespace tarvolo::config {

// Registers the defaults, switches on environment overrides and reads the configuration file.
// A configuration file that is found but cannot be read or parsed ends the process (exit 1).
void InitConfig();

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
