// Fills a fresh record from a request through its descriptor, as an allow-list: only fields
// that declare a JSON key (from a JSON body, keys matched without regard to case), a path
// parameter (`param`) or a query parameter (`query`) are ever set.
//
// Body first: a JSON body ("Content-Type: application/json...") is decoded into the record; a
// JSON null inside a list is refused. Any other content type, or a missing one, fails. Without a
// body, GET and DELETE bind the declared query parameters (name as written, else without regard to
// case); other methods fail. Path parameters come last, so the path always wins over the body.
// The reason of a failure is for tests only: the handler answers every failure alike.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/descriptor.h"
#include "http/request.h"
#include "web/web.h"

namespace tarvolo::handler {

web::ErrorPtr ParamBinder(db::Record& rec, const routes::Request& req);

// ASCII letters compared without regard to case; other bytes as they are.
bool EqualNoCase(std::string_view a, std::string_view b);

// Decimal digits with an optional sign, within 64 bits; "" is 0. The error text quotes the input.
web::ErrorPtr ParseDecimal(std::string_view text, int64_t& out);

}  // namespace tarvolo::handler
