// Descriptor-driven JSON of records.
//
// Out: every field with a JSON key, in declaration order, zero values included; a list never
// filled is null, a filled empty list []; a nested record is an object even when never filled;
// a record reference never filled is null; kOutEmpty fields are written as their zero value.
// In: the keys of a JSON object are matched to the JSON keys (exact first, then without regard
// to ASCII case); unknown keys are ignored; JSON null leaves a scalar unchanged and empties a
// list or reference; a value of the wrong JSON type or out of the 64-bit range is an error value,
// never an exception, and so are records nested more than 128 deep. A failure midway leaves
// what was set so far.
//
// Texts are put into the JSON as they are; dump answers with error_handler_t::replace so that
// invalid UTF-8 never throws (DumpJSON does).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "db/descriptor.h"
#include "base/error.h"

namespace tarvolo::db {

nlohmann::ordered_json ToJSON(const Record& rec);
web::ErrorPtr FromJSON(Record& rec, const nlohmann::json& in);
// Parses the text first; text that is not JSON is an error value.
web::ErrorPtr FromJSONText(Record& rec, std::string_view text);
// JSON text with invalid UTF-8 replaced; indent < 0 is compact.
std::string DumpJSON(const nlohmann::ordered_json& j, int indent = -1);

// Int64List column values: nullopt <-> "null", else "[1,2]". Text that is not such a list
// reads as nullopt.
std::string IntListToText(const IntList& l);
IntList IntListFromText(std::string_view text);

}  // namespace tarvolo::db
