// Our own writer of the Prometheus text exposition format (version 0.0.4).
#include "log/log.h"
#include "metrics/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace tarvolo::metrics {
namespace {

// value is called anew for each rendering, so the table holds ways to obtain readings, not
// readings.
struct Gauge {
  const char* name;
  const char* help;
  std::function<double()> value;
};

// A double holds integers exactly up to 2^53; larger counts are rounded.
double CounterValue(const char* key) {
  // A failed read is not logged here: the gauge just shows 0.
  return static_cast<double>(GetCount(key).value);
}

// Built once, on the first call. The order of the entries is their order in the output.
const std::vector<Gauge>& Gauges() {
  static const std::vector<Gauge> gauges = {
      {"tarvolo_active_users", "The currently active users on this node",
       [] {
         auto users = GetActiveUsers();
         if (!users.ok()) log::Error("{}", users.err->Message());
         return static_cast<double>(CountActive(users.value, std::chrono::system_clock::now()));
       }},
      {"tarvolo_list_count", "The number of lists on this instance", [] { return CounterValue(ListCountKey); }},
      {"tarvolo_user_count", "The total number of users on this instance", [] { return CounterValue(UserCountKey); }},
      {"tarvolo_namespcae_count", "The total number of namespaces on this instance",
       [] { return CounterValue(NamespaceCountKey); }},
      {"tarvolo_task_count", "The total number of tasks on this instance", [] { return CounterValue(TaskCountKey); }},
      {"tarvolo_team_count", "The total number of teams on this instance", [] { return CounterValue(TeamCountKey); }},
  };
  return gauges;
}

// The exposition format wants these spellings, where fmt would write nan and inf.
std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

// A raw newline would end the HELP line and leave the rest to be parsed as a line of its own.
// Backslashes are doubled so that a literal backslash followed by n stays distinct from an escaped
// newline.
std::string EscapeHelp(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void Write(std::string& out, std::string_view name, std::string_view help, std::string_view type, double v) {
  out += fmt::format("# HELP {} {}\n# TYPE {} {}\n{} {}\n", name, EscapeHelp(help), name, type, name, FormatValue(v));
}

// Times are in seconds, start_time counted from the Unix epoch; both sizes are in bytes.
struct ProcStat {
  double cpu_seconds = 0, start_time = 0, vsize = 0, rss = 0;
};

std::optional<ProcStat> ReadProcStat() {
  std::ifstream f("/proc/self/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  // The command name may hold blanks and parentheses; the fields start after the last ')'.
  auto paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream in(line.substr(paren + 1));
  std::vector<std::string> fields;  // fields[0] is field 3 of proc(5)
  for (std::string t; in >> t;) fields.push_back(t);
  // The highest field used below is 24, at index 21, so 22 entries are the least that keeps each
  // access in range.
  if (fields.size() < 22) return std::nullopt;
  // Takes the numbering of proc(5): field(14) reads fields[11].
  auto field = [&](int n) { return std::strtod(fields[n - 3].c_str(), nullptr); };
  double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  ProcStat s;
  // User and system time are counted in clock ticks: 250 + 50 ticks at 100 per second give 3
  // seconds.
  s.cpu_seconds = (field(14) + field(15)) / tick;
  s.vsize = field(23);
  // The kernel reports the resident size in pages, but the virtual size already in bytes.
  s.rss = field(24) * page;
  double boot = 0;
  std::ifstream st("/proc/stat");
  for (std::string l; std::getline(st, l);) {
    if (l.rfind("btime ", 0) == 0) boot = std::strtod(l.c_str() + 6, nullptr);
  }
  // Field 22 counts ticks since boot, hence the added boot time: a btime of 1000 and 500 ticks at
  // 100 per second give 1005.
  s.start_time = boot + field(22) / tick;
  return s;
}

double OpenFds() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  double n = 0;
  while (dirent* e = readdir(d)) {
    // Skips the entries "." and ".."; the descriptors themselves are named by number.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory stream's own descriptor
}

// When the stat line cannot be read, its four metrics are left out instead of being shown as 0.
void WriteProcessMetrics(std::string& out) {
  if (auto s = ReadProcStat()) {
    Write(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter",
          s->cpu_seconds);
    Write(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge", s->rss);
    Write(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.", "gauge",
          s->start_time);
    Write(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge", s->vsize);
  }
  rlimit rl{};
  // An unlimited soft limit has no meaningful number, so the metric is omitted then.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    Write(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge", static_cast<double>(rl.rlim_cur));
  }
  Write(out, "process_open_fds", "Number of open file descriptors.", "gauge", OpenFds());
}
}  // namespace

std::string RenderMetrics() {
  std::string out;
  // The gauges are evaluated one after another, so together they are no snapshot of a single
  // moment.
  for (const auto& g : Gauges()) Write(out, g.name, g.help, "gauge", g.value());
  WriteProcessMetrics(out);
  return out;
}

}  // namespace tarvolo::metrics
