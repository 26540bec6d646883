#include "cmd/cmd.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "version.h"

namespace tarvolo::cmd {

int Execute(int argc, char** argv) {
  config::InitConfig();
  if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
    std::printf("Tarvolo api version %s\n", kVersion);
    return 0;
  }
  return 0;
}

}  // namespace tarvolo::cmd
