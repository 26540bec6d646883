// One member row per team and user: stored duplicates go, then the pair becomes unique.
#include <string>
#include <vector>

#include "migration/migration.h"
#include "models/tables/tables.h"

namespace tarvolo::migration {
namespace {

constexpr const char* kSamePair = "b.`team_id` = s.`team_id` AND b.`user_id` = s.`user_id`";
constexpr const char* kOlder = "(b.`created` < s.`created` OR (b.`created` = s.`created` AND b.`id` < s.`id`))";

// MySQL refuses a write whose subquery reads the table it writes: the ids come first.
web::Result<std::vector<int64_t>> Rows(db::Executor& ex, const std::string& where) {
  return ex.QueryInts("SELECT s.`id` FROM `team_members` s WHERE " + where);
}

std::string Exists(const std::string& also) {
  return std::string("EXISTS (SELECT 1 FROM `team_members` b WHERE ") + kSamePair + " AND " + also + ")";
}

}  // namespace

web::ErrorPtr oneRowPerTeamMember(db::Executor& ex) {
  // The oldest row of a pair stays, an admin when any row of the pair was one.
  auto err = ex.Transaction([](db::Executor& tx) -> web::ErrorPtr {
    auto promoted = Rows(tx, "COALESCE(s.`admin`, 0) = 0 AND " + Exists("b.`admin` <> 0") + " AND NOT " + Exists(kOlder));
    if (!promoted.ok()) return promoted.err;
    models::TeamMember admin;
    admin.Admin = true;
    auto err = eachIDChunk(promoted.value, [&](const std::vector<int64_t>& part) -> web::ErrorPtr {
      auto r = tx.Update(admin, db::Cond::In("id", part), &models::TeamMember::Admin);
      return r.ok() ? nullptr : r.err;
    });
    if (err) return err;
    auto extra = Rows(tx, Exists(kOlder));
    if (!extra.ok()) return extra.err;
    return deleteByIDs(tx, models::TeamMember::Desc(), extra.value);
  });
  if (err) return err;
  return ex.Sync(models::TeamMember::Desc());
}

}  // namespace tarvolo::migration
