// The built tarvolo binary (env TARVOLO_BIN) as a child process on a free loopback port, for
// end-to-end tests.
//
// Each start gets a private temporary working directory (removed at the end), a fresh SQLite
// file in it or, when the run uses MySQL (TARVOLO_TEST_DB=mysql), a database of its own on the
// run's MariaDB (TARVOLO_TEST_MYSQL_HOST/USER/PASSWORD/DATABASE; created here, dropped at the
// end), a fixed token secret (kServerJWTSecret), log files under the working directory, and the
// extra environment settings given. Standard output and error are captured into files that
// Stdout()/Stderr() read. The destructor kills a child still running.
#pragma once

#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"

namespace tarvolo::testing {

inline constexpr const char* kServerJWTSecret = "test-secret-of-the-suite";

struct ServerProcessOptions {
  // Extra environment, e.g. {"TARVOLO_SERVICE_ENABLEMETRICS", "true"}; these win over the defaults.
  std::vector<std::pair<std::string, std::string>> env;
  // Command-line arguments after the binary (empty: the default command, `web`).
  std::vector<std::string> args;
  // Wait until the server answers HTTP before the constructor returns.
  bool wait_ready = true;
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(60);
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerProcessOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // False when the child could not be started or did not answer in time (see Stderr()).
  bool Ready() const { return ready_; }
  uint16_t Port() const { return port_; }
  int Pid() const { return pid_; }
  const std::string& WorkDir() const { return workdir_; }
  // The SQLite file, or the MySQL database name.
  const std::string& Database() const { return database_; }

  // One request on a fresh connection.
  HttpResponse Request(const std::string& method, const std::string& target, const std::string& body = "",
                       const HttpHeaders& headers = {}) const;

  void Signal(int signo) const;
  // The exit status (a signal that killed it as 128 + its number), or nothing when the child
  // still runs after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds `text`.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  bool WaitReady(std::chrono::milliseconds timeout);

  std::unique_ptr<TempDir> dir_;
  std::string workdir_;
  std::string database_;
  bool mysql_ = false;
  uint16_t port_ = 0;
  int pid_ = -1;
  std::optional<int> status_;
  bool ready_ = false;
};

// A server on a test database (the settings of DataTestDB::ProgramEnv()), with `options` on top.
std::unique_ptr<ServerProcess> ServerOn(const std::map<std::string, std::string>& database_env,
                                        ServerProcessOptions options = {});

}  // namespace tarvolo::testing
