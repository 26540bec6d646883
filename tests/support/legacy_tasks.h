// The task table as older releases made it on MySQL, with 32-bit integer columns that refuse
// dates after 2038, and the widening migration marked as not yet applied. SQLite integers were
// always 64-bit: there only the migration row goes. Header-only; programs that include it link
// tarvolo_db.
#pragma once

#include <string>

#include "db/engine.h"

namespace tarvolo::testing {

inline constexpr const char* kWidenTaskIntegers = "20261229020000";

// Empty on success, else the database's message.
inline std::string MakeTaskIntegersNarrow(db::Engine& e) {
  if (e.Type() == db::DBType::MySQL) {
    auto r = e.Exec(
        "ALTER TABLE `tasks` MODIFY `id` INT(11) NOT NULL AUTO_INCREMENT, MODIFY `due_date_unix` INT(11) NULL, "
        "MODIFY `start_date_unix` INT(11) NULL, MODIFY `end_date_unix` INT(11) NULL, "
        "MODIFY `repeat_after` INT(11) NULL, MODIFY `priority` INT(11) NULL, "
        "MODIFY `parent_task_id` INT(11) NULL, MODIFY `list_id` INT(11) NOT NULL, "
        "MODIFY `created_by_id` INT(11) NOT NULL",
        {}, {"tasks"});
    if (!r.ok()) return r.err->Message();
  }
  auto r = e.Exec("DELETE FROM `migration` WHERE `id` = ?", {kWidenTaskIntegers});
  return r.ok() ? "" : r.err->Message();
}

}  // namespace tarvolo::testing
