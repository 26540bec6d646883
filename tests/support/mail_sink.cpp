/*
 * Reads the mail that an SMTP sink stored as JSON files in its folder, and runs private sinks as
 * child processes. The folder is the only link between the two sides: messages, the connection log
 * and the chosen port are all read from files there. Tests therefore poll for mail, and a private
 * sink counts as started once its port file appears.
 */
#include "support/mail_sink.h"

#include "support/child_process.h"
#include "support/test_env.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvolo::testing {
namespace fs = std::filesystem;
namespace {
// Collects six bits per character and emits a byte whenever eight are there. "TWE=" yields "Ma":
// three letters give 18 bits, two bytes go out and two bits are left unused. Padding and line
// breaks are skipped, and old bits in acc do no harm because each byte is masked.
std::string Unbase64(const std::string& in) {
  std::string out;
  int bits = 0;
  uint32_t acc = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

fs::path SourceDir() {
  std::string env = Env("TARVOLO_SOURCE_DIR");
  // Without the variable, three parent steps lead from tests/support/mail_sink.cpp to the root of
  // the tree.
  return env.empty() ? fs::path(__FILE__).parent_path().parent_path().parent_path() : fs::path(env);
}

int SmtpTestPort() { return std::atoi(Env("TARVOLO_TEST_SMTP_PORT", "0").c_str()); }
fs::path SmtpTestDir() { return Env("TARVOLO_TEST_SMTP_DIR"); }

std::vector<SinkMessage> SinkMessages(const fs::path& dir, const std::string& rcpt_suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error_code overloads a folder that does not exist yet gives an empty list instead of
  // an exception.
  for (fs::directory_iterator it(dir / "messages", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.empty() && name[0] != '.' && it->path().extension() == ".json") files.push_back(it->path());
  }
  // Directory iteration has no set order. Oldest first holds as long as the file names sort by
  // arrival.
  std::sort(files.begin(), files.end());
  std::vector<SinkMessage> out;
  for (const auto& f : files) {
    auto j = nlohmann::json::parse(ReadFile(f), nullptr, false);
    // A file that does not parse is passed over; since every call reads the folder afresh, a
    // polling caller tries it again on the next round.
    if (j.is_discarded()) continue;
    SinkMessage m;
    m.conn = j.value("conn", 0);
    m.mail_from = j.value("mail_from", "");
    m.rcpt_tos = j.value("rcpt_tos", std::vector<std::string>{});
    m.tls = j.value("tls", false);
    m.data = Unbase64(j.value("data_b64", ""));
    // One matching recipient is enough, and a message with several still appears once.
    if (std::any_of(m.rcpt_tos.begin(), m.rcpt_tos.end(), [&](const std::string& r) { return EndsWith(r, rcpt_suffix); })) {
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::vector<SinkMessage> WaitForSinkMessages(const fs::path& dir, const std::string& rcpt_suffix, std::size_t n,
                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto got = SinkMessages(dir, rcpt_suffix);
    // The folder is read before the clock is checked, so even a zero timeout looks once. After a
    // timeout the list may hold fewer than n messages, so callers must check its size.
    if (got.size() >= n || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> SinkConnectionEvents(const fs::path& dir) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir / "connections.log"));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

PrivateSmtpSink::PrivateSmtpSink(fs::path dir, std::vector<std::string> extra_args)
    : dir_(std::move(dir)), extra_(std::move(extra_args)) {
  Start();
}

PrivateSmtpSink::~PrivateSmtpSink() { Stop(); }

void PrivateSmtpSink::Start() {
  if (pid_ > 0) return;
  fs::create_directories(dir_);
  // The port file is the signal that the sink is ready. One left from an earlier run would end the
  // wait below too soon.
  fs::remove(dir_ / "port");
  std::string script = (SourceDir() / "scripts/services/smtp").string();
  // port_ is 0 on the first start and afterwards holds the port read back below, so a restart asks
  // for the same one.
  std::vector<std::string> args = {script, "serve", "--dir", dir_.string(), "--port", std::to_string(port_)};
  args.insert(args.end(), extra_.begin(), extra_.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(dir_ / "port")) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("private smtp sink did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  port_ = std::atoi(ReadFile(dir_ / "port").c_str());
}

void PrivateSmtpSink::Stop() {
  // The guard also matters for kill, where a pid of 0 or -1 would address a whole group of
  // processes instead of one child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tarvolo::testing
