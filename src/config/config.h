// The process-wide configuration store: dotted, case-insensitive keys with built-in defaults,
// one optional configuration file and TARVOLO_* environment overrides.
//
// Filled once by InitConfig() on the main thread before any other thread starts; read-only
// afterwards (apart from the log channel keys that InitLogger may switch off at start-up),
// so the getters need no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvolo::config {

// Registers the defaults, switches on environment overrides and reads the configuration file.
void InitConfig();

// Lookups: run-time value, then a non-empty environment variable, then the file, then the
// default. A key without any value reads as "", 0 or false; text that does not convert reads
// as 0 or false.
std::string GetString(std::string_view key);
int64_t GetInt(std::string_view key);
bool GetBool(std::string_view key);

// A run-time value that outranks environment and file. Start-up only.
void Set(std::string_view key, std::string value);

}  // namespace tarvolo::config
