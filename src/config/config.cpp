/*
 * Gathers settings from built-in defaults, one configuration file, the environment and run-time
 * overrides, and answers typed lookups. InitConfig works out the places to search and calls Load,
 * which fills the one process-wide store. The typed getters go through GetString, which tries
 * run-time values, then the environment, then the file's value or the default. They convert the
 * text at each call, and text they cannot read gives zero or false. Nothing locks the store, so
 * loading must be over before other threads read it.
 */
#include "config/config.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "config/config_internal.h"

// The POSIX environment: an array of NAME=value strings that ends with a null pointer.
extern char** environ;

namespace tarvolo::config {
namespace {

namespace fs = std::filesystem;

// Filled by Load on the main thread before other threads start; read-only afterwards.
struct Store {
  std::unordered_map<std::string, std::string> resolved;  // every key with a default or file value
  std::unordered_map<std::string, std::string> env;       // non-empty TARVOLO_* variables by name
  // Values given to Set, by lower-case key; they win over every other source.
  std::unordered_map<std::string, std::string> runtime;
};
Store store;

std::string Lower(std::string_view k) {
  std::string s(k);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// "service.jwtsecret" becomes "TARVOLO_SERVICE_JWTSECRET".
std::string EnvName(std::string_view lower_key) {
  std::string env = "TARVOLO_";
  for (char c : lower_key) env += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return env;
}

// Set when start-up cannot go on; InitConfig hands it to its caller, which logs it.
std::string fatal_text;

// 32 bytes from the system's secure source as 64 upper-case hexadecimal digits.
std::string MakeSecret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char err[256];
    ERR_error_string_n(ERR_get_error(), err, sizeof err);
    fatal_text = std::string("Could not make the token secret: ") + err;
    // Load carries on with the empty secret; the caller learns of the failure from the report's
    // fatal text.
    return "";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string ExecutableDir() {
  std::error_code ec;
  // Linux links this path to the running program. On failure the path is empty, and so is the
  // directory returned.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) fatal_text = "Could not find the directory of the executable: " + ec.message();
  return exe.parent_path().string();
}

// The built-in defaults in the order they are registered. mailer.username is the one SMTP user
// setting: it has no default, and empty means no authentication.
std::vector<std::pair<std::string, std::string>> Defaults(const std::string& secret, const std::string& rootpath) {
  // All values are text, and the getters convert them. log.path is built from the rootpath passed
  // in, so a different service.rootpath in the file does not move it.
  return {
      {"service.jwtsecret", secret},       {"service.interface", ":3456"},
      {"service.frontendurl", ""},         {"service.rootpath", rootpath},
      {"service.pagecount", "50"},         {"service.enablemetrics", "false"},
      {"database.type", "sqlite"},         {"database.host", "localhost"},
      {"database.user", "tarvolo"},        {"database.password", ""},
      {"database.database", "tarvolo"},    {"database.path", "./tarvolo.db"},
      {"database.openconnections", "100"}, {"cache.enabled", "false"},
      {"cache.type", "memory"},            {"cache.maxelementsize", "1000"},
      {"mailer.enabled", "false"},         {"mailer.host", ""},
      {"mailer.port", "587"},              {"mailer.password", ""},
      {"mailer.skiptlsverify", "false"},   {"mailer.fromemail", "tarvolo@localhost"},
      {"mailer.queuelength", "100"},       {"mailer.queuetimeout", "30"},
      {"redis.enabled", "false"},          {"redis.host", "localhost:6379"},
      {"redis.password", ""},              {"redis.db", "0"},
      {"log.enabled", "true"},             {"log.errors", "stdout"},
      {"log.standard", "stdout"},          {"log.database", "off"},
      {"log.http", "stdout"},              {"log.framework", "off"},
      {"log.path", rootpath + "/logs"},
  };
}

std::optional<std::string> ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "open " + path + ": " + std::strerror(errno);
  std::ostringstream buf;
  // An empty file sets the fail bit on buf, not on in, so it reads as empty text and not as an
  // error.
  buf << in.rdbuf();
  if (in.bad()) return "read " + path + ": " + std::strerror(errno);
  text = buf.str();
  return std::nullopt;
}

bool ParseDouble(const std::string& s, double& out) {
  const char* b = s.c_str();
  char* end = nullptr;
  errno = 0;
  out = std::strtod(b, &end);
  // The whole text must be one finite number: "12abc", "inf" and an empty text are all refused.
  return end != b && *end == '\0' && errno == 0 && std::isfinite(out);
}

}  // namespace

namespace internal {

std::vector<std::string> SearchPath(const Places& places, const std::string& rootpath) {
  std::vector<std::string> entries = {rootpath, places.system_dir};
  if (!places.home.empty()) entries.push_back((fs::path(places.home) / ".config/tarvolo").string());
  entries.push_back(places.working_dir);
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // Joined to the working directory, an empty entry would name that directory and move it up in
    // the order.
    if (e.empty()) continue;
    fs::path p(e);
    if (p.is_relative()) p = fs::path(places.working_dir) / p;
    // One normal form lets the duplicate check compare plain text: "/srv/app/" and "/srv/./app"
    // become one entry, kept at its first position.
    std::string clean = p.lexically_normal().string();
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(clean);
  }
  return out;
}

LoadResult Load(const Places& places) {
  static constexpr std::array<std::string_view, 8> kExtensions = {"json",       "toml",  "yaml", "yml",
                                                                  "properties", "props", "prop", "hcl"};
  // Run-time values outlive a reload: the log switches stay off for the life of the process.
  auto runtime = std::move(store.runtime);
  store = Store{};
  store.runtime = std::move(runtime);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // A variable set to nothing is passed over, so it counts as unset and does not hide a value
    // from the file.
    if (eq == std::string_view::npos || eq + 1 == entry.size() || !entry.starts_with("TARVOLO_")) continue;
    store.env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  // The defaults must be in place before the search path is built, which already looks up
  // service.rootpath.
  for (auto& [k, v] : Defaults(MakeSecret(), places.executable_dir)) store.resolved[k] = std::move(v);

  LoadResult result;
  // The file is not read yet, so a root path written in it cannot affect where the file is
  // searched for.
  result.search_path = SearchPath(places, GetString("service.rootpath"));
  for (const auto& dir : result.search_path) {
    // The directory counts before the extension: config.yml in the first directory beats
    // config.json in the second.
    for (auto ext : kExtensions) {
      std::string candidate = dir + "/config." + std::string(ext);
      std::error_code ec;
      // With an error code these calls do not throw; a path that cannot be examined counts as
      // absent.
      if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec)) {
        result.file = candidate;
        break;
      }
    }
    if (!result.file.empty()) break;
  }
  if (result.file.empty()) return result;

  std::string text;
  Values values;
  auto err = ReadFile(result.file, text);
  // extension() includes the dot, so ".yml" is passed on as "yml".
  if (!err) err = ParseText(fs::path(result.file).extension().string().substr(1), text, values);
  if (err) {
    result.error = *err;
    return result;
  }
  // Reached only if reading and parsing succeeded, so a faulty file is never half applied. Keys
  // the file leaves out keep their defaults.
  for (auto& [k, v] : values) store.resolved[k] = std::move(v);
  return result;
}

}  // namespace internal

