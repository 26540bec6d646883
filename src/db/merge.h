// Writing the non-empty fields of one record over another of the same type.
#pragma once

#include "db/descriptor.h"

namespace tarvolo::db {

// Every scalar of `from` that is not 0, false or "" is written over `to`; nested records (held
// by value) merge field by field; integer lists, references and record lists are left alone.
// Both records have `to`'s descriptor.
void MergeNonEmpty(Record& to, const Record& from);

}  // namespace tarvolo::db
