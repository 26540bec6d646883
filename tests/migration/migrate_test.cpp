// The migrate commands through the built program, on the engine of this run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "migration/migration.h"
#include "models/error.h"
#include "models/operation.h"
#include "models/tables/tables.h"
#include "support/data_db.h"
#include "support/legacy_tasks.h"

namespace tarvolo::migration {
namespace {

// rc stays -1 when no exit status was obtained, a value that cannot be mistaken for an exit code,
// since those run from 0 to 255.
struct Outcome {
  int rc = -1;
  std::string out, err;
};

// Returns an empty string when the file cannot be opened, so a child that ended before creating
// its output files reads as one that printed nothing.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Migrate : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on after t has
  // reported an error.
  void SetUp() override { ASSERT_EQ(t.error(), ""); }

  // Runs the program with args and waits for it to end. Output goes to files instead of pipes, so
  // the parent can wait first and read afterwards without the child blocking on a full pipe. The
  // args are taken by value because execv wants pointers to writable characters.
  Outcome Run(std::vector<std::string> args) {
    static int n = 0;
    // The increment sits in the second declarator, which is evaluated after the first is complete,
    // so both names carry the same number: the first call uses out0 and err0.
    const auto out = t.dir() / ("out" + std::to_string(n)), err = t.dir() / ("err" + std::to_string(n++));
    const std::string bin = testing::Env("TARVOLO_BIN");
    pid_t pid = fork();
    if (pid == 0) {
      // Done after the fork, so the changes reach only the child and the environment of the test
      // process stays as it was. The 1 overwrites variables that are already set.
      for (const auto& [k, v] : t.ProgramEnv()) setenv(k.c_str(), v.c_str(), 1);
      // Comes after the loop, so the variable is gone whether it was inherited or set by
      // ProgramEnv.
      unsetenv("TARVOLO_LOG_DATABASE");
      // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
      // test process, which would otherwise act twice. The code 126 marks a failed chdir and 127
      // below a failed execv.
      if (chdir(t.dir().c_str()) != 0) _exit(126);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      // argv[0] is the program path by convention, and the array has to end with a null pointer.
      // The strings in bin and args must stay alive until execv, which they do, as both belong to
      // this call.
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      // Reached only when execv fails, since a successful call does not return.
      _exit(127);
    }
    int status = 0;
    // The wait has to come before the files are read, or they could still be incomplete.
    waitpid(pid, &status, 0);
    // An exit with 1 gives rc 1; a child ended by a signal has no exit status and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  std::vector<std::string> Rows() {
    auto r = t.engine().QueryRows("SELECT `id` FROM `migration`", {}, {db::Col::Text});
    std::vector<std::string> ids;
    for (auto& row : r.value) ids.push_back(row[0].Text());
    return ids;
  }
  bool Column(const char* table, const char* col) { return t.engine().HasColumn(table, col).value; }

  testing::DataTestDB t;
  const std::vector<std::string> all_ = {"SCHEMA_INIT", "20190324205606", "20190328074430", "20190601120000",
                                         "20261222030000", "20261222040000", "20261229010000",
                                         "20261229020000"};
};

TEST_F(Migrate, FirstRunCreatesTheSchemaAndSecondRunChangesNothing) {
  Outcome first = Run({"migrate"});
  ASSERT_EQ(first.rc, 0) << first.err;
  EXPECT_NE(first.out.find("Initializing Schema"), std::string::npos);
  EXPECT_EQ(first.out.find("Remove"), std::string::npos);  // no migration ran
  EXPECT_NE(first.err.find("Ran all migrations successfully."), std::string::npos);
  for (const char* table : {"users", "list", "tasks", "teams", "team_members", "team_list", "team_namespaces",
                            "namespaces", "users_list", "users_namespace", "task_assignees", "labels", "label_task",
                            "migration"}) {
    EXPECT_TRUE(t.engine().HasTable(table).value) << table;
  }
  EXPECT_EQ(Rows(), all_);
  // The columns already have the shape the migrations would lead to, although the schema was
  // created directly and none of them ran.
  EXPECT_TRUE(Column("tasks", "reminders_unix"));
  EXPECT_FALSE(Column("team_members", "updated"));

  // With everything recorded, the second run prints nothing to stdout but still reports success on
  // stderr.
  Outcome again = Run({"migrate"});
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("Ran all migrations successfully."), std::string::npos);
  EXPECT_EQ(Rows(), all_);

