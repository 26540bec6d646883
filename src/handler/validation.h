// The request validation: every field's `valid` rules (routes/validator.h) over the record's
// descriptor, nested records included ("-" skips one). A failing record gives a
// models::ValidationHTTPError (code 2002, "Invalid Data", "invalid_fields": "<Field>: <message>"),
// which the generic handler answers with 400. Stateless.
#pragma once

#include "db/descriptor.h"
#include "web/web.h"

namespace tarvolo::handler {

web::ErrorPtr Validate(const db::Record& rec);

}  // namespace tarvolo::handler
