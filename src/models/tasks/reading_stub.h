// Stand-ins for the task reads until they land; removed on merging them.
#pragma once

#include <cstdint>

#include "db/engine.h"
#include "models/tasks/task.h"
#include "web/web.h"

namespace tarvolo::models {

web::Result<ListTask> getTaskByIDSimple(db::Executor& db, int64_t id);
web::Result<ListTask> GetListTaskByID(db::Executor& db, int64_t id);

}  // namespace tarvolo::models
