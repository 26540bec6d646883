#include "cmd/commands.h"
#include "log/log.h"

namespace tarvolo::cmd {

int RunWeb() {
  log::InitLogger();
  return 0;
}

}  // namespace tarvolo::cmd
