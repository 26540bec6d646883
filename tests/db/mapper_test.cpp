/*
 * Runs the record mapper against a live database, MySQL or SQLite depending on the test setup, and
 * checks both what comes back and what was logged. The fixture opens a logging engine and has Sync
 * build the items table before a test body starts, so tests begin by inserting rows and then read
 * them back through the mapper or as raw text. The captured log is shared with the engine, which
 * lets tests count statements and warnings. Later tests create tables by hand with columns unlike
 * the declared ones, then call Sync and compare the resulting schema, the warnings and the
 * surviving rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

#include "db/cache.h"
#include "db/engine.h"
#include "support/data_db.h"

namespace tarvolo::db {
namespace {

// The fixture does not reset this, so a counting test sets it to 0 after its inserts and just
// before the reads it measures.
int loads = 0;  // AfterLoad calls; tests that count it run on one thread

struct Item : Record {
  int64_t ID = 0;
  std::string Name;
  std::string Password;
  bool Flag = false;
  int64_t Amount = 0;
  int64_t Right = 0;  // a reserved word as a column name
  // An optional list: holding no value and holding an empty vector are two states, and they are
  // stored as different texts.
  IntList Tags;
  int64_t Created = 0;
  int64_t Updated = 0;
  TARVOLO_RECORD()
  void AfterLoad() override { ++loads; }
};
// The function-local static is built once, on the first call, even when threads race for it, and
// later calls return the same object. SQL names are lower case: the field Name becomes column
// `name`, and its Index() mark becomes the index IDX_items_name that the Sync tests look for.
const Descriptor& Item::Desc() {
  static const Descriptor d = MakeDescriptor<Item>("Item", "items", {
      F("ID", &Item::ID).PK(),
      F("Name", &Item::Name).Sql("varchar(50)").NotNull().Index(),
      F("Password", &Item::Password).Sql("varchar(250)"),
      F("Flag", &Item::Flag),
      F("Amount", &Item::Amount).Sql("int(11)"),
      F("Right", &Item::Right).Sql("int(11)").Index(),
      F("Tags", &Item::Tags),
      F("Created", &Item::Created).Created().NotNull(),
      F("Updated", &Item::Updated).Updated().NotNull(),
  });
  return d;
}

class Mapper : public ::testing::Test {
 protected:
  // The order matters: the database must have opened without error before an engine is taken from
  // it, and the table must exist before a test inserts. The ASSERTs make a failed setup skip the
  // test body.
  void SetUp() override {
    ASSERT_EQ(t.error(), "");
    e = t.Logged(log_);
    ASSERT_EQ(e->Sync(Item::Desc()), nullptr);
  }
  // Insert writes the new ID and the time stamps into the object it is given, so the returned item
  // can serve as a key for later reads and updates.
  Item Add(std::string name, int64_t amount = 0) {
    Item i;
    i.Name = std::move(name);
    i.Amount = amount;
    EXPECT_EQ(e->Insert(i), nullptr);
    return i;
  }
  // Keeps the order the query returned. A failed query is recorded as a test failure here, so a
  // caller that expects an empty list is not satisfied by an error.
  std::vector<int64_t> Ids(const Query& q) {
    auto r = e->Find<Item>(q);
    EXPECT_TRUE(r.ok()) << (r.err ? r.err->Message() : "");
    std::vector<int64_t> ids;
    for (auto& i : r.value) ids.push_back(i.ID);
    return ids;
  }
  // Members are destroyed in reverse order, so the fixture lets go of its engine before the log
  // and the database that engine was made from.
  testing::DataTestDB t;
  std::shared_ptr<testing::LogCapture> log_ = std::make_shared<testing::LogCapture>();
  std::shared_ptr<Engine> e;
};

TEST_F(Mapper, InsertAssignsIdsStampsAndRoundTripsEveryKind) {
  Item a;
  a.Name = "a";
  a.Flag = true;
  // Above 2147483647, the largest signed 32-bit value, although the column is declared int(11):
  // reading it back intact below shows that the stored column is wider than the declaration
  // suggests.
  a.Amount = 4102444800;  // a date past 2038
  a.Right = 2;
  // The second number is 2^53 + 1, which a double cannot hold. A list that passed through floating
  // point on its way would come back ending in 992.
  a.Tags = std::vector<int64_t>{1, 9007199254740993};
  a.ID = 77;  // never written: the database assigns it
  ASSERT_EQ(e->Insert(a), nullptr);
  Item b = Add("b");
  b.Tags = std::vector<int64_t>{};
  EXPECT_NE(a.ID, 77);
  EXPECT_GT(b.ID, a.ID);
  EXPECT_GT(a.Created, 0);
  EXPECT_EQ(a.Created, a.Updated);

  Item got;
  ASSERT_TRUE(e->GetByID(got, a.ID).value);
  EXPECT_EQ(got.Name, "a");
  EXPECT_TRUE(got.Flag);
  EXPECT_EQ(got.Amount, 4102444800);
  EXPECT_EQ(got.Right, 2);
  EXPECT_EQ(got.Tags, a.Tags);
  EXPECT_EQ(got.Created, a.Created);

  // Never filled is stored as the text null, an empty list as [].
  ASSERT_TRUE(e->Update(b, Cond::Eq("id", b.ID), &Item::Tags).ok());
  // Reads the stored text itself, past the list decoding. Ordered by id, the first item is at
  // index 0 and b at index 1.
  auto texts = e->QueryRows("SELECT `tags` FROM `items` ORDER BY `id`", {}, {Col::Text});
  ASSERT_TRUE(texts.ok());
  ASSERT_EQ(texts.value.size(), 2u);
  EXPECT_EQ(texts.value[1][0].Text(), "[]");
  Item c = Add("c");
  auto nul = e->QueryRows("SELECT `tags` FROM `items` WHERE `id` = ?", {c.ID}, {Col::Text});
  EXPECT_EQ(nul.value.at(0)[0].Text(), "null");
  Item back;
  ASSERT_TRUE(e->GetByID(back, c.ID).value);
  // The text null reads back as no value, not as an empty list, so the difference survives a round
  // trip.
  EXPECT_FALSE(back.Tags.has_value());

  Item none;
  // A missing row is not an error: the call succeeds and its value is false.
  auto missing = e->GetByID(none, 999999);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value);
}

TEST_F(Mapper, EmptyInListMatchesNothingWithoutRunningSQL) {
  Add("a");
  // Taken after the insert, so the comparison below sees only what the empty-list calls add to the
  // log.
  const size_t before = log_->Size();
  Query q;
  q.where = Cond::In("id", {});
  EXPECT_TRUE(Ids(q).empty());
  EXPECT_EQ(e->Count(Item::Desc(), q.where).value, 0);
  EXPECT_FALSE(e->Exist(Item::Desc(), q.where).value);
  // A condition on an empty list is a valid condition that matches nothing, so this returns 0; a
  // condition that was never set is refused instead, as the delete test shows.
  EXPECT_EQ(e->Delete(Item::Desc(), q.where).value, 0);
  EXPECT_EQ(e->FindIn<Item>("id", {}).value.size(), 0u);
  // Must stay ahead of the final Count, which does run a statement and would make the log grow.
  EXPECT_EQ(log_->Size(), before);
  EXPECT_EQ(e->Count(Item::Desc()).value, 1);
}

TEST_F(Mapper, FindInReadsLongIdListsInChunks) {
  std::vector<int64_t> ids;
  // One transaction covers all the inserts; returning an insert's error ends the loop and fails
  // the whole batch.
  ASSERT_EQ(e->Transaction([&](Executor& tx) -> web::ErrorPtr {
    for (int i = 0; i < 1203; ++i) {
      Item it;
      it.Name = "n" + std::to_string(i);
      if (auto err = tx.Insert(it)) return err;
      ids.push_back(it.ID);
    }
    return nullptr;
  }), nullptr);
  ids.push_back(-1);  // no such row
  auto got = e->FindIn<Item>("id", ids, Cond::Ne("name", "n5"));
  ASSERT_TRUE(got.ok()) << got.err->Message();
  // Of 1204 ids, -1 has no row and n5 is excluded by the extra condition: 1203 - 1 = 1202. A chunk
  // skipped or read twice would change the count.
  EXPECT_EQ(got.value.size(), 1202u);
}

TEST_F(Mapper, PagesNeverOverlapOnEqualSortKeys) {
  for (int i = 0; i < 7; ++i) Add("same");
  std::set<int64_t> seen;
  // Offsets 0, 3 and 6 give pages of 3, 3 and 1 rows. All names are equal, so sorting by name
  // alone leaves the order open; the pages are disjoint only if ties are broken the same way in
  // each query.
  for (int page = 0; page < 3; ++page) {
    Query q;
    q.order_by = "`name` ASC";
    q.limit = 3;
    q.offset = page * 3;
    for (int64_t id : Ids(q)) EXPECT_TRUE(seen.insert(id).second) << "row " << id << " on two pages";
  }
  EXPECT_EQ(seen.size(), 7u);
  Query past;
  past.limit = 3;
  // The largest possible offset must neither overflow when combined with the limit nor fail; it is
  // simply past the end.
  past.offset = INT64_MAX;
  EXPECT_TRUE(Ids(past).empty());
}

TEST_F(Mapper, UpdatesWriteOnlyWhatTheyAreGiven) {
  Item a = Add("a", 5);
  Item change;
  change.Name = "renamed";
  change.Amount = 9;
  change.Flag = true;
  // The listed field pointers decide what is written. Amount 9 and Flag true are set on the object
  // but not listed, so the row keeps 5 and false. The value returned is the number of rows.
  ASSERT_EQ(e->Update(change, Cond::Eq("id", a.ID), &Item::Name).value, 1);
  Item got;
  e->GetByID(got, a.ID);
  EXPECT_EQ(got.Name, "renamed");
  EXPECT_EQ(got.Amount, 5);
  EXPECT_FALSE(got.Flag);

  Item partial;  // only Amount is non-empty: Name stays
  partial.Amount = 11;
  ASSERT_EQ(e->UpdateNonEmpty(partial, Cond::Eq("id", a.ID)).value, 1);
  e->GetByID(got, a.ID);
  EXPECT_EQ(got.Name, "renamed");
  EXPECT_EQ(got.Amount, 11);

  // An unset condition is an error rather than an update of the whole table.
  EXPECT_FALSE(e->Update(change, Cond(), &Item::Name).ok());
  // A hand-made field with a name but no column behind it; the update must report it instead of
  // writing.
  Field no_column;
  no_column.name = "Nope";
  EXPECT_FALSE(e->Update(change, Cond::Eq("id", a.ID), std::vector<const Field*>{&no_column}).ok());
}

TEST_F(Mapper, DeletesNeedAConditionAndMatchNonEmptyFields) {
  Item a = Add("a", 1), b = Add("a", 2), c = Add("c", 1);
  EXPECT_FALSE(e->Delete(Item::Desc(), Cond()).ok());
  // A default item has no non-empty field, which leaves no condition to delete by, so it is
  // refused like the empty condition above.
  EXPECT_FALSE(e->DeleteMatching(Item()).ok());
  EXPECT_EQ(e->Count(Item::Desc()).value, 3);

  // The fields are combined with AND: the name matches a and b, the amount matches a and c, and
  // only a matches both.
  Item match;
  match.Name = "a";
  match.Amount = 1;
  EXPECT_EQ(e->DeleteMatching(match).value, 1);
  EXPECT_FALSE(e->GetByID(match, a.ID).value);
  EXPECT_TRUE(e->GetByID(match, b.ID).value);
  EXPECT_EQ(e->Delete(Item::Desc(), Cond::In("id", {b.ID, c.ID})).value, 2);
}

TEST_F(Mapper, LoadHooksRunOnEveryReadUnlessSwitchedOff) {
  Add("a");
  Add("b");
  loads = 0;
  Query q;
  ASSERT_EQ(e->Find<Item>(q).value.size(), 2u);
  EXPECT_EQ(loads, 2);
  Item one;
  e->Get(one, q);
  EXPECT_EQ(loads, 3);
  // ColumnList qualifies the record's columns with the alias i, so the hand-written query selects
  // what the record needs.
  auto raw = e->FindSQL<Item>("SELECT " + ColumnList(Item::Desc(), "i") + " FROM `items` i WHERE i.`name` = ?", {"b"});
  ASSERT_TRUE(raw.ok()) << raw.err->Message();
  ASSERT_EQ(raw.value.size(), 1u);
  EXPECT_EQ(raw.value[0].Name, "b");
  // Two loads from Find, one from Get and one from the raw query make 4; hooks run for
  // hand-written SQL too.
  EXPECT_EQ(loads, 4);
  q.hooks = false;
  e->Find<Item>(q);
  EXPECT_EQ(loads, 4);
}

TEST_F(Mapper, TransactionsCommitOrRollBack) {
  // The insert succeeds and the callback then returns an error of its own. That undoes the row,
  // and the same error reaches the caller.
  auto fail = e->Transaction([&](Executor& tx) -> web::ErrorPtr {
    Item i;
    i.Name = "gone";
    if (auto err = tx.Insert(i)) return err;
    return web::MakeError("stop");
  });
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(fail->Message(), "stop");
  EXPECT_EQ(e->Count(Item::Desc()).value, 0);
  ASSERT_EQ(e->Transaction([&](Executor& tx) -> web::ErrorPtr {
    Item i;
    i.Name = "kept";
    return tx.Insert(i);
  }), nullptr);
  EXPECT_EQ(e->Count(Item::Desc(), Cond::Eq("name", "kept")).value, 1);
}

// A callback that throws gives its session back, and a transaction it leaves open is not reused.
TEST_F(Mapper, SessionsComeBackWhenACallbackThrows) {
  constexpr int kSlots = 3;
  db::Options o = t.options();
  o.max_connections = kSlots;
  std::shared_ptr<Engine> small = Engine::Open(o).value;
  // Rounds 0 and 2 throw inside a transaction and round 1 inside a pinned session. If each throw
  // kept its session, the three rounds would use up all three slots.
  for (int i = 0; i < kSlots; ++i) {  // before the fix each of these kept a slot
    if (i % 2) {
      EXPECT_THROW(small->Pinned([](Executor&) -> web::ErrorPtr { throw std::runtime_error("boom"); }),
                   std::runtime_error);
      continue;
    }
    EXPECT_THROW(small->Transaction([](Executor& tx) -> web::ErrorPtr {
      Item i;
      i.Name = "thrown";
      if (auto err = tx.Insert(i)) return err;
      // Thrown after the insert, so the exception leaves while the transaction is open and holds
      // an uncommitted row.
      throw std::runtime_error("boom");
    }),
                 std::runtime_error);
  }
  // Every slot at once: each holder waits until all of them hold one. A leaked slot leaves a
  // holder blocked for good, so the wait has a deadline and the threads are let go on failure.
  struct Holders {
    std::mutex mu;
    std::condition_variable cv;
    int in = 0, done = 0, failed = 0;
  };
  // Shared ownership, because the threads are detached: a failed ASSERT leaves the test while some
  // may still be using the mutex and the counters.
  auto h = std::make_shared<Holders>();
  for (int n = 0; n < kSlots; ++n) {
    std::thread([small, h] {
      web::ErrorPtr err = small->Pinned([&](Executor& on) -> web::ErrorPtr {
        auto one = on.QueryInts("SELECT 1");
        std::unique_lock<std::mutex> l(h->mu);
        ++h->in;
        // Holders wait for `in` and the main thread waits for `done` on the same condition
        // variable, so notify_all is needed to reach the right waiter.
        h->cv.notify_all();
        h->cv.wait_for(l, std::chrono::seconds(20), [&] { return h->in == kSlots; });
        return one.err;
      });
      std::lock_guard<std::mutex> l(h->mu);
      if (err) ++h->failed;
      ++h->done;
      h->cv.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> l(h->mu);
  ASSERT_TRUE(h->cv.wait_for(l, std::chrono::seconds(30), [&] { return h->done == kSlots; }))
      << h->in << " of " << kSlots << " sessions could be taken";
  EXPECT_EQ(h->failed, 0);
  l.unlock();
  // This query also goes through the capped engine, so it needs a free slot after all the holders
  // have finished.
  EXPECT_EQ(small->Count(Item::Desc(), Cond::Eq("name", "thrown")).value, 0) << "rolled back";
}

TEST_F(Mapper, SecretValuesStayOutOfLogsAndErrors) {
  Item a;
  a.Name = "a";
  a.Password = "hunter2-secret";
  ASSERT_EQ(e->Insert(a), nullptr);
  Item got;
  e->Get(got, Query{Cond::Eq("password", "hunter2-secret")});
  EXPECT_EQ(got.ID, a.ID);
  // Raw SQL is tied to no record field, so the value is wrapped in Secret by hand. The table does
  // not exist, which makes the statement fail and puts the error text to the test as well.
  auto bad = e->Exec("INSERT INTO `no_such_table` (`x`) VALUES (?)", {Secret("hunter2-secret")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err->Message().find("hunter2"), std::string::npos) << bad.err->Message();
  EXPECT_EQ(log_->All().find("hunter2"), std::string::npos);
  // Shows that statements were logged at all; without it, an empty log would satisfy the check
  // above.
  EXPECT_GT(log_->Count("[SQL] [INFO]"), 0u);
}

TEST_F(Mapper, SyncAddsMissingColumnsAndIndexesAndDropColumnIsRepeatable) {
  ASSERT_TRUE(e->HasTable("items").value);
  ASSERT_TRUE(e->HasColumn("items", "right").value);
  auto idx = e->IndexNames("items");
  ASSERT_TRUE(idx.ok());
  EXPECT_NE(std::find(idx.value.begin(), idx.value.end(), "IDX_items_name"), idx.value.end());
  EXPECT_EQ(e->Sync(Item::Desc()), nullptr);  // again: nothing to do

  // The column is dropped while its index still exists, so the call has to cope with an indexed
  // column.
  ASSERT_EQ(e->DropColumn("items", "name"), nullptr);
  EXPECT_FALSE(e->HasColumn("items", "name").value);
  EXPECT_EQ(e->DropColumn("items", "name"), nullptr);  // already gone
  ASSERT_EQ(e->Sync(Item::Desc()), nullptr);           // comes back, with its index
  EXPECT_TRUE(e->HasColumn("items", "name").value);
  // Read again, since idx still holds the names from before the drop.
  idx = e->IndexNames("items");
  EXPECT_NE(std::find(idx.value.begin(), idx.value.end(), "IDX_items_name"), idx.value.end());
}

TEST_F(Mapper, SyncDropsIndexesTheRecordDoesNotDeclare) {
  ASSERT_TRUE(e->Exec("CREATE INDEX `IDX_items_amount` ON `items` (`amount`)").ok());
  ASSERT_TRUE(e->Exec("CREATE UNIQUE INDEX `by_hand` ON `items` (`password`)").ok());
  ASSERT_EQ(e->Sync(Item::Desc()), nullptr);
  auto idx = e->IndexNames("items").value;
  std::sort(idx.begin(), idx.end());
  // The primary key can be listed as an index named PRIMARY. Removing it, after sorting, lets one
  // expected list serve both databases.
  idx.erase(std::remove(idx.begin(), idx.end(), "PRIMARY"), idx.end());
  EXPECT_EQ(idx, (std::vector<std::string>{"IDX_items_name", "IDX_items_right"}));
  EXPECT_EQ(log_->Count("[SQL] [WARN]"), 0u) << log_->All();
}

// A record whose table was made by other means: columns that differ from the declaration.
struct Wide : Record {
  int64_t ID = 0;
  std::string Name;  // stored narrower
  int64_t Amount = 0;  // stored as text
  bool Flag = false;  // stored NOT NULL
  std::string Note;  // stored with a default
  std::string Same;  // as declared
  TARVOLO_RECORD()
};
const Descriptor& Wide::Desc() {
  static const Descriptor d = MakeDescriptor<Wide>("Wide", "wides", {
      F("ID", &Wide::ID).PK(),
      F("Name", &Wide::Name).Sql("varchar(250)"),
      F("Amount", &Wide::Amount),
      F("Flag", &Wide::Flag),
      F("Note", &Wide::Note).Sql("varchar(40)"),
      F("Same", &Wide::Same).Sql("varchar(30)").NotNull(),
  });
  return d;
}

TEST_F(Mapper, SyncWidensNarrowTextColumnsAndWarnsAboutOtherDifferences) {
  // The two variants differ from the record in the same three columns. SQLite's TEXT has no
  // length, so only MySQL has a narrow `name` to widen.
  const std::string create =
      t.mysql() ? "CREATE TABLE `wides` (`id` BIGINT NOT NULL AUTO_INCREMENT, `name` VARCHAR(100) NULL, "
                  "`amount` VARCHAR(20) NULL, `flag` TINYINT(1) NOT NULL, `note` VARCHAR(40) DEFAULT 'x', "
                  "`same` VARCHAR(30) NOT NULL, PRIMARY KEY (`id`))"
                : "CREATE TABLE `wides` (`id` INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, `name` TEXT, "
                  "`amount` TEXT, `flag` INTEGER NOT NULL, `note` TEXT DEFAULT 'x', `same` TEXT NOT NULL)";
  ASSERT_TRUE(e->Exec(create).ok());
  // The amount is stored as the text 12 and must still load as an integer; `note` is left out and
  // takes its stored default.
  ASSERT_TRUE(e->Exec("INSERT INTO `wides` (`name`, `amount`, `flag`, `same`) VALUES (?, ?, ?, ?)",
                      {"kept", "12", 1, "s"}).ok());
  ASSERT_EQ(e->Sync(Wide::Desc()), nullptr);

  // One warning each for `amount`, `flag` and `note`. `name` is widened instead of reported, and
  // `same` matches.
  EXPECT_EQ(log_->Count("[SQL] [WARN]"), 3u) << log_->All();
  EXPECT_EQ(log_->Count("column `amount`: stored type " + std::string(t.mysql() ? "varchar(20), declared bigint"
                                                                                 : "text, declared integer")),
            1u);
  EXPECT_EQ(log_->Count("column `flag`: stored NOT NULL, declared NULL"), 1u);
  EXPECT_EQ(log_->Count("column `note`: stored default 'x', declared none"), 1u);
  if (t.mysql()) {
    auto type = e->QueryRows("SELECT column_type, is_nullable FROM information_schema.columns WHERE "
                             "table_schema = DATABASE() AND table_name = 'wides' AND column_name = 'name'",
                             {}, {Col::Text, Col::Text});
    ASSERT_TRUE(type.ok() && type.value.size() == 1);
    EXPECT_EQ(type.value[0][0].Text(), "varchar(250)");
    EXPECT_EQ(type.value[0][1].Text(), "YES");
  }
  Wide w;
  ASSERT_TRUE(e->Get(w).value);
  EXPECT_EQ(w.Name, "kept");
  EXPECT_EQ(w.Amount, 12);
}

// A table made while its integer columns were 32 bits wide on MySQL.
struct Narrow : Record {
  int64_t ID = 0;
  int64_t Due = 0;
  int64_t Count = 0;
  int64_t Level = 0;
  int64_t Big = 0;
  bool Flag = false;
  std::string Name;
  TARVOLO_RECORD()
};
const Descriptor& Narrow::Desc() {
  static const Descriptor d = MakeDescriptor<Narrow>("Narrow", "narrows", {
      F("ID", &Narrow::ID).PK(),
      F("Due", &Narrow::Due).Sql("int(11)").Index(),
      F("Count", &Narrow::Count).Sql("int(11)").NotNull(),
      F("Level", &Narrow::Level).Sql("int(11)"),
      F("Big", &Narrow::Big),
      F("Flag", &Narrow::Flag),
      F("Name", &Narrow::Name).Sql("varchar(50)"),
  });
  return d;
}

TEST_F(Mapper, SyncWidensNarrowIntegerColumnsInOneStatementKeepingTheirAttributes) {
  const std::string create =
      t.mysql() ? "CREATE TABLE `narrows` (`id` INT(11) NOT NULL AUTO_INCREMENT, `due` INT(11) NULL, "
                  "`count` SMALLINT NOT NULL DEFAULT 5, `level` INT(10) UNSIGNED NULL, `big` BIGINT NULL, "
                  "`flag` TINYINT(1) NULL, `name` VARCHAR(10) NULL, PRIMARY KEY (`id`), KEY `IDX_narrows_due` (`due`))"
                : "CREATE TABLE `narrows` (`id` INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, `due` INTEGER, "
                  "`count` INTEGER NOT NULL DEFAULT 0, `level` INTEGER, `big` INTEGER, `flag` INTEGER, `name` TEXT)";
  ASSERT_TRUE(e->Exec(create).ok());
  // 2147483647 is the largest value a signed 32-bit column takes, so it fits before the change and
  // must be unaltered after it.
  ASSERT_TRUE(e->Exec("INSERT INTO `narrows` (`due`, `count`, `name`) VALUES (2147483647, 3, 'kept')").ok());
  ASSERT_EQ(e->Sync(Narrow::Desc()), nullptr);
  // Only the stored default of MySQL's `count` differs from the declaration.
  EXPECT_EQ(log_->Count("[SQL] [WARN]"), t.mysql() ? 1u : 0u) << log_->All();
  // On MySQL five columns change (id, due, count, level and name), yet a single ALTER carries them
  // all.
  EXPECT_EQ(log_->Count("ALTER TABLE `narrows` MODIFY"), t.mysql() ? 1u : 0u) << log_->All();
  if (t.mysql()) {
    // MariaDB writes an absent default of a nullable column as the text NULL.
    auto rows = e->QueryRows(
        "SELECT CONCAT_WS(' ', column_name, REPLACE(column_type, 'bigint(20)', 'bigint'), is_nullable, "
        "IF(column_default IS NULL OR column_default = 'NULL', '-', column_default), extra) FROM "
        "information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'narrows' ORDER BY ordinal_position",
        {}, {Col::Text});
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> got;
    for (const Row& r : rows.value) got.push_back(r[0].Text());
    // Each text is name, type, nullability, default and extra. CONCAT_WS skips NULL but not an
    // empty string, hence the trailing space where extra is empty. `count` keeps NOT NULL and its
    // default 5, and `id` keeps auto_increment.
    EXPECT_EQ(got, (std::vector<std::string>{"id bigint NO - auto_increment", "due bigint YES - ", "count bigint NO 5 ",
                                             "level bigint YES - ", "big bigint YES - ", "flag tinyint(1) YES - ",
                                             "name varchar(50) YES - "}));
  }
  Narrow kept;
  ASSERT_TRUE(e->Get(kept).value);
  EXPECT_EQ(kept.Due, 2147483647);
  EXPECT_EQ(kept.Count, 3);
  EXPECT_EQ(kept.Name, "kept");
  Narrow far;
  far.Due = 253402214400;  // 9999-12-31
  far.Level = far.Big = far.Count = 4102444800;
  ASSERT_EQ(e->Insert(far), nullptr);
  EXPECT_EQ(far.ID, kept.ID + 1);  // still handed out by the database
  Narrow back;
  ASSERT_TRUE(e->GetByID(back, far.ID).value);
  EXPECT_EQ(back.Due, 253402214400);
  EXPECT_EQ(back.Count, 4102444800);
  EXPECT_EQ(back.Level, 4102444800);
  ASSERT_EQ(e->Sync(Narrow::Desc()), nullptr);  // nothing left to widen
  // The total is unchanged from the first Sync, so the second one found every column already wide
  // enough.
  EXPECT_EQ(log_->Count("ALTER TABLE"), t.mysql() ? 1u : 0u);
}

TEST_F(Mapper, SixteenThreadsWriteAtOnceWithoutLockErrors) {
  auto second = Engine::Open(t.options()).value;  // a second engine on the same file
  std::atomic<int> failures{0};
  std::mutex mu;
  std::string first_error;
  std::vector<std::thread> threads;
  for (int n = 0; n < 16; ++n) {
    // n is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go out of scope.
    threads.emplace_back([&, n] {
      // Odd threads write through the second engine and even ones through the first, so writers
      // compete across engines as well as within one.
      Engine& use = n % 2 ? *second : *e;
      for (int i = 0; i < 25; ++i) {
        Item it;
        it.Name = "t" + std::to_string(n);
        // For i = 0, 5, 10, 15 and 20 the insert runs in an explicit transaction, the other 20
        // times directly, so both ways of writing overlap.
        web::ErrorPtr err = i % 5 == 0 ? use.Transaction([&](Executor& tx) { return tx.Insert(it); }) : use.Insert(it);
        if (!err) {
          auto upd = use.Update(it, Cond::Eq("id", it.ID), &Item::Amount);
          if (!upd.ok()) err = upd.err;
        }
        if (err) {
          ++failures;
          std::lock_guard<std::mutex> l(mu);
          // Keeps only the first message. The mutex is needed because a string, unlike the atomic
          // counter, cannot be written by several threads at once.
          if (first_error.empty()) first_error = err->Message();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  EXPECT_EQ(e->Count(Item::Desc()).value, 16 * 25);
}

}  // namespace
}  // namespace tarvolo::db
