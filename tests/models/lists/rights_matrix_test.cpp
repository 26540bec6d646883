// Every right on the matrix's list and namespace, and both listings, for every person of the
// matrix: one table row per check, without and with the query cache.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/cache.h"
#include "models/access/access.h"
#include "models/lists/list.h"
#include "models/namespaces/namespace.h"
#include "models/shares/shares.h"
#include "models/teams/team.h"
#include "models/lists/lists_fixture.h"

namespace tarvolo::testing {
namespace {

using models::List;
using models::Namespace;
using models::OpContext;
using Person = RightsMatrix::Person;

// One table row. run asks the models through a record that carries an id at most; expect works out
// the same answer from the person's levels in the matrix. On those levels, below 0 is no right, 0
// reads, 1 writes and 2 administers.
struct Check {
  const char* name;
  std::function<web::Result<bool>(OpContext&, const RightsMatrix&)> run;
  std::function<bool(const Person&)> expect;
  // The test with the dropped table skips rows marked false, since they answer without an error
  // even then.
  bool reads_shares = true;  // false: decided without a query about shares
};

// Only the id is set, so an owner or namespace that decides the right has to come from the stored
// row.
List ListRecord(int64_t id) {
  List l;
  l.ID = id;
  return l;
}
Namespace NsRecord(int64_t id) {
  Namespace n;
  n.ID = id;
  return n;
}

// Built at the first call and shared by the tests. The order is part of the contract: the removal
// test picks rows by position (0 list CanRead, 1 list CanWrite, 12 namespace CanDelete), so a row
// put in before those shifts them. Append new rows at the end.
const std::vector<Check>& Checks() {
  using M = const RightsMatrix&;
  static const std::vector<Check> checks = {
      {"list CanRead", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanRead(c); },
       [](const Person& p) { return p.on_list >= 0; }},
      {"list CanWrite", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanWrite(c); },
       [](const Person& p) { return p.on_list >= 1; }},
      {"list CanUpdate", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanUpdate(c); },
       [](const Person& p) { return p.on_list >= 1; }},
      {"list CanDelete", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanDelete(c); },
       [](const Person& p) { return p.on_list >= 2; }},
      {"list IsAdmin", [](OpContext& c, M m) { return ListRecord(m.list.ID).IsAdmin(c); },
       [](const Person& p) { return p.on_list >= 2; }},
      {"other list CanRead", [](OpContext& c, M m) { return ListRecord(m.other_list.ID).CanRead(c); },
       [](const Person& p) { return p.on_other_list >= 0; }},
      {"other list CanWrite", [](OpContext& c, M m) { return ListRecord(m.other_list.ID).CanWrite(c); },
       [](const Person& p) { return p.on_other_list >= 1; }},
      {"other list CanDelete", [](OpContext& c, M m) { return ListRecord(m.other_list.ID).CanDelete(c); },
       [](const Person& p) { return p.on_other_list >= 2; }},
      {"list CanCreate in the namespace",
       [](OpContext& c, M m) {
         // The list does not exist yet, so it has no id; writing on its namespace is what allows
         // creating it.
         List l;
         l.NamespaceID = m.space.ID;
         return l.CanCreate(c);
       },
       [](const Person& p) { return p.on_space >= 1; }},
      {"namespace CanRead", [](OpContext& c, M m) { return NsRecord(m.space.ID).CanRead(c); },
       [](const Person& p) { return p.on_space >= 0; }},
      {"namespace CanWrite", [](OpContext& c, M m) { return NsRecord(m.space.ID).CanWrite(c); },
       [](const Person& p) { return p.on_space >= 1; }},
      {"namespace CanUpdate", [](OpContext& c, M m) { return NsRecord(m.space.ID).CanUpdate(c); },
       [](const Person& p) { return p.on_space >= 2; }},
      {"namespace CanDelete", [](OpContext& c, M m) { return NsRecord(m.space.ID).CanDelete(c); },
       [](const Person& p) { return p.on_space >= 2; }},
      {"namespace IsAdmin", [](OpContext& c, M m) { return NsRecord(m.space.ID).IsAdmin(c); },
       [](const Person& p) { return p.on_space >= 2; }},
      {"namespace CanCreate", [](OpContext& c, M) { return NsRecord(0).CanCreate(c); },
       [](const Person&) { return true; }, false},
      {"pseudo namespace CanRead", [](OpContext& c, M) { return NsRecord(-1).CanRead(c); },
       [](const Person&) { return false; }, false},
      {"list CanCreate in the pseudo namespace",
       [](OpContext& c, M) {
         // Refused for everyone, yet reads_shares stays true: with the member table gone this
         // check has to fail with an error too, unlike the read of the pseudo namespace above.
         List l;
         l.NamespaceID = -1;
         return l.CanCreate(c);
       },
       [](const Person&) { return false; }},
  };
  return checks;
}

// The ids of what a listing shows (-1: the pseudo namespace).
template <class R>
std::set<int64_t> Listed(OpContext& ctx) {
  // The empty record only gives access to ReadAll. Just page 1 is read, so the result is complete
  // as long as the listing fits on one page.
  R probe;
  auto rows = probe.ReadAll(ctx, "", 1);
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(rows.err, nullptr);
  std::set<int64_t> ids;
  // A null value counts as an empty listing, and after an error the set stays empty too.
  if (rows.ok() && rows.value) {
    // The cast to a reference throws on a record of another type instead of skipping it.
    for (auto& r : *rows.value) ids.insert(dynamic_cast<R&>(*r).ID);
  }
  return ids;
}
std::set<int64_t> ListedLists(OpContext& ctx) { return Listed<List>(ctx); }
std::set<int64_t> ListedNamespaces(OpContext& ctx) { return Listed<Namespace>(ctx); }

