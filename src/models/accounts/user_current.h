// The caller of a request, from the verified token's claims.
#pragma once

#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

// The user made from the claims under "user" in the context ("id" a number, truncated toward
// zero; "username" a text). No database read; the address and every other field stay empty.
// A missing or non-numeric "id", or a missing or non-text "username": ErrCouldNotGetUserID.
web::Result<User> GetCurrentUser(const web::Context& ctx);

// Marks the caller as seen now; the mark reaches the active-user list (metrics) with the next
// merge.
web::ErrorPtr UpdateActiveUsersFromContext(const web::Context& ctx);

}  // namespace tarvolo::models
