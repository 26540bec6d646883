// The calendar feed (GET "/tasks/caldav", public): checks HTTP basic authentication itself and
// answers the caller's dated top-level tasks of the coming 356 days as an iCalendar text. Every
// refusal of the credentials is the same 401 with the "Basic" challenge. Compares a bcrypt
// password, so its route runs on the hashing pool.
#pragma once

#include "db/engine.h"
#include "http/request.h"
#include "web/web.h"

namespace tarvolo::routes::v1 {

web::ErrorPtr Caldav(Request& req, db::Executor& db);

}  // namespace tarvolo::routes::v1
