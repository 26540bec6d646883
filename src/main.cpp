#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "cmd/cmd.h"

int main(int argc, char** argv) {
  // glibc gives each thread that meets a busy arena one of its own, up to eight per core; with
  // dozens of request workers each kept the free memory of the listings it had built, which made
  // most of the peak memory. Half a core's worth of arenas keeps allocation uncontended enough.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
    mallopt(M_ARENA_MAX, static_cast<int>(std::max(4u, std::thread::hardware_concurrency() / 2)));
  }
  return tarvolo::cmd::Execute(argc, argv);
}
