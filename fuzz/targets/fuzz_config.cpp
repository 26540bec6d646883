// The five configuration formats: the first byte picks one, the rest is the file.
#include <cstdint>
#include <string>

#include "config/config_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFormats[] = {"json", "toml", "yaml", "properties", "hcl"};
  if (size == 0) return 0;
  const char* ext = kFormats[data[0] % 5];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tarvolo::config::internal::Values out;
  (void)tarvolo::config::internal::ParseText(ext, text, out);
  return 0;
}
