// The SMTP sink of the tests (scripts/services/smtp): reading what it stored, and sinks of a
// test's own for tests that stop and restart the server.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvolo::testing {

struct SinkMessage {
  int conn = 0;  // connection id, per sink process
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  bool tls = false;
  std::string data;  // the message as received, CRLF line ends
};

// The source tree (TARVOLO_SOURCE_DIR, else the tree this helper was built from).
std::filesystem::path SourceDir();

// The shared sink of the run (TARVOLO_TEST_SMTP_PORT, TARVOLO_TEST_SMTP_DIR); port 0 when none.
int SmtpTestPort();
std::filesystem::path SmtpTestDir();

// Messages stored in `dir` with a recipient ending in `rcpt_suffix`, oldest first.
std::vector<SinkMessage> SinkMessages(const std::filesystem::path& dir, const std::string& rcpt_suffix);
// Polls until at least n such messages are there or the timeout passes; returns what is there.
std::vector<SinkMessage> WaitForSinkMessages(const std::filesystem::path& dir, const std::string& rcpt_suffix,
                                             std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Lines "open <id>" / "close <id>" of the sink's connections, in order.
std::vector<std::string> SinkConnectionEvents(const std::filesystem::path& dir);

// `scripts/services/smtp serve` as a child process on a free (or given) loopback port.
class PrivateSmtpSink {
 public:
  explicit PrivateSmtpSink(std::filesystem::path dir, std::vector<std::string> extra_args = {});
  ~PrivateSmtpSink();
  PrivateSmtpSink(const PrivateSmtpSink&) = delete;
  PrivateSmtpSink& operator=(const PrivateSmtpSink&) = delete;
  void Start();  // on the same port as before, once there was one
  void Stop();
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> extra_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace tarvolo::testing
