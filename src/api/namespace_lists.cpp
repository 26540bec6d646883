/*
 * Answers the lists of one namespace in two steps: getNamespace turns the path value into a
 * namespace the caller may read, then GetListsByNamespaceID queries its lists for that same
 * caller. A missing namespace becomes 404 and a refused read 403. Other failures, a malformed
 * identifier included, become 500 with a fixed text, so the underlying message is not sent to the
 * client.
 */
#include "api/namespace_lists.h"

#include <string>

#include "db/json.h"
#include "handler/binder.h"
#include "http/answer.h"
#include "models/accounts/user_current.h"
#include "models/error.h"

namespace tarvolo::routes::v1 {

web::Result<models::Namespace> getNamespace(Request& req, db::Executor& db) {
  const std::string text = req.Param("namespace");
  int64_t id = 0;
  if (text.empty()) return web::MakeError("invalid namespace identifier: " + text);
  if (auto err = handler::ParseDecimal(text, id)) return err;
  if (id == models::kPseudoNamespaceID) return models::PseudoNamespace();
  auto caller = models::GetCurrentUser(req);
  if (!caller.ok()) return caller.err;
  models::OpContext ctx{db, caller.value};
  // Only the ID is set for the right check; the full record is loaded once reading has been
  // granted.
  models::Namespace ns;
  ns.ID = id;
  auto can_read = ns.CanRead(ctx);
  if (!can_read.ok()) return can_read.err;
  if (!can_read.value) return models::MakeErr<models::ErrUserDoesNotHaveAccessToNamespace>(id, caller.value.ID);
  return models::GetNamespaceByID(db, id);
}

web::ErrorPtr GetListsByNamespaceID(Request& req, db::Executor& db) {
  constexpr const char* kNotFound = "Namespace not found.";
  constexpr const char* kFailed = "An error occurred.";
  auto ns = getNamespace(req, db);
  if (!ns.ok()) {
    if (models::IsErrNamespaceDoesNotExist(ns.err)) return NewHTTPError(404, kNotFound);
    if (models::IsErrUserDoesNotHaveAccessToNamespace(ns.err)) {
      return NewHTTPError(403, "You don't have access to this namespace.");
    }
    return NewHTTPError(500, kFailed);
  }
  auto caller = models::GetCurrentUser(req);
  if (!caller.ok()) return NewHTTPError(500, kFailed);
  auto lists = models::GetListsByNamespaceID(db, ns.value.ID, caller.value);
  if (!lists.ok()) {
    return NewHTTPError(models::IsErrNamespaceDoesNotExist(lists.err) ? 404 : 500,
                        models::IsErrNamespaceDoesNotExist(lists.err) ? kNotFound : kFailed);
  }
  // No lists gives the body null; the empty array built below would be written as [] instead.
  if (lists.value.empty()) return req.JSON(200, nlohmann::ordered_json(nullptr));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const models::List& l : lists.value) out.push_back(db::ToJSON(l));
  return req.JSON(200, out);
}

}  // namespace tarvolo::routes::v1
