// Reading users.
#pragma once

#include <cstdint>

#include "db/engine.h"
#include "models/user.h"
#include "web/web.h"

namespace tarvolo::models {

// The first user whose columns equal every non-empty field of `pattern` (ID, Username,
// Password, Email, the two tokens, Created, Updated; IsActive never counts), its address emptied.
// No such row, or a pattern without any such field: ErrUserDoesNotExist(pattern.ID). A read that
// fails is that failure (a plain error: answered 500), never "does not exist".
web::Result<User> GetUser(db::Executor& db, const User& pattern);
// The same, keeping the stored address: only for reads that never reach a client.
web::Result<User> GetUserWithEmail(db::Executor& db, const User& pattern);
// An identifier below 1 is ErrUserDoesNotExist(0) without a read.
web::Result<User> GetUserByID(db::Executor& db, int64_t id);

}  // namespace tarvolo::models
