/*
 * Wraps a process-private POSIX semaphore whose two waiting calls try again after a signal, so a
 * unit counts as taken exactly when the system call has returned 0.
 */
#include "utils/semaphore.h"

#include <cerrno>

namespace tarvolo::utils {

Semaphore::Semaphore(std::size_t count) { ::sem_init(&sem_, 0, static_cast<unsigned>(count)); }

Semaphore::~Semaphore() { ::sem_destroy(&sem_); }

void Semaphore::Acquire() {
  while (::sem_wait(&sem_) != 0) {
    // EINTR: a signal arrived while waiting.
  }
}

bool Semaphore::TryAcquire() {
  while (::sem_trywait(&sem_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void Semaphore::Release(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) ::sem_post(&sem_);
}

}  // namespace tarvolo::utils
