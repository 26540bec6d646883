// Child processes for tests that need a pristine process: the configuration store and the logger
// are process-wide, and fatal paths end the process.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarvolo::testing {

struct ChildResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
};

// Runs `body` in a forked child; its return value is the exit status.
ChildResult RunInChild(const std::function<int()>& body);

// Runs a program in `cwd` with the environment of this process minus every TARVOLO_* variable,
// HOME set to `cwd`, plus `env`.
ChildResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::map<std::string, std::string>& env = {});

// The built executable (TARVOLO_BIN).
std::string TarvoloBinary();

}  // namespace tarvolo::testing
