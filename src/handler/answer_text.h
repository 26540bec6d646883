// Compact JSON answers of records written straight from their field descriptors: the same text
// as routes::EncodeJSON(db::ToJSON(rec)) (trailing line feed, HTML-safe escapes, invalid UTF-8
// replaced), without building a JSON tree first and without a second pass over the text.
#pragma once

#include <string>

#include "db/descriptor.h"
#include "models/operation.h"

namespace tarvolo::handler {

std::string RecordJSONText(const db::Record& rec);
// A listing as routes::EncodeJSON(models::RecordsToJSON(records)); each record is released as
// soon as it is written, so the rows and the text of a long listing are not both held whole.
std::string RecordsJSONText(models::Records& records);

}  // namespace tarvolo::handler
