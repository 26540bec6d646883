// Helpers shared by the namespace units; not for other modules.
#pragma once

#include "db/descriptor.h"

namespace tarvolo::models {

// Writes every non-empty scalar of `from` over `to` (0, false and "" keep `to`'s value), nested
// records field by field; lists and references are left alone.
void MergeNonEmpty(db::Record& to, const db::Record& from);

}  // namespace tarvolo::models
