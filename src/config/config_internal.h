// The store's inner steps, for InitConfig and for tests that need a store filled from places
// of their own choosing. Not for other modules.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolo::config::internal {

// Where the configuration is looked for. InitConfig uses the executable's directory,
// "/etc/tarvolo/", $HOME and the working directory.
struct Places {
  std::string executable_dir;
  std::string system_dir = "/etc/tarvolo/";
  std::string home;  // empty: no per-user directory
  std::string working_dir;
};

struct LoadResult {
  std::vector<std::string> search_path;  // absolute, cleaned, without repeats
  std::string file;                      // the file read; empty when none was found
  std::string error;                     // why the file found could not be used; empty if fine
};

// Fills the store as InitConfig does (fresh secret, defaults, environment snapshot, file), and
// reports instead of logging or exiting. A file that fails leaves none of its values in force.
LoadResult Load(const Places& places);

// Flat lower-case dotted keys with their values as text.
using Values = std::map<std::string, std::string>;
// Parses a configuration text of a format named by its extension ("json", "toml", "yaml",
// "yml", "properties", "props", "prop", "hcl"); the error text, or nullopt on success.
std::optional<std::string> ParseText(std::string_view extension, const std::string& text, Values& out);

// The two formats read by parsers of our own (Java properties syntax; the HCL subset of nested
// blocks and `key = value` with texts, numbers and booleans). Same contract as ParseText.
std::optional<std::string> ParseProperties(const std::string& text, Values& out);
std::optional<std::string> ParseHcl(const std::string& text, Values& out);

// The search path entries in order; relative ones against `working_dir`.
std::vector<std::string> SearchPath(const Places& places, const std::string& rootpath);

}  // namespace tarvolo::config::internal
