/*
 * Supplies the default behaviour of the record operations and rights checks, and turns a listing
 * into JSON. A call lands on a default only when the record's type has not overridden that method;
 * it touches neither the record nor the context and returns an error naming the method. Listings
 * take a separate path: they are converted record by record, in the order given.
 */
#include "models/operation.h"

#include <string>

#include "db/json.h"

namespace tarvolo::models {

namespace {
// A route reached an operation its record does not offer: a wiring fault, loud in the error log.
web::ErrorPtr NotOffered(const char* what) { return web::MakeError(std::string("the record does not offer ") + what); }
}  // namespace

nlohmann::ordered_json RecordsToJSON(const Records& records) {
  // An absent listing must be told apart from an empty one: this gives null, while an empty vector
  // falls through to [].
  if (!records) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& rec : *records) out.push_back(db::ToJSON(*rec));
  return out;
}

web::ErrorPtr CRUDable::Create(OpContext&) { return NotOffered("Create"); }
web::ErrorPtr CRUDable::Delete(OpContext&) { return NotOffered("Delete"); }
web::Result<Records> CRUDable::ReadAll(OpContext&, std::string_view, int64_t) { return NotOffered("ReadAll"); }
web::ErrorPtr CRUDable::ReadOne(OpContext&) { return NotOffered("ReadOne"); }
web::ErrorPtr CRUDable::Update(OpContext&) { return NotOffered("Update"); }

// The error fills the error side of the result, so callers have to test ok() before they read the
// bool.
web::Result<bool> Rights::CanCreate(OpContext&) { return NotOffered("CanCreate"); }
web::Result<bool> Rights::CanDelete(OpContext&) { return NotOffered("CanDelete"); }
web::Result<bool> Rights::CanRead(OpContext&) { return NotOffered("CanRead"); }
web::Result<bool> Rights::CanUpdate(OpContext&) { return NotOffered("CanUpdate"); }
web::Result<bool> Rights::CanWrite(OpContext&) { return NotOffered("CanWrite"); }
web::Result<bool> Rights::IsAdmin(OpContext&) { return NotOffered("IsAdmin"); }

}  // namespace tarvolo::models
