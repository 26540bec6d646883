/*
 * Runs the server binary as a child and keeps what a test needs to talk to it, stop it and clean
 * up after it. The constructor prepares a work directory, a port and a database, lays the caller's
 * environment over its defaults, spawns the child and polls until it answers HTTP. Wait is the one
 * place that reaps the child, and the status it stores tells the other methods that the pid must
 * no longer be signalled. Database statements go through the same Spawn helper, using the
 * command-line client.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_env.h"

extern char** environ;

namespace tarvolo::testing {

namespace fs = std::filesystem;

namespace {

// Starts a program with arguments (no shell) and extra environment; returns its pid or -1.
int Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& cwd, const std::string& out, const std::string& err) {
  // The inherited environment goes in first and the extra settings after it, so an extra setting
  // replaces an inherited one of the same name instead of appearing twice.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The pointers are taken only once env_text is complete. Growing the vector afterwards could
  // move the strings and leave envp dangling.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Standard input is empty, so a child that reads it sees the end at once instead of waiting on
  // the terminal of the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// An exit code is returned as it is; death by SIGKILL, signal 9, gives 128 + 9 = 137.
int ExitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The run's MariaDB, through its command-line client (password in the environment, not argv).
struct MySQL {
  std::string host, port, user, password;

  static MySQL FromEnv() {
    MySQL m;
    const utils::HostPort address = MySQLTestAddress();
    m.host = address.host;
    m.port = std::to_string(address.port);
    m.user = Env("TARVOLO_TEST_MYSQL_USER", "root");
    m.password = Env("TARVOLO_TEST_MYSQL_PASSWORD");
    return m;
  }

  bool Execute(const std::string& sql, const std::string& logdir) const {
    int pid = Spawn({"mariadb", "--no-defaults", "--protocol=TCP", "-h", host, "-P", port, "-u", user, "-e", sql},
                         {{"MYSQL_PWD", password}}, "", logdir + "/mysql.out", logdir + "/mysql.err");
    if (pid < 0) return false;
    int raw = 0;
    // A blocking wait: the statement has finished, or failed, before the caller goes on.
    waitpid(pid, &raw, 0);
    return ExitStatus(raw) == 0;
  }
};

std::string UniqueName(const std::string& prefix) {
  // The pid separates parallel test processes and the counter separates calls within one process.
  // The clock part makes a clash unlikely when a later process gets the same pid.
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

}  // namespace

ServerProcess::ServerProcess(ServerProcessOptions options) {
  dir_ = std::make_unique<TempDir>("tarvolo-server");
  workdir_ = dir_->path().string();
  fs::create_directories(fs::path(workdir_) / "logs");
  port_ = FreePort();

  std::map<std::string, std::string> env = {
      {"TARVOLO_SERVICE_INTERFACE", "127.0.0.1:" + std::to_string(port_)},
      {"TARVOLO_SERVICE_JWTSECRET", kServerJWTSecret},
      {"TARVOLO_LOG_PATH", workdir_ + "/logs"},
  };
  mysql_ = TestDatabaseType() == "mysql";
  if (mysql_) {
    MySQL m = MySQL::FromEnv();
    database_ = UniqueName(Env("TARVOLO_TEST_MYSQL_DATABASE", "tarvolo_test") + "_");
    // Leaving here keeps pid_ at -1 and ready_ false, so Ready() reports the failure and no child
    // is ever signalled.
    if (!m.Execute("CREATE DATABASE `" + database_ + "`", workdir_)) return;
    env.insert({{"TARVOLO_DATABASE_TYPE", "mysql"},
                {"TARVOLO_DATABASE_HOST", Env("TARVOLO_TEST_MYSQL_HOST", "127.0.0.1:3306")},
                {"TARVOLO_DATABASE_USER", m.user},
                {"TARVOLO_DATABASE_PASSWORD", m.password},
                {"TARVOLO_DATABASE_DATABASE", database_}});
  } else {
    database_ = workdir_ + "/tarvolo.db";
    env.insert({{"TARVOLO_DATABASE_TYPE", "sqlite"}, {"TARVOLO_DATABASE_PATH", database_}});
  }
  // Applied after the defaults so that the caller's values win; if a name occurs twice in the
  // options, the later entry counts.
  for (const auto& [k, v] : options.env) env[k] = v;

  std::vector<std::string> argv = {Env("TARVOLO_BIN", "tarvolo")};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = Spawn(argv, env, workdir_, workdir_ + "/stdout.txt", workdir_ + "/stderr.txt");
  if (pid_ < 0) return;
  // Without wait_ready, true means only that the child was spawned, not that it already listens.
  ready_ = options.wait_ready ? WaitReady(options.ready_timeout) : true;
}

ServerProcess::~ServerProcess() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be killed again.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // This comes after the kill, so the drop does not have to compete with a server still using the
  // database.
  if (mysql_ && !database_.empty() && !workdir_.empty()) {
    MySQL::FromEnv().Execute("DROP DATABASE IF EXISTS `" + database_ + "`", workdir_);
  }
}

bool ServerProcess::WaitReady(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // A child that dies during startup ends the wait at once instead of using up the whole
    // timeout.
    if (!Running()) return false;
    HttpClient probe(port_, "127.0.0.1", std::chrono::seconds(2));
    // Any HTTP status counts as ready, even an error such as 404; only status 0 keeps the loop
    // polling.
    if (probe.Request("GET", "/").status != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

HttpResponse ServerProcess::Request(const std::string& method, const std::string& target, const std::string& body,
                                    const HttpHeaders& headers) const {
  return HttpRequest(port_, method, target, body, headers);
}

void ServerProcess::Signal(int signo) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

std::optional<int> ServerProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ || pid_ <= 0) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = ExitStatus(raw);
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A zero timeout makes exactly one poll. That poll may reap the child and store its status, which
// is why this method is not const.
bool ServerProcess::Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

std::string ServerProcess::Stdout() const { return ReadFile(fs::path(workdir_) / "stdout.txt"); }
std::string ServerProcess::Stderr() const { return ReadFile(fs::path(workdir_) / "stderr.txt"); }

bool ServerProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The file is read again from the start on each round, so text written before the call is found
  // too.
  while (Stdout().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::unique_ptr<ServerProcess> ServerOn(const std::map<std::string, std::string>& database_env,
                                        ServerProcessOptions options) {
  std::vector<std::pair<std::string, std::string>> env(database_env.begin(), database_env.end());
  // The order matters: the constructor applies the entries in turn, so the options override the
  // database settings of the same name.
  env.insert(env.end(), options.env.begin(), options.env.end());
  options.env = std::move(env);
  return std::make_unique<ServerProcess>(std::move(options));
}

}  // namespace tarvolo::testing
