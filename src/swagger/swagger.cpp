/*
 * Assembles the whole description document and hands it out as text. Paths fills the operations
 * and gathers schemas as it goes, BuildDoc wraps both with the process-wide values, and ReadDoc
 * renders the registered routes and keeps the result. The version must therefore be set before the
 * first ReadDoc that finds routes.
 */
#include "swagger/swagger.h"

#include <utility>

#include "swagger/internal.h"

namespace tarvolo::swagger {

using nlohmann::ordered_json;

swaggerInfo& SwaggerInfo() {
  static swaggerInfo info;
  return info;
}

void SetVersion(std::string version) { SwaggerInfo().Version = std::move(version); }

ordered_json BuildDoc(const std::vector<routes::RouteEntry>& table, const swaggerInfo& info) {
  std::map<std::string, ordered_json> defs;
  ordered_json paths = Paths(table, defs);
  // Must follow Paths: a fixed message record added earlier would make AddDefinitions skip the
  // collected one.
  AddFixedDefinitions(defs);

  ordered_json doc;
  doc["swagger"] = "2.0";
  doc["info"] = {{"title", "Tarvolo API"},
                 {"version", info.Version},
                 // Makes the viewer show the authentication section.
                 {"description", "<!-- ReDoc-Inject: <security-definitions> -->"}};
  if (!info.Host.empty()) doc["host"] = info.Host;
  doc["basePath"] = routes::kAPIPrefix;
  doc["paths"] = std::move(paths);
  ordered_json definitions = ordered_json::object();
  // The map iterates by key, so definitions come out sorted.
  for (auto& [key, schema] : defs) definitions[key] = std::move(schema);
  doc["definitions"] = std::move(definitions);
  doc["securityDefinitions"] = {{"JWTKeyAuth", {{"type", "apiKey"}, {"name", "Authorization"}, {"in", "header"}}},
                                {"BasicAuth", {{"type", "basic"}}}};
  return doc;
}

namespace {
std::string Render(const std::vector<routes::RouteEntry>& table) {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  return BuildDoc(table, SwaggerInfo()).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}
}  // namespace

std::string ReadDoc() {
  const auto& table = routes::RegisteredRoutes();
  // Before the routes are registered there is nothing worth keeping.
  if (table.empty()) return Render(table);
  static const std::string doc = Render(table);
  return doc;
}

}  // namespace tarvolo::swagger
