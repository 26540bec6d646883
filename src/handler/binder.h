// Fills a fresh record from a request through its descriptor, as an allow-list: only fields
// that declare a JSON key (from a JSON body, keys matched without regard to case; from a form
// body, under their declared field name), a path parameter (`param`) or a query parameter
// (`query`) are ever set. The generic handler and the account endpoints all bind through here.
//
// Body first, by its content type (ASCII case ignored): "application/json" reads the first JSON
// value of the body and ignores what follows it; it must be an object (or null, which binds
// nothing), and a JSON null inside a list is refused. Where forms are taken (the account
// endpoints; the generic handler refuses them), "application/x-www-form-urlencoded" and
// "multipart/form-data" bind the form fields (web/handler/form.h) by the declared names of the
// fields that have a JSON key. Any other content type, or a missing one, fails. Without a body,
// GET, HEAD and DELETE bind the declared query parameters; other methods fail. Query and form
// names are looked up as written, else without regard to case. Path parameters come last, so the
// path always wins over the body. The reason of a failure is for tests only: the handlers answer
// every failure with a message of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/descriptor.h"
#include "http/request.h"
#include "web/web.h"

namespace tarvolo::handler {

enum class Forms { Refused, Taken };

// The body step alone (for handlers of their own). The value is false when the body was the
// JSON literal null: nothing was bound.
web::Result<bool> BindBody(db::Record& rec, const routes::Request& req, Forms forms = Forms::Taken);

// The body step (forms refused), then the path parameters. A JSON null body fails here.
web::ErrorPtr ParamBinder(db::Record& rec, const routes::Request& req);

// ASCII letters compared without regard to case; other bytes as they are.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsNoCase(std::string_view text, std::string_view prefix);

// Decimal digits with an optional sign, within 64 bits; "" is 0. The error text quotes the input.
web::ErrorPtr ParseDecimal(std::string_view text, int64_t& out);

}  // namespace tarvolo::handler
