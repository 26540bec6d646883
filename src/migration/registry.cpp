// The registered migrations and the helpers their changes use.
#include <sqlite3.h>

#include <algorithm>

#include "config/config.h"
#include "db/descriptor.h"
#include "log/log.h"
#include "migration/migration.h"
#include "models/tables/tables.h"

namespace tarvolo::migration {
namespace {

// The single reminder column of early task tables. Like the record below it declares one column
// of a table another record owns, so its sync drops none of that table's indexes.
struct tasksReminderDateMigration20190324205606 : db::Record {
  int64_t ReminderUnix = 0;
  TARVOLO_RECORD()
};
const db::Descriptor& tasksReminderDateMigration20190324205606::Desc() {
  using T = tasksReminderDateMigration20190324205606;
  static const db::Descriptor d =
      db::MakeDescriptor<T>("tasksReminderDateMigration20190324205606", "tasks",
                      {db::F("ReminderUnix", &T::ReminderUnix).Sql("int(11)").Index()});
  return d;
}

struct teamMembersMigration20190328074430 : db::Record {
  int64_t Updated = 0;
  TARVOLO_RECORD()
};
const db::Descriptor& teamMembersMigration20190328074430::Desc() {
  using T = teamMembersMigration20190328074430;
  static const db::Descriptor d = db::MakeDescriptor<T>("teamMembersMigration20190328074430", "team_members",
                                                  {db::F("Updated", &T::Updated).Updated()});
  return d;
}

// The legacy single reminder moves into the reminder list before its column goes, so no
// reminder is lost; the list column itself stays.
web::ErrorPtr MoveLegacyReminders(db::Executor& ex) {
  auto legacy = ex.HasColumn("tasks", "reminder_unix");
  if (!legacy.ok()) return legacy.err;
  if (!legacy.value) return nullptr;
  auto has_list = ex.HasColumn("tasks", "reminders_unix");
  if (!has_list.ok()) return has_list.err;
  if (!has_list.value) {
    if (auto err = ex.Sync(models::ListTask::Desc())) return err;
  }
  const std::string list = ex.Type() == db::DBType::MySQL ? "CONCAT('[', `reminder_unix`, ']')"
                                                          : "'[' || `reminder_unix` || ']'";
  auto moved = ex.Exec("UPDATE `tasks` SET `reminders_unix` = " + list +
                           " WHERE `reminder_unix` IS NOT NULL AND `reminder_unix` <> 0 AND (`reminders_unix` IS NULL"
                           " OR `reminders_unix` = '' OR `reminders_unix` = 'null' OR `reminders_unix` = '[]')",
                       {}, {"tasks"});
  if (!moved.ok()) return moved.err;
  return dropTableColum(ex, "tasks", "reminder_unix");
}

// The label links gain their index over the pair of task and label, the labels one over their
// creator.
web::ErrorPtr AddLabelIndexes(db::Executor& ex) {
  if (auto err = ex.Sync(models::LabelTask::Desc())) return err;
  return ex.Sync(models::Label::Desc());
}

web::ErrorPtr DropLabelIndexes(db::Executor& ex) {
  for (const auto& cols : models::LabelTask::Desc().index_together) {
    if (auto err = dropIndex(ex, "label_task", db::IndexTogetherName("label_task", cols))) return err;
  }
  return dropIndex(ex, "labels", "IDX_labels_created_by_id");
}
// A user assigned twice to a task keeps the oldest link; then the pair becomes unique.
web::ErrorPtr OneLinkPerAssignee(db::Executor& ex) {
  // MySQL refuses a DELETE whose subquery reads the table it deletes from: the ids come first.
  auto extra = ex.QueryInts(
      "SELECT s.`id` FROM `task_assignees` s WHERE EXISTS (SELECT 1 FROM `task_assignees` b"
      " WHERE b.`task_id` = s.`task_id` AND b.`user_id` = s.`user_id` AND b.`id` < s.`id`)");
  if (!extra.ok()) return extra.err;
  if (auto err = deleteByIDs(ex, models::ListTaskAssginee::Desc(), extra.value)) return err;
  return ex.Sync(models::ListTaskAssginee::Desc());
}

web::ErrorPtr DropAssigneePairIndex(db::Executor& ex) { return dropUniqueIndexes(ex, models::ListTaskAssginee::Desc()); }
web::ErrorPtr DropTeamMemberPairIndex(db::Executor& ex) { return dropUniqueIndexes(ex, models::TeamMember::Desc()); }
// Task tables made with 32-bit integer columns on MySQL refuse dates after 2038; the sync widens
// them. SQLite integers are 64-bit already. The way back keeps the wider columns: they hold
// every value the narrower ones did.
web::ErrorPtr WidenTaskIntegers(db::Executor& ex) { return ex.Sync(models::ListTask::Desc(), db::SyncScope::Columns); }
}  // namespace

web::ErrorPtr initSchema(db::Executor& ex) {
  for (const auto& rec : models::GetTables()) {
    if (auto err = ex.Sync(rec->Describe())) return err;
  }
  return nullptr;
}

web::ErrorPtr dropTableColum(db::Executor& ex, const std::string& table, const std::string& column) {
  if (config::GetString("database.type") != "mysql") {
    // Dropping columns needs SQLite 3.35; older libraries keep the column.
    if (sqlite3_libversion_number() < 3035000) {
      log::Warning("Unable to drop columns in SQLite");
      return nullptr;
    }
  }
  return ex.DropColumn(table, column);
}

web::ErrorPtr eachIDChunk(const std::vector<int64_t>& ids,
                          const std::function<web::ErrorPtr(const std::vector<int64_t>&)>& step) {
  constexpr size_t kChunk = 500;
  for (size_t i = 0; i < ids.size(); i += kChunk) {
    if (auto err = step({ids.begin() + i, ids.begin() + std::min(ids.size(), i + kChunk)})) return err;
  }
  return nullptr;
}

web::ErrorPtr deleteByIDs(db::Executor& ex, const db::Descriptor& d, const std::vector<int64_t>& ids) {
  return eachIDChunk(ids, [&](const std::vector<int64_t>& part) -> web::ErrorPtr {
    auto r = ex.Delete(d, db::Cond::In("id", part));
    return r.ok() ? nullptr : r.err;
  });
}

web::ErrorPtr dropUniqueIndexes(db::Executor& ex, const db::Descriptor& d) {
  for (const auto& cols : d.unique_together) {
    if (auto err = dropIndex(ex, d.table, db::UniqueTogetherName(d.table, cols))) return err;
  }
  return nullptr;
}

web::ErrorPtr dropIndex(db::Executor& ex, const std::string& table, const std::string& name) {
  auto names = ex.IndexNames(table);
  if (!names.ok()) return names.err;
  if (std::find(names.value.begin(), names.value.end(), name) == names.value.end()) return nullptr;
  std::string sql = "DROP INDEX " + db::QuoteName(name);
  if (ex.Type() == db::DBType::MySQL) sql += " ON " + db::QuoteName(table);
  auto r = ex.Exec(sql, {}, {table});
  return r.ok() ? nullptr : r.err;
}

std::vector<Migration> Registry() {
  std::vector<Migration> m;
  m.push_back({"20190324205606", "Remove reminders_unix from tasks", MoveLegacyReminders,
               [](db::Executor& ex) {
                 return ex.Sync(tasksReminderDateMigration20190324205606::Desc(), db::SyncScope::Columns);
               }});
  m.push_back({"20190328074430", "Remove updated from team_members",
               [](db::Executor& ex) { return dropTableColum(ex, "team_members", "updated"); },
               [](db::Executor& ex) {
                 return ex.Sync(teamMembersMigration20190328074430::Desc(), db::SyncScope::Columns);
               }});
  m.push_back({"20190601120000", "One share per pair of subject and object", removeDuplicateShares,
               dropShareUniqueIndexes});
  m.push_back({"20261222030000", "Index the label links by task and label, the labels by creator", AddLabelIndexes,
               DropLabelIndexes});
  m.push_back({"20261222040000", "One link per task and assigned user", OneLinkPerAssignee, DropAssigneePairIndex});
  m.push_back({"20261229010000", "One member row per team and user", oneRowPerTeamMember, DropTeamMemberPairIndex});
  m.push_back({"20261229020000", "Task dates and numbers as 64-bit integers", WidenTaskIntegers,
               [](db::Executor&) -> web::ErrorPtr { return nullptr; }});
  std::sort(m.begin(), m.end(), [](const Migration& a, const Migration& b) { return a.ID < b.ID; });
  return m;
}

}  // namespace tarvolo::migration
