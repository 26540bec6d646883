// GET "/namespaces/:namespace/lists": the lists of one namespace the caller may read, or for -1
// the lists shared with the caller. A handler of its own (registered through
// handler::WithDatabase): its answers are plain {"message"} bodies without a code.
#pragma once

#include "db/engine.h"
#include "http/request.h"
#include "models/namespaces/namespace.h"
#include "web/web.h"

namespace tarvolo::routes::v1 {

// The namespace of the path with its owner, after the caller's read right on it; -1 is a copy of
// the pseudo namespace without any check. A path value that is no integer is a plain error.
web::Result<models::Namespace> getNamespace(Request& req, db::Executor& db);

web::ErrorPtr GetListsByNamespaceID(Request& req, db::Executor& db);

}  // namespace tarvolo::routes::v1
