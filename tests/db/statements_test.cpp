// Statements are kept prepared per session: a kept one must behave exactly like a fresh one.
#include <gtest/gtest.h>

#include <string>

#include "db/engine.h"
#include "support/data_db.h"

namespace tarvolo::db {
namespace {

const std::string kInsert = "INSERT INTO `kept` (`id`, `name`, `n`) VALUES (?, ?, ?)";
const std::string kById = "SELECT `id`, `name`, `n` FROM `kept` WHERE `id` = ?";
const std::string kCount = "SELECT COUNT(*) FROM `kept`";
const std::vector<Col> kRow = {Col::Int, Col::Text, Col::Int};

// The table has a unique name and two nullable columns, so the tests can bind NULL and can make an
// insert fail on purpose.
class KeptStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(t.error(), "");
    Options o = t.options();
    o.max_connections = 1;  // every statement on one session, so each runs its kept form
    e = Engine::Open(o).value;
    ASSERT_TRUE(e->Exec("CREATE TABLE `kept` (`id` BIGINT NOT NULL PRIMARY KEY, `name` VARCHAR(50) NULL, `n` BIGINT NULL)").ok());
    ASSERT_TRUE(e->Exec("CREATE UNIQUE INDEX `UQE_kept_name` ON `kept` (`name`)").ok());
  }
  web::ErrorPtr Insert(int64_t id, Value name, Value n) {
    auto r = e->Exec(kInsert, {id, std::move(name), std::move(n)});
    return r.ok() ? nullptr : r.err;
  }
  // Gives an empty Row both when nothing matches and when the query fails; a failure is also
  // recorded against the test, so an empty Row without one means the id is absent.
  Row ById(int64_t id) {
    auto r = e->QueryRows(kById, {id}, kRow);
    EXPECT_TRUE(r.ok()) << r.err->Message();
    return r.ok() && r.value.size() == 1 ? r.value[0] : Row{};
  }
  // Takes an Executor, so it can count inside a transaction as well as outside. The -1 for a
  // failed query can't equal a real count.
  int64_t Count(Executor& on) {
    auto r = on.QueryInts(kCount);
    EXPECT_TRUE(r.ok()) << r.err->Message();
    return r.ok() ? r.value.at(0) : -1;
  }
  testing::DataTestDB t;
  std::shared_ptr<Engine> e;
};

