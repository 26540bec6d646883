// Provisional store: defaults and environment only. The file search comes next.
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace tarvolo::config {
namespace {
std::map<std::string, std::string> defaults, runtime;

std::string Lower(std::string_view k) {
  std::string s(k);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

void InitConfig() {
  defaults = {
      {"service.interface", ":3456"}, {"service.pagecount", "50"}, {"database.type", "sqlite"},
      {"database.path", "./tarvolo.db"}, {"log.enabled", "true"}, {"log.errors", "stdout"},
      {"log.standard", "stdout"}, {"log.database", "off"}, {"log.http", "stdout"}, {"log.framework", "off"},
  };
}

std::string GetString(std::string_view key) {
  std::string k = Lower(key);
  if (auto it = runtime.find(k); it != runtime.end()) return it->second;
  std::string env = "TARVOLO_";
  for (char c : k) env += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str()); v && *v) return v;
  if (auto it = defaults.find(k); it != defaults.end()) return it->second;
  return "";
}
int64_t GetInt(std::string_view key) { return std::strtoll(GetString(key).c_str(), nullptr, 10); }
bool GetBool(std::string_view key) {
  std::string v = Lower(GetString(key));
  return v == "true" || v == "1";
}
void Set(std::string_view key, std::string value) { runtime[Lower(key)] = std::move(value); }

}  // namespace tarvolo::config
