// The level of a share of a list or namespace.
#pragma once

#include <cstdint>

namespace tarvolo::models {

enum Right : int64_t {
  RightUnknown = -1,  // names no level; never stored
  RightRead = 0,
  RightWrite = 1,  // read and write
  RightAdmin = 2,
};

}  // namespace tarvolo::models