TEST_F(KeptStatements, RerunWithOtherValuesAndNullsLeaveNothingOfTheLastRun) {
  ASSERT_EQ(Insert(1, "a", 10), nullptr);
  ASSERT_EQ(Insert(2, nullptr, 20), nullptr);
  ASSERT_EQ(Insert(3, "c", nullptr), nullptr);
  struct Case {
    int64_t id;
    const char* name;  // null: NULL
    int64_t n;         // -1: NULL
  };
  for (int round = 0; round < 2; ++round) {
    // The order puts a NULL right after a value and a value right after a NULL: the name goes a,
    // NULL, c, a and n goes 10, 20, NULL, 10. A buffer or null flag left from the run before would
    // show in the next row.
    for (const Case& c : {Case{1, "a", 10}, Case{2, nullptr, 20}, Case{3, "c", -1}, Case{1, "a", 10}}) {
      Row row = ById(c.id);
      ASSERT_EQ(row.size(), 3u) << c.id;
      EXPECT_EQ(row[0].Int(), c.id);
      if (c.name) EXPECT_EQ(row[1].Text(), c.name) << c.id;
      else EXPECT_TRUE(row[1].IsNull()) << c.id;
      if (c.n >= 0) EXPECT_EQ(row[2].Int(), c.n) << c.id;
      else EXPECT_TRUE(row[2].IsNull()) << c.id;
    }
  }
  EXPECT_TRUE(ById(9).empty());
  const std::string by_name = "SELECT `id` FROM `kept` WHERE `name` = ?";
  EXPECT_EQ(e->QueryInts(by_name, {"c"}).value, std::vector<int64_t>{3});
  EXPECT_EQ(e->QueryInts(by_name, {"a"}).value, std::vector<int64_t>{1});
  // In SQL a comparison with NULL is not true, so row 2 is not found although its name is NULL.
  EXPECT_TRUE(e->QueryInts(by_name, {nullptr}).value.empty());
  const std::string from = "SELECT `id` FROM `kept` WHERE `id` >= ? ORDER BY `id`";
  // The result shrinks from three rows to two and grows back, so rows of an earlier run can't
  // linger unseen.
  EXPECT_EQ(e->QueryInts(from, {1}).value, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(e->QueryInts(from, {2}).value, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(e->QueryInts(from, {1}).value, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(e->Exec("UPDATE `kept` SET `n` = ? WHERE `id` > ?", {7, 1}).value, 2);
  EXPECT_EQ(e->Exec("UPDATE `kept` SET `n` = ? WHERE `id` > ?", {8, 2}).value, 1);
}

TEST_F(KeptStatements, AFailedStatementRunsAgainWithOtherValues) {
  ASSERT_EQ(Insert(1, "a", 1), nullptr);
  EXPECT_NE(Insert(2, "a", 2), nullptr) << "the name is unique";
  EXPECT_NE(Insert(1, "b", 2), nullptr) << "so is the id";
  // Uses id 2 and name b, which the two refused inserts carried, so it also shows that neither of
  // them left a row.
  ASSERT_EQ(Insert(2, "b", 2), nullptr);
  EXPECT_EQ(ById(2).at(1).Text(), "b");
  EXPECT_FALSE(e->QueryInts("SELECT `missing` FROM `kept`").ok());
  EXPECT_EQ(Count(*e), 2);
}

TEST_F(KeptStatements, SeeOtherSessionsWritesAndFollowTransactions) {
  ASSERT_EQ(Insert(1, "a", 1), nullptr);
  EXPECT_EQ(Count(*e), 1);
  std::shared_ptr<Engine> other = t.Another();
  ASSERT_TRUE(other->Exec(kInsert, {2, "b", 2}).ok());
  EXPECT_EQ(Count(*e), 2) << "a kept read holds no old snapshot";

  // An error returned from the callback rolls the insert back, null commits it. The count through
  // tx sees the uncommitted third row, the count after the rollback only two.
  auto rolled = e->Transaction([&](Executor& tx) -> web::ErrorPtr {
    if (auto r = tx.Exec(kInsert, {3, "c", 3}); !r.ok()) return r.err;
    EXPECT_EQ(Count(tx), 3);
    return web::MakeError("stop");
  });
  EXPECT_NE(rolled, nullptr);
  EXPECT_EQ(Count(*e), 2);
  EXPECT_TRUE(ById(3).empty());
  ASSERT_EQ(e->Transaction([&](Executor& tx) -> web::ErrorPtr {
    auto r = tx.Exec(kInsert, {3, "c", 3});
    return r.ok() ? nullptr : r.err;
  }), nullptr);
  EXPECT_EQ(ById(3).at(1).Text(), "c");
  EXPECT_EQ(Count(*other), 3) << "the commit reached the other session";
  ASSERT_TRUE(other->Exec(kInsert, {4, "d", 4}).ok()) << "no kept statement blocks a writer";
}

TEST_F(KeptStatements, ABrokenMySQLSessionIsReplacedStatementsAndAll) {
  if (!t.mysql()) GTEST_SKIP() << "MySQL runs only";
  ASSERT_EQ(Insert(1, "a", 1), nullptr);
  EXPECT_EQ(ById(1).at(1).Text(), "a");
  const int64_t before = e->QueryInts("SELECT CONNECTION_ID()").value.at(0);
  // The kill comes from a second engine, so e finds out only when it next uses its session.
  ASSERT_TRUE(t.Another()->Exec("KILL ?", {before}).ok());
  // The first statement on the dead session may fail; it must not stay failing.
  (void)e->QueryRows(kById, {1}, kRow);
  EXPECT_EQ(ById(1).at(1).Text(), "a");
  ASSERT_EQ(Insert(2, "b", 2), nullptr);
  EXPECT_EQ(ById(2).at(1).Text(), "b");
  // With one connection the ids are comparable: a different one proves that the later statements
  // ran on a new session.
  EXPECT_NE(e->QueryInts("SELECT CONNECTION_ID()").value.at(0), before);
}

}  // namespace
}  // namespace tarvolo::db
