// The access module against the rights matrix: every check and every visibility condition, for
// every way of reaching a namespace or a list, on the engine of this run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/cache.h"
#include "models/access/access.h"
#include "support/rights_fixture.h"

namespace tarvolo::models {
namespace {

constexpr Need kNeeds[] = {Need::Read, Need::Write, Need::Admin};

// Puts a need on the scale of the matrix's levels, so that level >= LevelOf(need) tells whether a
// person holds it. Level 1 passes for read and write and fails for admin, and a person without any
// right has to have a level below 0.
int LevelOf(Need n) { return n == Need::Read ? 0 : n == Need::Write ? 1 : 2; }
const char* NameOf(Need n) { return n == Need::Read ? "read" : n == Need::Write ? "write" : "admin"; }

class AccessTest : public testing::AccountsDB {
 protected:
  // The base class goes first, because the matrix is built on the engine it prepares.
  void SetUp() override {
    AccountsDB::SetUp();
    matrix = std::make_unique<testing::RightsMatrix>(db_.engine());
  }

  // Sorted, because the queries give no order and the results are compared as whole vectors.
  static std::vector<int64_t> IDs(const std::vector<List>& lists) {
    std::vector<int64_t> ids;
    for (const List& l : lists) ids.push_back(l.ID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Takes an executor so that the cache test can pass its own engine. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value; the error is dereferenced only when
  // the check fails.
  std::vector<int64_t> VisibleLists(db::Executor& on, int64_t user, Need need) {
    db::Query q;
    q.where = ListsVisibleTo(user, need, "list");
    auto found = on.Find<List>(q);
    EXPECT_TRUE(found.ok()) << found.err->Message();
    return IDs(found.value);
  }

  // A pointer, as the matrix cannot be built before SetUp has an engine for it.
  std::unique_ptr<testing::RightsMatrix> matrix;
};

TEST_F(AccessTest, EveryCheckOfTheMatrix) {
  for (const auto& p : matrix->people) {
    for (Need need : kNeeds) {
      SCOPED_TRACE(p.name + ", " + NameOf(need));
      const int want = LevelOf(need);
      auto on_list = HoldsOnList(db_.engine(), p.user.ID, matrix->list.ID, need);
      auto on_other = HoldsOnList(db_.engine(), p.user.ID, matrix->other_list.ID, need);
      auto on_space = HoldsOnNamespace(db_.engine(), p.user.ID, matrix->space.ID, need);
      // The values mean something only without an error, so this stops the test before they are
      // compared.
      ASSERT_TRUE(on_list.ok() && on_other.ok() && on_space.ok());
      EXPECT_EQ(on_list.value, p.on_list >= want) << "list";
      EXPECT_EQ(on_other.value, p.on_other_list >= want) << "other list";
      EXPECT_EQ(on_space.value, p.on_space >= want) << "namespace";
    }
  }
  // Objects that do not exist, and the pseudo namespace, answer no without an error.
  const int64_t owner = matrix->Named("list owner").user.ID;
  // The list owner is asked, so a no here comes from the missing object and not from a person
  // without rights.
  for (int64_t missing : {int64_t{0}, int64_t{-1}, matrix->other_list.ID + 100}) {
    auto l = HoldsOnList(db_.engine(), owner, missing, Need::Read);
    auto n = HoldsOnNamespace(db_.engine(), owner, missing, Need::Read);
    EXPECT_TRUE(l.ok() && !l.value && n.ok() && !n.value) << missing;
  }
}

TEST_F(AccessTest, VisibilityConditionsSelectWhatTheChecksAllow) {
  for (const auto& p : matrix->people) {
    for (Need need : kNeeds) {
      SCOPED_TRACE(p.name + ", " + NameOf(need));
      const int want = LevelOf(need);
      // Filled in ascending id order to match the sorted result, which relies on the matrix's list
      // having a lower id than its other list.
      std::vector<int64_t> lists;
      if (p.on_list >= want) lists.push_back(matrix->list.ID);
      if (p.on_other_list >= want) lists.push_back(matrix->other_list.ID);
      EXPECT_EQ(VisibleLists(db_.engine(), p.user.ID, need), lists);

      db::Query ns;
      ns.where = NamespacesVisibleTo(p.user.ID, need, "namespaces");
      auto spaces = db_.engine().Find<Namespace>(ns);
      ASSERT_TRUE(spaces.ok());
      // The matrix has one namespace to find, so the count is 1 when the person's level reaches
      // the need and 0 otherwise.
      EXPECT_EQ(spaces.value.size(), p.on_space >= want ? 1u : 0u);
    }
    // Shared one by one: a user or team share of the list itself, never a namespace share.
    db::Query shared;
    shared.where = ListsSharedWith(p.user.ID, "l");
    // The alias l must be the same in the condition, the column list and the FROM clause, or the
    // statement would refer to an unknown table.
    auto got = db_.engine().FindSQL<List>("SELECT " + db::ColumnList(List::Desc(), "l") + " FROM `list` l WHERE " +
                                              shared.where.Sql(), shared.where.Args());
    ASSERT_TRUE(got.ok());
    // The expectation is read from the matrix's names: "user share 0 of the list" and "list team 1
    // member" count as shares, "list owner" does not. Renaming a person there can change what is
    // expected here.
    const bool by_list_share = p.name.find("of the list") != std::string::npos || p.name.starts_with("list team");
    EXPECT_EQ(IDs(got.value), by_list_share ? std::vector<int64_t>{matrix->list.ID} : std::vector<int64_t>{})
        << p.name;
  }
}

TEST_F(AccessTest, ARemovedShareOrMemberLosesTheRightAtOnceDespiteTheCache) {
  auto cached = db_.Another();
  // An hour is far longer than the test, so an entry cannot drop out by expiring and hide a stale
  // answer.
  cached->SetCache(db::MakeMemoryCache(1000, std::chrono::hours(1)));
  const auto& reader = matrix->Named("user share 0 of the list");
  const auto& member = matrix->Named("list team 1 member");
  // These two reads also give the cache its chance to store the results, so they have to come
  // before the deletions.
  EXPECT_EQ(VisibleLists(*cached, reader.user.ID, Need::Read), std::vector<int64_t>{matrix->list.ID});
  EXPECT_EQ(VisibleLists(*cached, member.user.ID, Need::Write), std::vector<int64_t>{matrix->list.ID});
  // Written past the cached engine, so nothing there is told of the change.
  ASSERT_TRUE(db_.engine().Exec("DELETE FROM `users_list` WHERE `user_id` = ?", {reader.user.ID}).ok());
  ASSERT_TRUE(db_.engine().Exec("DELETE FROM `team_members` WHERE `user_id` = ?", {member.user.ID}).ok());
  EXPECT_TRUE(VisibleLists(*cached, reader.user.ID, Need::Read).empty());
  EXPECT_TRUE(VisibleLists(*cached, member.user.ID, Need::Write).empty());
  // The single check has to agree with the visibility condition, even for read, the lowest need.
  EXPECT_FALSE(HoldsOnList(*cached, member.user.ID, matrix->list.ID, Need::Read).value);
}

TEST_F(AccessTest, ADatabaseFailureIsAnErrorNeverANo) {
  // Breaks the queries on purpose. Even the owner, who needs no team, must then get an error,
  // because the check reads the team table as well.
  ASSERT_TRUE(db_.engine().Exec("DROP TABLE `team_members`").ok());
  const int64_t owner = matrix->Named("list owner").user.ID;
  auto l = HoldsOnList(db_.engine(), owner, matrix->list.ID, Need::Read);
  auto n = HoldsOnNamespace(db_.engine(), owner, matrix->space.ID, Need::Read);
  EXPECT_FALSE(l.ok());
  EXPECT_FALSE(n.ok());
  // A null processor means a plain error without a client code, so the failure does not pass for a
  // refusal.
  EXPECT_EQ(web::AsHTTPErrorProcessor(l.err), nullptr) << "answered 500";
  db::Query q;
  q.where = ListsVisibleTo(owner, Need::Read, "list");
  EXPECT_FALSE(db_.engine().Find<List>(q).ok());
}

}  // namespace
}  // namespace tarvolo::models
