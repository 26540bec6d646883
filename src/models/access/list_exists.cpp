/*
 * Answers whether a list row is stored, whatever the caller's rights; a failed read stays an error
 * and is not reported as false.
 */
#include "models/access/access.h"

namespace tarvolo::models {

web::Result<bool> ListExists(db::Executor& db, int64_t list_id) {
  if (list_id < 1) return false;
  auto rows = db.QueryInts("SELECT 1 FROM `list` WHERE `id` = ? LIMIT 1", {list_id});
  if (!rows.ok()) return rows.err;
  return !rows.value.empty();
}

}  // namespace tarvolo::models
