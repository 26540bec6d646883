/*
 * Turns SIGINT and SIGTERM into bytes on a pipe, so that an ordinary thread can wait for them with
 * a blocking read.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "http/server.h"

namespace tarvolo::routes {

namespace {
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signo) {
  // The write may change errno under the code that was interrupted.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  (void)!::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}
}  // namespace

void CatchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  });
}

int WaitForStopSignal() {
  CatchStopSignals();
  unsigned char b = 0;
  while (true) {
    ssize_t n = ::read(g_signal_pipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // Reached when the pipe could not be created, for instance: reading descriptor -1 fails, and
    // the caller gets 0.
    return 0;
  }
}

}  // namespace tarvolo::routes
