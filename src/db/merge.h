// Writing the fields of one record over another of the same type.
#pragma once

#include "db/descriptor.h"

namespace tarvolo::db {

// Every scalar of `from` that is not 0, false or "" is written over `to`; nested records (held
// by value) merge field by field; integer lists, references and record lists are left alone.
// Both records have `to`'s descriptor.
void MergeNonEmpty(Record& to, const Record& from);

// Every field of `from` written over `to`, nested and referred records and record lists as deep
// copies (a record as it was before an operation changed it). Both have `to`'s descriptor.
void CopyFields(Record& to, const Record& from);

}  // namespace tarvolo::db