  Outcome list = Run({"migrate", "list"});
  ASSERT_EQ(list.rc, 0) << list.err;
  const size_t a = list.out.find("| SCHEMA_INIT "), b = list.out.find("| 20190324205606 "),
               c = list.out.find("| 20190328074430 ");
  // Checking c alone is enough. npos is the largest size_t, so a missing b would fail b < c, and a
  // missing a would fail a < b.
  ASSERT_NE(c, std::string::npos) << list.out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

// Without a migration table, list fails with 1, while rollback has nothing to undo and succeeds.
// Neither may create the table as a side effect.
TEST_F(Migrate, ListAndRollbackOnADatabaseNeverMigrated) {
  Outcome list = Run({"migrate", "list"});
  EXPECT_EQ(list.rc, 1);
  EXPECT_NE(list.err.find("Error getting migration table: "), std::string::npos) << list.err;
  Outcome back = Run({"migrate", "rollback", "-n", "20190324205606"});
  EXPECT_EQ(back.rc, 0) << back.err;
  EXPECT_NE(back.err.find("Rolled back successfully."), std::string::npos);
  EXPECT_FALSE(t.engine().HasTable("migration").value);
}

TEST_F(Migrate, RollbackRestoresTheColumnAndMigrateDropsItAgain) {
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  Outcome unknown = Run({"migrate", "rollback", "-n", "20990101000000"});
  EXPECT_EQ(unknown.rc, 1);
  EXPECT_NE(unknown.err.find("Could not rollback: "), std::string::npos) << unknown.err;
  EXPECT_EQ(Rows(), all_);

  const auto indexes_before = t.engine().IndexNames("team_members").value;
  Outcome back = Run({"migrate", "rollback", "-n", "20190324205606"});
  ASSERT_EQ(back.rc, 0) << back.err;
  EXPECT_NE(back.out.find("Rolling back migration: Remove updated from team_members"), std::string::npos) << back.out;
  EXPECT_NE(back.err.find("Rolled back successfully."), std::string::npos);
  EXPECT_TRUE(Column("team_members", "updated"));
  // None dropped but the pair's, whose migration is undone on the way.
  EXPECT_EQ(t.engine().IndexNames("team_members").value.size(), indexes_before.size() - 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"SCHEMA_INIT", "20190324205606"}));

  Outcome none = Run({"migrate", "rollback", "-n", "20190328074430"});  // the last one: nothing to undo
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.out, "");

  Outcome forward = Run({"migrate"});
  ASSERT_EQ(forward.rc, 0) << forward.err;
  EXPECT_NE(forward.out.find("Remove updated from team_members"), std::string::npos);
  EXPECT_FALSE(Column("team_members", "updated"));
  EXPECT_EQ(Rows().size(), all_.size());

  // A run that dropped the column but died before recording it: the next run just records it.
  ASSERT_TRUE(t.engine().Exec("DELETE FROM `migration` WHERE `id` = ?", {"20190328074430"}).ok());
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  EXPECT_EQ(Rows().size(), all_.size());
}

TEST_F(Migrate, LabelIndexesComeWithTheMigrationAndGoWithItsRollback) {
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  const std::vector<std::pair<const char*, const char*>> added = {
      {"label_task", "IDX_label_task_task_id_label_id"}, {"labels", "IDX_labels_created_by_id"}};
  auto has = [&](const char* table, const char* name) {
    const auto names = t.engine().IndexNames(table).value;
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& [table, name] : added) EXPECT_TRUE(has(table, name)) << name;
  // A sync of a table keeps its indexes over several columns.
  ASSERT_EQ(t.engine().Sync(models::ListUser::Desc()), nullptr);
  ASSERT_EQ(t.engine().Sync(models::LabelTask::Desc()), nullptr);
  EXPECT_TRUE(has("users_list", "UQE_users_list_list_id_user_id"));
  EXPECT_TRUE(has("label_task", "IDX_label_task_task_id_label_id"));

  // Keeps everything up to 20190601120000 and undoes the two later migrations, after which both
  // indexes must be gone.
  ASSERT_EQ(Run({"migrate", "rollback", "-n", "20190601120000"}).rc, 0);
  for (const auto& [table, name] : added) EXPECT_FALSE(has(table, name)) << name;
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  for (const auto& [table, name] : added) EXPECT_TRUE(has(table, name)) << name;
  EXPECT_EQ(Rows().size(), all_.size());
}

