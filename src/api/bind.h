// The body binding of the endpoints with handlers of their own: a JSON body (keys matched to the
// JSON keys without regard to case) or a form body, urlencoded or multipart (fields matched to
// the declared field names without regard to case; file parts are ignored). Any other content
// type, XML included, an empty body and a malformed one fail; each handler answers every failure
// with its own message.
#pragma once

#include "db/descriptor.h"
#include "http/request.h"
#include "web/web.h"

namespace tarvolo::routes::v1 {

// The value is false when the body was the JSON literal null: nothing was bound.
web::Result<bool> BindBody(db::Record& rec, const Request& req);

// The record's declared rules: null when it passes, else the 400 answer with the validation body
// (code 2002, "Invalid Data", "invalid_fields").
web::ErrorPtr ValidationAnswer(const db::Record& rec);

}  // namespace tarvolo::routes::v1
