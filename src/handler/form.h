// The fields of a form body: "application/x-www-form-urlencoded" (percent-decoded, "+" as a
// blank) or "multipart/form-data" (by the boundary of the content type; file parts are left
// out). Names and values in body order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/web.h"

namespace tarvolo::handler {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Whether the content type names one of the two form kinds.
bool IsForm(std::string_view content_type);
// The fields of a form body of that content type; a malformed multipart body is an error.
web::Result<FormFields> ReadForm(std::string_view content_type, std::string_view body);

}  // namespace tarvolo::handler