TEST_F(Migrate, DuplicateAssigneeLinksGoAndThePairBecomesUnique) {
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  // Undoes only the last migration, which lifts the unique index so that the duplicate links below
  // can be stored.
  ASSERT_EQ(Run({"migrate", "rollback", "-n", "20261222030000"}).rc, 0);
  auto& db = t.engine();
  // Six rows but three distinct pairs: (1, 7) is inserted first, second and fifth, (1, 8) third,
  // (2, 7) fourth and sixth. The first, third and fourth rows should survive.
  const std::vector<std::pair<int64_t, int64_t>> links = {{1, 7}, {1, 7}, {1, 8}, {2, 7}, {1, 7}, {2, 7}};
  for (const auto& [task, user] : links) {
    ASSERT_TRUE(db.Exec("INSERT INTO `task_assignees` (`task_id`, `user_id`, `created`) VALUES (?, ?, 0)",
                        {task, user}, {"task_assignees"}).ok());
  }
  // Must be read before the migration deletes the duplicates. Sorting by the minimum id gives the
  // order of the query it is compared with below.
  const auto first = db.QueryInts("SELECT MIN(`id`) FROM `task_assignees` GROUP BY `task_id`, `user_id` ORDER BY 1").value;
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  EXPECT_EQ(db.QueryInts("SELECT `id` FROM `task_assignees` ORDER BY `id`").value, first);  // the oldest stay
  const auto names = db.IndexNames("task_assignees").value;
  EXPECT_NE(std::find(names.begin(), names.end(), "UQE_task_assignees_task_id_user_id"), names.end());
  // The pair (1, 8) is stored once already, so the unique index has to reject this row. After the
  // rollback below the same insert succeeds.
  EXPECT_FALSE(db.Exec("INSERT INTO `task_assignees` (`task_id`, `user_id`, `created`) VALUES (1, 8, 0)",
                       {}, {"task_assignees"}).ok());
  ASSERT_EQ(Run({"migrate", "rollback", "-n", "20261222030000"}).rc, 0);
  EXPECT_TRUE(db.Exec("INSERT INTO `task_assignees` (`task_id`, `user_id`, `created`) VALUES (1, 8, 0)",
                      {}, {"task_assignees"}).ok());
}