LoadReport InitConfig() {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  // Must come before ExecutableDir and Load, as both can set it.
  fatal_text.clear();
  internal::Places places{.executable_dir = ExecutableDir(),
                          .home = home ? home : "",
                          .working_dir = fs::current_path(ec).string()};
  auto result = internal::Load(places);
  return LoadReport{.search_path = std::move(result.search_path),
                    .file = std::move(result.file),
                    .error = std::move(result.error),
                    .fatal = fatal_text};
}

std::string GetString(std::string_view key) {
  std::string k = Lower(key);
  if (!store.runtime.empty()) {
    if (auto it = store.runtime.find(k); it != store.runtime.end()) return it->second;
  }
  if (auto it = store.env.find(EnvName(k)); it != store.env.end()) return it->second;
  if (auto it = store.resolved.find(k); it != store.resolved.end()) return it->second;
  // An unknown key reads the same as one set to an empty text.
  return "";
}

int64_t GetInt(std::string_view key) {
  std::string s = Trim(GetString(key));
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && p == s.data() + s.size()) return v;
  double d = 0;
  // Text that is no plain integer gets a second try as a floating-point number, cut towards zero:
  // "1e3" gives 1000 and "2.9" gives 2. The bound keeps the cast within int64.
  if (ParseDouble(s, d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  return 0;
}

bool GetBool(std::string_view key) {
  std::string s = Lower(Trim(GetString(key)));
  if (s == "true" || s == "t" || s == "yes" || s == "y" || s == "on") return true;
  double d = 0;
  // Any number but zero is true, so "1" and "0.5" are; "off", "no" and misspelt words are false.
  return ParseDouble(s, d) && d != 0;
}

std::chrono::seconds GetSeconds(std::string_view key) {
  std::string s = Lower(Trim(GetString(key)));
  static constexpr std::array<std::pair<std::string_view, double>, 4> kUnits = {
      {{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}}};
  double factor = 1;
  // "ms" has to come before "s": otherwise "500ms" would lose only its last letter, and "500m" is
  // no number. Text without a unit counts as seconds.
  for (auto [unit, f] : kUnits) {
    if (s.size() > unit.size() && s.ends_with(unit)) {
      s.resize(s.size() - unit.size());
      factor = f;
      break;
    }
  }
  double d = 0;
  if (!ParseDouble(s, d) || std::fabs(d * factor) > 9.2e18) return std::chrono::seconds(0);
  // Fractions of a second are cut off: "1.5m" gives 90, "1500ms" gives 1 and "500ms" gives 0.
  return std::chrono::seconds(static_cast<int64_t>(d * factor));
}

// Replaces an earlier run-time value for the key, in whatever case it is written, and shows from
// the next lookup on.
void Set(std::string_view key, std::string value) { store.runtime[Lower(key)] = std::move(value); }

}  // namespace tarvolo::config
