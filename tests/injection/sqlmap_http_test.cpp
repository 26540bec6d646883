// Debian's sqlmap against every route that takes a path, query or body value, with the owner's
// token, at level 3 and risk 2. Any injection point it reports fails the test. The quick run
// (boolean, error and union techniques, 30 s a route) keeps CI short; TARVOLO_SQLMAP_FULL=1 runs
// every technique, time-based ones included, and must finish every route.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "injection/seeded_server.h"
#include "support/temp_dir.h"

namespace tarvolo::testing {
namespace {

struct Job {
  std::string key;  // "PUT /lists/:list"
  std::string method;
  std::string url;
  std::string body;  // JSON, "" for none
};

bool Full() {
  const char* v = std::getenv("TARVOLO_SQLMAP_FULL");
  return v != nullptr && std::string(v) == "1";
}

// Single quotes for the shell.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A plausible value of every field the record takes, so the request gets past binding.
std::string BodyOf(const db::Descriptor& d, const SeededServer& s) {
  nlohmann::json body = nlohmann::json::object();
  for (const db::Field& f : d.fields) {
    if (f.json.empty() || f.Has(db::kPK) || f.Has(db::kCreated) || f.Has(db::kUpdated)) continue;
    switch (f.kind) {
      case db::Kind::Text: body[f.json] = "seeded"; break;
      case db::Kind::Bool: body[f.json] = false; break;
      case db::Kind::Int64: body[f.json] = f.json.find("id") != std::string::npos ? std::stoll(s.Id("user")) : 0; break;
      case db::Kind::Int64List: body[f.json] = {std::stoll(s.Id("listtask"))}; break;
      default: break;
    }
  }
  return body.empty() ? "" : body.dump();
}

class SqlmapOverHTTP : public SeededServer {};

TEST_F(SqlmapOverHTTP, NoRouteHasAnInjectableParameter) {
  if (std::system("command -v sqlmap >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlmap is not installed";
  std::vector<Job> jobs;
  for (const routes::RouteEntry& r : routes::BuildRouteTable(false)) {
    std::string query;
    const std::string path = Path(r.path, "", "*");  // sqlmap's mark of an injection point
    bool has_value = path.find('*') != std::string::npos;
    for (const routes::QueryParam& q : r.query) {
      query += (query.empty() ? "?" : "&") + q.name + "=" + (q.type == "integer" ? "1" : "seeded");
      has_value = true;
    }
    std::string body;
    if (r.method != "GET" && r.method != "DELETE" && r.record != nullptr) body = BodyOf(*r.record, *this);
    if (!body.empty()) has_value = true;
    if (!has_value) continue;
    jobs.push_back({r.method + " " + r.path, r.method,
                    "http://127.0.0.1:" + std::to_string(server_->Port()) + routes::kAPIPrefix + path + query, body});
  }
  ASSERT_GT(jobs.size(), 20u);

  TempDir out;
  const bool full = Full();
  const int limit = full ? 900 : 30;  // seconds per route
  const std::string options = std::string("--batch --flush-session --disable-coloring --level 3 --risk 2 ") +
                              (full ? "--technique=BEUSTQ --threads 2" : "--technique=BEU --threads 2") +
                              " --timeout 10 --retries 1 --time-sec 2 -v 1";
  std::mutex mu;
  std::vector<std::string> found, unfinished;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      const Job& j = jobs[i];
      const std::filesystem::path dir = out.path() / std::to_string(i);
      std::string cmd = "timeout -k 5 " + std::to_string(limit) + " sqlmap -u " + Quote(j.url) + " --method " +
                        j.method + " -H " + Quote("Authorization: Bearer " + token_) + " --output-dir " +
                        Quote(dir.string()) + " " + options;
      if (!j.body.empty()) cmd += " --data " + Quote(j.body);
      cmd += " > " + Quote(dir.string() + ".out") + " 2>&1";
      std::filesystem::create_directories(dir);
      const int rc = std::system(cmd.c_str());
      const std::string text = ReadFile(dir.string() + ".out");
      // A found point is both printed and logged into <dir>/127.0.0.1/log.
      std::string log;
      if (std::filesystem::exists(dir / "127.0.0.1" / "log")) log = ReadFile(dir / "127.0.0.1" / "log");
      std::lock_guard<std::mutex> lock(mu);
      if (text.find("identified the following injection point") != std::string::npos ||
          text.find("is vulnerable") != std::string::npos || log.find("Parameter:") != std::string::npos) {
        found.push_back(j.key + "\n" + log + text.substr(text.size() > 4000 ? text.size() - 4000 : 0));
      } else if (!WIFEXITED(rc) || WEXITSTATUS(rc) == 124 || WEXITSTATUS(rc) == 137 ||
                 (text.find("do not appear to be injectable") == std::string::npos &&
                  text.find("does not seem to be injectable") == std::string::npos)) {
        unfinished.push_back(j.key + " (exit " + std::to_string(rc) + ")\n" +
                             text.substr(text.size() > 1500 ? text.size() - 1500 : 0));
      }
    }
  };
  const unsigned workers = full ? 6 : 16;
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  for (const std::string& f : found) ADD_FAILURE() << "sqlmap found an injection point: " << f;
  // The quick run cuts long routes short; the full one must get through all of them.
  for (const std::string& u : unfinished) {
    if (full) ADD_FAILURE() << "sqlmap did not finish its tests of " << u;
    else std::printf("sqlmap stopped at the time limit of %s\n", u.substr(0, u.find('\n')).c_str());
  }
  EXPECT_TRUE(server_->Running()) << server_->Stderr();
}

}  // namespace
}  // namespace tarvolo::testing
