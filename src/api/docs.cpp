#include "api/docs.h"

#include "swagger/swagger.h"

namespace tarvolo::routes::v1 {

// Served as text, the way clients of this interface have always received it.
web::ErrorPtr DocsJSON(Request& req) { return req.Blob(200, "text/plain; charset=utf-8", swagger::ReadDoc()); }

web::ErrorPtr RedocUI(Request& req) { return req.HTML(200, swagger::Page()); }

}  // namespace tarvolo::routes::v1
