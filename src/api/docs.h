// The interface description and the documentation page; both routes are public.
#pragma once

#include "http/request.h"
#include "web/web.h"

namespace tarvolo::routes::v1 {

// GET "/docs.json": the OpenAPI 2.0 description of the interface.
web::ErrorPtr DocsJSON(Request& req);
// GET "/docs": the page that renders the description.
web::ErrorPtr RedocUI(Request& req);

}  // namespace tarvolo::routes::v1
