/*
 * Runs a function or a program in a forked child and returns what it wrote and how it ended. Both
 * ways in share one helper, which points the child's stdout and stderr at files in a temporary
 * folder, waits for the child, then reads the files back. Because the output goes to files and not
 * pipes, a child that writes a lot cannot block on a full pipe while the parent waits.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace tarvolo::testing {
namespace fs = std::filesystem;

namespace {

// A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137.
int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Forks with stdout and stderr sent to files, runs `child` there, and collects what it wrote.
ChildResult Fork(const std::function<void()>& child) {
  TempDir capture;
  fs::path out = capture.path() / "out", err = capture.path() / "err";
  // Fork copies unflushed buffers, so text still pending here could be written again by the child,
  // into its capture file.
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    child();
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return {ReadFile(out), ReadFile(err), StatusOf(wstatus)};
}

}  // namespace

ChildResult RunInChild(const std::function<int()>& body) {
  return Fork([&] {
    int status = body();
    // _exit flushes neither C++ nor C streams, so without these two calls buffered output of the
    // body would be missing from the result.
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
  });
}

ChildResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                       const std::map<std::string, std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("TARVOLO_") && !v.starts_with("HOME=")) envs.emplace_back(v);
  }
  envs.push_back("HOME=" + cwd.string());
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  return Fork([&] {
    std::vector<char*> args, envp;
    // The pointers borrow from argv and envs, which stay alive and unchanged until execve has
    // copied them.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The directory changes before execve, so a relative argv[0] is looked up from cwd. Status 126
    // means that cwd could not be entered; if execve fails, the lambda returns and Fork exits with
    // 127.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    std::perror("execve");
  });
}

std::string TarvoloBinary() {
  const char* bin = std::getenv("TARVOLO_BIN");
  // Made absolute because RunProgram changes directory before it starts the program.
  return bin ? fs::absolute(bin).string() : "";
}

}  // namespace tarvolo::testing