TEST_F(Migrate, DuplicateTeamMembersGoAndThePairBecomesUnique) {
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  ASSERT_EQ(Run({"migrate", "rollback", "-n", "20261222040000"}).rc, 0);
  auto& db = t.engine();
  auto insert = [&](int64_t team, int64_t user, bool admin, int64_t created) {
    return db.Exec("INSERT INTO `team_members` (`team_id`, `user_id`, `admin`, `created`) VALUES (?, ?, ?, ?)",
                   {team, user, admin, created}, {"team_members"}).ok();
  };
  // team, user, admin, created; the oldest row of each pair stays, an admin when any row was.
  struct Row {
    int64_t team, user;
    bool admin;
    int64_t created;
    bool kept;
  };
  const std::vector<Row> rows = {
      {1, 7, false, 5, true},  {1, 7, true, 9, false},                           // an admin row, newer
      {1, 8, false, 3, true},  {1, 8, false, 3, false},                          // same age: the first
      {2, 7, true, 4, false},  {2, 7, false, 2, true},  {2, 7, false, 6, false},  // the oldest is not first
      {3, 9, true, 1, true},   {3, 9, true, 1, false},                           // the team's only user
      {4, 9, false, 1, true},                                                    // alone already
  };
  for (const Row& r : rows) ASSERT_TRUE(insert(r.team, r.user, r.admin, r.created));
  const auto ids = db.QueryInts("SELECT `id` FROM `team_members` ORDER BY `id`").value;
  ASSERT_EQ(ids.size(), rows.size());

  models::User caller;
  models::OpContext ctx{db, caller};
  auto remove = [&](int64_t team, int64_t user) {
    models::TeamMember m;
    m.TeamID = team;
    m.UserID = user;
    return m.Delete(ctx);
  };
  // Two rows of one user are still one member, before the migration as after it.
  EXPECT_TRUE(models::Is<models::ErrCannotDeleteLastTeamMember>(remove(3, 9)));

  ASSERT_EQ(Run({"migrate"}).rc, 0);
  std::vector<int64_t> kept, admins;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kept) kept.push_back(ids[i]);
  }
  EXPECT_EQ(db.QueryInts("SELECT `id` FROM `team_members` ORDER BY `id`").value, kept);
  EXPECT_EQ(db.QueryInts("SELECT `team_id` FROM `team_members` WHERE `admin` = 1 ORDER BY `team_id`").value,
            (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(insert(1, 8, false, 10));

  EXPECT_TRUE(models::Is<models::ErrCannotDeleteLastTeamMember>(remove(3, 9)));
  EXPECT_EQ(remove(1, 8), nullptr);
  EXPECT_TRUE(models::Is<models::ErrCannotDeleteLastTeamMember>(remove(1, 7)));
  EXPECT_EQ(db.QueryInts("SELECT COUNT(*) FROM `team_members` WHERE `team_id` IN (1, 3)").value.at(0), 2);

  ASSERT_EQ(Run({"migrate", "rollback", "-n", "20261222040000"}).rc, 0);
  const auto names = db.IndexNames("team_members").value;
  EXPECT_EQ(std::find(names.begin(), names.end(), "UQE_team_members_team_id_user_id"), names.end());
  EXPECT_TRUE(insert(4, 9, false, 10));
}

TEST_F(Migrate, LegacySingleRemindersMoveIntoTheReminderList) {
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  db::Engine& e = t.engine();
  // Turns a current database back into an old one: only the first migration is forgotten, and the
  // column it removes is added again. The later ids stay recorded, so the runner has to look at
  // each id and not just at the newest.
  ASSERT_TRUE(e.Exec("DELETE FROM `migration` WHERE `id` = ?", {"20190324205606"}).ok());
  ASSERT_TRUE(e.Exec("ALTER TABLE `tasks` ADD `reminder_unix` BIGINT").ok());
  const std::string insert =
      "INSERT INTO `tasks` (`text`, `created_by_id`, `list_id`, `created`, `updated`, `reminder_unix`, "
      "`reminders_unix`) VALUES (?, 1, 1, 1, 1, ?, ?)";
  // Only the old column is set, so its value becomes a list of one, [4102444800]. The number is
  // above 2147483647 and would not survive a signed 32-bit integer.
  ASSERT_TRUE(e.Exec(insert, {"legacy", 4102444800, nullptr}).ok());
  // A row that already has a list keeps it, and the single value 7 is dropped.
  ASSERT_TRUE(e.Exec(insert, {"both", 7, "[5,6]"}).ok());
  // Zero means no reminder, so the stored null must stay and not turn into [0].
  ASSERT_TRUE(e.Exec(insert, {"none", 0, "null"}).ok());

  Outcome run = Run({"migrate"});
  ASSERT_EQ(run.rc, 0) << run.err;
  EXPECT_NE(run.out.find("Remove reminders_unix from tasks"), std::string::npos);
  auto rows = e.QueryRows("SELECT `text`, `reminders_unix` FROM `tasks` ORDER BY `id`", {}, {db::Col::Text, db::Col::Text});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 3u);
  EXPECT_EQ(rows.value[0][1].Text(), "[4102444800]");
  EXPECT_EQ(rows.value[1][1].Text(), "[5,6]");
  EXPECT_EQ(rows.value[2][1].Text(), "null");
  // The column with the single value goes, while the one holding the list stays.
  EXPECT_FALSE(Column("tasks", "reminder_unix"));
  EXPECT_TRUE(Column("tasks", "reminders_unix"));
  EXPECT_EQ(Rows().size(), all_.size());
}

