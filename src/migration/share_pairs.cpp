// One share per pair of subject and object: stored duplicates go, then the unique indexes come.
#include <algorithm>
#include <string>
#include <vector>

#include "migration/migration.h"
#include "models/tables/tables.h"

namespace tarvolo::migration {
namespace {

const std::vector<const db::Descriptor*>& ShareTables() {
  static const std::vector<const db::Descriptor*> all{&models::ListUser::Desc(), &models::NamespaceUser::Desc(),
                                                       &models::TeamList::Desc(), &models::TeamNamespace::Desc()};
  return all;
}

// A level outside 0-2 grants nothing, so it ranks below read.
std::string Rank(const std::string& alias) {
  return "(CASE WHEN " + alias + ".`right` BETWEEN 0 AND 2 THEN " + alias + ".`right` ELSE -1 END)";
}

// The rows that another row of the same pair beats: a higher level, else older, else lower id.
web::Result<std::vector<int64_t>> Beaten(db::Executor& ex, const db::Descriptor& d) {
  const auto& pair = d.unique_together.front();
  const std::string t = db::QuoteName(d.table);
  std::string same;
  for (const std::string& c : pair) {
    same += " AND b." + db::QuoteName(c) + " = s." + db::QuoteName(c);
  }
  const std::string sql = "SELECT s.`id` FROM " + t + " s WHERE EXISTS (SELECT 1 FROM " + t + " b WHERE b.`id` <> s.`id`" +
                          same + " AND (" + Rank("b") + " > " + Rank("s") + " OR (" + Rank("b") + " = " + Rank("s") +
                          " AND (b.`created` < s.`created` OR (b.`created` = s.`created` AND b.`id` < s.`id`)))))";
  return ex.QueryInts(sql);
}

}  // namespace

web::ErrorPtr removeDuplicateShares(db::Executor& ex) {
  for (const db::Descriptor* d : ShareTables()) {
    auto beaten = Beaten(ex, *d);
    if (!beaten.ok()) return beaten.err;
    if (auto err = deleteByIDs(ex, *d, beaten.value)) return err;
    if (auto err = ex.Sync(*d)) return err;
  }
  return nullptr;
}

web::ErrorPtr dropShareUniqueIndexes(db::Executor& ex) {
  for (const db::Descriptor* d : ShareTables()) {
    if (auto err = dropUniqueIndexes(ex, *d)) return err;
  }
  return nullptr;
}

}  // namespace tarvolo::migration
