// Reading users, and turning the caller of an operation back into its user record.
#pragma once

#include <cstdint>

#include "models/accounts/user.h"
#include "web/web.h"

namespace tarvolo::models {

// The first user whose columns equal every non-empty field of `pattern` (ID, Username,
// Password, Email, the two tokens, Created, Updated; IsActive never counts), its address emptied.
// No such row, or a pattern without any such field: ErrUserDoesNotExist(pattern.ID). A read that
// fails is that failure (a plain error: answered 500), never "does not exist".
web::Result<User> GetUser(const User& pattern);
// The same, keeping the stored address: only for reads that never reach a client.
web::Result<User> GetUserWithEmail(const User& pattern);
// An identifier below 1 is ErrUserDoesNotExist(0) without a read.
web::Result<User> GetUserByID(int64_t id);

// The caller as the user record, or an empty user and "user is not user element, is <type>".
web::Result<User> getUserWithError(web::Auth& a);
// The same for rights checks: the failure is logged at ERROR and the empty user (ID 0) returned.
User getUserForRights(web::Auth& a);

}  // namespace tarvolo::models