TEST_F(Migrate, TaskColumnsOfAnOlderSchemaTakeDatesAfter2038) {
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  db::Engine& e = t.engine();
  ASSERT_EQ(testing::MakeTaskIntegersNarrow(e), "");
  ASSERT_TRUE(e.Exec("INSERT INTO `tasks` (`text`, `created_by_id`, `list_id`, `created`, `updated`, `due_date_unix`) "
                     "VALUES ('old', 1, 1, 1, 1, 2147483647)").ok());
  Outcome run = Run({"migrate"});
  ASSERT_EQ(run.rc, 0) << run.err;
  EXPECT_NE(run.out.find("Task dates and numbers as 64-bit integers"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(), all_);
  if (t.mysql()) {
    auto types = e.QueryRows("SELECT column_name, column_type FROM information_schema.columns WHERE table_schema = "
                             "DATABASE() AND table_name = 'tasks' AND data_type LIKE '%int'",
                             {}, {db::Col::Text, db::Col::Text});
    ASSERT_TRUE(types.ok());
    for (const auto& row : types.value) {
      if (row[0].Text() == "done") continue;
      EXPECT_TRUE(row[1].Text().starts_with("bigint")) << row[0].Text() << " " << row[1].Text();
    }
  }
  models::ListTask far;
  far.Text = "far";
  far.ListID = far.CreatedByID = 1;
  far.DueDateUnix = 253402214400;  // 9999-12-31
  far.StartDateUnix = 2208988800;  // 2040-01-01
  far.EndDateUnix = far.RepeatAfter = far.Priority = 4102444800;
  ASSERT_EQ(e.Insert(far), nullptr);
  models::ListTask back;
  ASSERT_TRUE(e.GetByID(back, far.ID).value);
  EXPECT_EQ(back.DueDateUnix, 253402214400);
  EXPECT_EQ(back.StartDateUnix, 2208988800);
  EXPECT_EQ(back.EndDateUnix, 4102444800);
  EXPECT_EQ(back.RepeatAfter, 4102444800);
  EXPECT_EQ(e.QueryInts("SELECT `due_date_unix` FROM `tasks` WHERE `text` = 'old'").value,
            std::vector<int64_t>{2147483647});

  // The way back keeps the wide columns; the next run records the migration again.
  ASSERT_EQ(Run({"migrate", "rollback", "-n", "20261222040000"}).rc, 0);
  EXPECT_TRUE(e.GetByID(back, far.ID).value);
  EXPECT_EQ(back.DueDateUnix, 253402214400);
  ASSERT_EQ(Run({"migrate"}).rc, 0);
  EXPECT_EQ(Rows(), all_);
}

TEST_F(Migrate, TwoProcessesOnOneMySQLDatabaseTakeTurns) {
  if (!t.mysql()) GTEST_SKIP() << "SQLite migrations are not coordinated between processes";
  std::vector<std::thread> runs;
  Outcome a, b;
  // Run blocks until its child ends, so each run needs a thread of its own for the two to overlap.
  // The outcomes are read only after both joins.
  runs.emplace_back([&] { a = Run({"migrate"}); });
  runs.emplace_back([&] { b = Run({"migrate"}); });
  for (auto& r : runs) r.join();
  EXPECT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(b.rc, 0) << b.err;
  // Each id appears once, so the second process found the work of the first recorded and did not
  // repeat it.
  EXPECT_EQ(Rows(), all_);
}

TEST(MigrationTable, BorderedWithHeaderInCapitals) {
  // Each column is as wide as its longest cell plus a space on either side: 14 characters of
  // 20190324205606 give 16 dashes, 11 of DESCRIPTION give 13. ID is centred with six spaces on
  // both sides, and the colour codes do not count towards the width.
  const std::string want =
      "+----------------+-------------+\n"
      "| \x1b[1;42m      ID      \x1b[0m | \x1b[1;42mDESCRIPTION\x1b[0m |\n"
      "+----------------+-------------+\n"
      "| SCHEMA_INIT    |             |\n"
      "| 20190324205606 |             |\n"
      "+----------------+-------------+\n";
  EXPECT_EQ(RenderTable({{"SCHEMA_INIT", ""}, {"20190324205606", ""}}), want);
  EXPECT_EQ(RenderTable({}).find("SCHEMA"), std::string::npos);
}

TEST_F(Migrate, RunnerRefusesReservedAndDuplicateIds) {
  auto r = Registry();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].ID, "20190324205606");
  EXPECT_EQ(r[1].Description, "Remove updated from team_members");
  auto dup = r;
  dup.push_back(r[0]);
  EXPECT_NE(RunMigrations(t.engine(), dup), nullptr);
  auto reserved = r;
  reserved[0].ID = "SCHEMA_INIT";
  EXPECT_NE(RunMigrations(t.engine(), reserved), nullptr);
  EXPECT_FALSE(t.engine().HasTable("migration").value);  // refused before touching the database
}

}  // namespace
}  // namespace tarvolo::migration