class RightsMatrixTest : public ListsDB, public ::testing::WithParamInterface<bool> {
 protected:
  // The cache is set after the matrix is stored, so it starts without anything from the inserts.
  void SetUp() override {
    ListsDB::SetUp();
    if (GetParam()) db_.engine().SetCache(db::MakeMemoryCache(10000, std::chrono::seconds(600)));
  }
  // Each question gets its own context. The copy of the user keeps the matrix's person unchanged
  // whatever the check does with the caller.
  web::Result<bool> Ask(const Check& c, const Person& p) {
    models::User caller = p.user;
    OpContext ctx{db_.engine(), caller};
    return c.run(ctx, *matrix);
  }
};

// All persons ask on the same database, so in the cached run an answer kept for one person and
// given to the next would show here.
TEST_P(RightsMatrixTest, EveryCheckForEveryPerson) {
  for (const Person& p : matrix->people) {
    for (const Check& c : Checks()) {
      SCOPED_TRACE(p.name + ": " + c.name);
      auto got = Ask(c, p);
      // Stops at the first error, as the value says nothing then; the trace names the person and
      // the check.
      ASSERT_EQ(got.err, nullptr) << got.err->Message();
      EXPECT_EQ(got.value, c.expect(p));
    }
  }
}

TEST_P(RightsMatrixTest, ListingsShowWhatTheMatrixSays) {
  for (const Person& p : matrix->people) {
    SCOPED_TRACE(p.name);
    models::User caller = p.user;
    OpContext ctx{db_.engine(), caller};
    std::set<int64_t> lists, namespaces;
    if (p.on_list >= 0) lists.insert(matrix->list.ID);
    if (p.on_other_list >= 0) lists.insert(matrix->other_list.ID);
    if (p.on_space >= 0) namespaces.insert(matrix->space.ID);
    // The pseudo namespace is expected by how the list was shared, not by level: "list team 1
    // member" gets -1, somebody who reaches the list only through its namespace does not.
    if (SharedOneByOne(p)) namespaces.insert(-1);
    EXPECT_EQ(ListedLists(ctx), lists);
    EXPECT_EQ(ListedNamespaces(ctx), namespaces);
  }
}

// A removed membership or share takes the right away at the next check, cache or not.
TEST_P(RightsMatrixTest, ARemovedMemberOrShareLosesTheRightAtOnce) {
  // The number in a name is the level: team 1 gives writing, share 2 gives administering, which
  // deleting the namespace needs.
  const Person& member = Named("list team 1 member");
  const Person& user = Named("user share 2 of the namespace");
  const Check& write = Checks()[1];
  const Check& ns_delete = Checks()[12];
  // These questions come before the deletes on purpose: with the cache on they store the "yes"
  // that must not survive.
  ASSERT_TRUE(Ask(write, member).value);
  ASSERT_TRUE(Ask(ns_delete, user).value);
  {
    models::User caller = member.user;
    OpContext ctx{db_.engine(), caller};
    ASSERT_EQ(ListedLists(ctx).count(matrix->list.ID), 1u);
  }

  // The condition names the user alone, so all memberships of this person go, whichever the team.
  ASSERT_EQ(db_.engine().Delete(models::TeamMember::Desc(),
                                db::Cond::Eq("user_id", member.user.ID)).err,
            nullptr);
  ASSERT_EQ(db_.engine().Delete(models::NamespaceUser::Desc(), db::Cond::Eq("user_id", user.user.ID)).err, nullptr);

  EXPECT_FALSE(Ask(write, member).value);
  // Reading goes together with writing, as the team was this member's way to the list.
  EXPECT_FALSE(Ask(Checks()[0], member).value);
  EXPECT_FALSE(Ask(ns_delete, user).value);
  // The namespace share must not leave a right on the list behind either.
  EXPECT_FALSE(Ask(Checks()[0], user).value);
  models::User caller = member.user;
  OpContext ctx{db_.engine(), caller};
  EXPECT_TRUE(ListedLists(ctx).empty());
  // The other admin of that team keeps the right.
  EXPECT_TRUE(Ask(write, Named("list team 1 admin")).value);
}

// A failing database is an error of the check (answered 500), never a "no".
TEST_P(RightsMatrixTest, ADatabaseFailureIsAnErrorNotANo) {
  // Nothing has been asked before the drop, so the cached run has no earlier answer to fall back
  // on.
  ASSERT_EQ(db_.engine().Exec("DROP TABLE " + db::QuoteName("team_members")).err, nullptr);
  // Nobody's right, a direct share and a team: the check must fail for all three, even where the
  // direct share alone could have decided.
  for (const char* name : {"stranger", "user share 0 of the list", "space team 1 admin"}) {
    SCOPED_TRACE(name);
    for (const Check& c : Checks()) {
      if (!c.reads_shares) continue;
      SCOPED_TRACE(c.name);
      auto got = Ask(c, Named(name));
      EXPECT_NE(got.err, nullptr);
      // The value stays false beside the error, so code that looks at the value alone still
      // refuses.
      EXPECT_FALSE(got.value);
    }
  }
  // The listing must report the failure as well, not pass it off as an empty page.
  models::User caller = Named("user share 0 of the list").user;
  OpContext ctx{db_.engine(), caller};
  List probe;
  EXPECT_NE(probe.ReadAll(ctx, "", 1).err, nullptr);
}

// The generated names end the test names, as in EveryCheckForEveryPerson/Cached, so one variant
// can be filtered by name.
INSTANTIATE_TEST_SUITE_P(Cache, RightsMatrixTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cached" : "Uncached"; });

}  // namespace
}  // namespace tarvolo::testing
