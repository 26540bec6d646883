// Pieces shared by the units of the description builder.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include <vector>

#include "db/descriptor.h"
#include "handler/route_table.h"

namespace tarvolo::swagger {

inline constexpr const char* kErrorKey = "web.HTTPError";
inline constexpr const char* kMessageKey = "models.Message";

// "#/definitions/models.List".
std::string Ref(const db::Descriptor& d);
// Adds the record's schema and those of the records it embeds, each once.
void AddDefinitions(const db::Descriptor& d, std::map<std::string, nlohmann::ordered_json>& out);
// The client error record and the fallback message record.
void AddFixedDefinitions(std::map<std::string, nlohmann::ordered_json>& out);
// One path per route (parameters in braces), one operation per verb; collects the definitions
// of the records the routes name.
nlohmann::ordered_json Paths(const std::vector<routes::RouteEntry>& table,
                             std::map<std::string, nlohmann::ordered_json>& defs);

}  // namespace tarvolo::swagger
