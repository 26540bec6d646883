// The interface description (OpenAPI 2.0) and the documentation page.
//
// The description is generated, never written by hand: its paths come from the route table
// (routes/route_table.h) and its definitions from the records' field descriptors, so it cannot
// drift from what is served. A record reaches the definitions when a route names it (as its
// request record or its answer) or when another defined record embeds it; records that no route
// names are listed once in definitions.cpp.
//
// Lifecycle: the server start calls SetVersion before the router is built; RegisterRoutes then
// stores the route table. The first ReadDoc after that renders the document once and keeps it
// (its inputs never change while serving); ReadDoc is safe from many threads. The page is fixed
// text built once, with the viewer script embedded in the binary at build time.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "db/descriptor.h"
#include "handler/route_table.h"

namespace tarvolo::swagger {

// The values that fill the description. Only Version is ever set; Host is left out of the
// document while empty (an empty "host" is not a valid OpenAPI 2.0 document).
struct swaggerInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::string Title;
  std::string Description;
};

// The one process-wide record; written once at start, before requests are served.
swaggerInfo& SwaggerInfo();
void SetVersion(std::string version);

// The description of the given routes with the given values (no caching).
nlohmann::ordered_json BuildDoc(const std::vector<routes::RouteEntry>& table, const swaggerInfo& info);

// The description of the registered routes as JSON text; rendered on the first call made after
// the routes were registered, then served from memory.
std::string ReadDoc();

// The documentation page: the viewer element pointing at "/api/v1/docs.json" and the script.
const std::string& Page();

// --- parts, exposed for the tests ------------------------------------------------------------

// "models.List", "v1.Token".
std::string DefinitionKey(const db::Descriptor& d);
// The object schema of one record, from its descriptor.
nlohmann::ordered_json Definition(const db::Descriptor& d);
// The viewer script (generated at build time).
std::string_view RedocScript();

}  // namespace tarvolo::swagger
