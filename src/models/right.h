// The level of a share of a list or namespace.
#pragma once

#include <cstdint>

#include "db/descriptor.h"

namespace tarvolo::models {

enum Right : int64_t {
  RightUnknown = -1,  // names no level; never stored
  RightRead = 0,
  RightWrite = 1,  // read and write
  RightAdmin = 2,
};

// The `right` column of the four share records, declared once: its validation admits one or two
// characters, so 100 is refused there and 5 by the share operations.
template <class T>
db::Field RightField() {
  return db::F("Right", &T::Right).Json("right").Sql("int(11)").Index().Valid("length(0|2)").Maximum(2).Default(0);
}

}  // namespace tarvolo::models
