// The one temporary folder of the tests, and reading a file whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvolo::testing {

// A fresh directory "<prefix>-XXXXXX" in the system's temporary folder, removed with everything
// in it at the end of the scope.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tarvolo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to the file `name` below the directory (parents created) and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The bytes of a file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

}  // namespace tarvolo::testing
