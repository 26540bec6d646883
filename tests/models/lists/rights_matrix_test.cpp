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
#include "support/rights_matrix.h"

namespace tarvolo::testing {
namespace {

using models::List;
using models::Namespace;
using models::OpContext;

struct Check {
  const char* name;
  std::function<web::Result<bool>(OpContext&, const RightsMatrix&)> run;
  std::function<bool(const MatrixPerson&)> expect;
  bool reads_shares = true;  // false: decided without a query about shares
};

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

const std::vector<Check>& Checks() {
  using M = const RightsMatrix&;
  static const std::vector<Check> checks = {
      {"list CanRead", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanRead(c); },
       [](const MatrixPerson& p) { return p.on_list >= 0; }},
      {"list CanWrite", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanWrite(c); },
       [](const MatrixPerson& p) { return p.on_list >= 1; }},
      {"list CanUpdate", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanUpdate(c); },
       [](const MatrixPerson& p) { return p.on_list >= 1; }},
      {"list CanDelete", [](OpContext& c, M m) { return ListRecord(m.list.ID).CanDelete(c); },
       [](const MatrixPerson& p) { return p.on_list >= 2; }},
      {"list IsAdmin", [](OpContext& c, M m) { return ListRecord(m.list.ID).IsAdmin(c); },
       [](const MatrixPerson& p) { return p.on_list >= 2; }},
      {"other list CanRead", [](OpContext& c, M m) { return ListRecord(m.other.ID).CanRead(c); },
       [](const MatrixPerson& p) { return p.on_other >= 0; }},
      {"other list CanWrite", [](OpContext& c, M m) { return ListRecord(m.other.ID).CanWrite(c); },
       [](const MatrixPerson& p) { return p.on_other >= 1; }},
      {"other list CanDelete", [](OpContext& c, M m) { return ListRecord(m.other.ID).CanDelete(c); },
       [](const MatrixPerson& p) { return p.on_other >= 2; }},
      {"list CanCreate in the namespace",
       [](OpContext& c, M m) {
         List l;
         l.NamespaceID = m.ns.ID;
         return l.CanCreate(c);
       },
       [](const MatrixPerson& p) { return p.on_ns >= 1; }},
      {"namespace CanRead", [](OpContext& c, M m) { return NsRecord(m.ns.ID).CanRead(c); },
       [](const MatrixPerson& p) { return p.on_ns >= 0; }},
      {"namespace CanWrite", [](OpContext& c, M m) { return NsRecord(m.ns.ID).CanWrite(c); },
       [](const MatrixPerson& p) { return p.on_ns >= 1; }},
      {"namespace CanUpdate", [](OpContext& c, M m) { return NsRecord(m.ns.ID).CanUpdate(c); },
       [](const MatrixPerson& p) { return p.on_ns >= 2; }},
      {"namespace CanDelete", [](OpContext& c, M m) { return NsRecord(m.ns.ID).CanDelete(c); },
       [](const MatrixPerson& p) { return p.on_ns >= 2; }},
      {"namespace IsAdmin", [](OpContext& c, M m) { return NsRecord(m.ns.ID).IsAdmin(c); },
       [](const MatrixPerson& p) { return p.on_ns >= 2; }},
      {"namespace CanCreate", [](OpContext& c, M) { return NsRecord(0).CanCreate(c); },
       [](const MatrixPerson&) { return true; }, false},
      {"pseudo namespace CanRead", [](OpContext& c, M) { return NsRecord(-1).CanRead(c); },
       [](const MatrixPerson&) { return false; }, false},
      {"list CanCreate in the pseudo namespace",
       [](OpContext& c, M) {
         List l;
         l.NamespaceID = -1;
         return l.CanCreate(c);
       },
       [](const MatrixPerson&) { return false; }},
  };
  return checks;
}

// The ids of what a listing shows (-1: the pseudo namespace).
template <class R>
std::set<int64_t> Listed(OpContext& ctx) {
  R probe;
  auto rows = probe.ReadAll(ctx, "", 1);
  EXPECT_EQ(rows.err, nullptr);
  std::set<int64_t> ids;
  if (rows.ok() && rows.value) {
    for (auto& r : *rows.value) ids.insert(dynamic_cast<R&>(*r).ID);
  }
  return ids;
}
std::set<int64_t> ListedLists(OpContext& ctx) { return Listed<List>(ctx); }
std::set<int64_t> ListedNamespaces(OpContext& ctx) { return Listed<Namespace>(ctx); }

class RightsMatrixTest : public RightsMatrixDB, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RightsMatrixDB::SetUp();
    if (GetParam()) db_.engine().SetCache(db::MakeMemoryCache(10000, std::chrono::seconds(600)));
  }
  web::Result<bool> Ask(const Check& c, const MatrixPerson& p) {
    models::User caller = p.Caller();
    OpContext ctx{db_.engine(), caller};
    return c.run(ctx, m_);
  }
};

TEST_P(RightsMatrixTest, EveryCheckForEveryPerson) {
  for (const MatrixPerson& p : m_.people) {
    for (const Check& c : Checks()) {
      SCOPED_TRACE(p.name + ": " + c.name);
      auto got = Ask(c, p);
      ASSERT_EQ(got.err, nullptr) << got.err->Message();
      EXPECT_EQ(got.value, c.expect(p));
    }
  }
}

TEST_P(RightsMatrixTest, ListingsShowWhatTheMatrixSays) {
  for (const MatrixPerson& p : m_.people) {
    SCOPED_TRACE(p.name);
    models::User caller = p.Caller();
    OpContext ctx{db_.engine(), caller};
    std::set<int64_t> lists, namespaces;
    if (p.on_list >= 0) lists.insert(m_.list.ID);
    if (p.on_other >= 0) lists.insert(m_.other.ID);
    if (p.on_ns >= 0) namespaces.insert(m_.ns.ID);
    if (p.shared_one_by_one) namespaces.insert(-1);
    EXPECT_EQ(ListedLists(ctx), lists);
    EXPECT_EQ(ListedNamespaces(ctx), namespaces);
  }
}

// A removed membership or share takes the right away at the next check, cache or not.
TEST_P(RightsMatrixTest, ARemovedMemberOrShareLosesTheRightAtOnce) {
  const MatrixPerson& member = m_.Get("tl1m");
  const MatrixPerson& user = m_.Get("un2");
  const Check& write = Checks()[1];
  const Check& ns_delete = Checks()[12];
  ASSERT_TRUE(Ask(write, member).value);
  ASSERT_TRUE(Ask(ns_delete, user).value);
  {
    models::User caller = member.Caller();
    OpContext ctx{db_.engine(), caller};
    ASSERT_EQ(ListedLists(ctx).count(m_.list.ID), 1u);
  }

  ASSERT_EQ(db_.engine().Delete(models::TeamMember::Desc(),
                                db::Cond::Eq("team_id", member.team) && db::Cond::Eq("user_id", member.user.ID)).err,
            nullptr);
  ASSERT_EQ(db_.engine().Delete(models::NamespaceUser::Desc(), db::Cond::Eq("user_id", user.user.ID)).err, nullptr);

  EXPECT_FALSE(Ask(write, member).value);
  EXPECT_FALSE(Ask(Checks()[0], member).value);
  EXPECT_FALSE(Ask(ns_delete, user).value);
  EXPECT_FALSE(Ask(Checks()[0], user).value);
  models::User caller = member.Caller();
  OpContext ctx{db_.engine(), caller};
  EXPECT_TRUE(ListedLists(ctx).empty());
  // The other admin of that team keeps the right.
  EXPECT_TRUE(Ask(write, m_.Get("tl1a")).value);
}

// A failing database is an error of the check (answered 500), never a "no".
TEST_P(RightsMatrixTest, ADatabaseFailureIsAnErrorNotANo) {
  ASSERT_EQ(db_.engine().Exec("DROP TABLE " + db::QuoteName("team_members")).err, nullptr);
  for (const char* name : {"stranger", "ul0", "tn1a"}) {
    SCOPED_TRACE(name);
    for (const Check& c : Checks()) {
      if (!c.reads_shares) continue;
      SCOPED_TRACE(c.name);
      auto got = Ask(c, m_.Get(name));
      EXPECT_NE(got.err, nullptr);
      EXPECT_FALSE(got.value);
    }
  }
  models::User caller = m_.Get("ul0").Caller();
  OpContext ctx{db_.engine(), caller};
  List probe;
  EXPECT_NE(probe.ReadAll(ctx, "", 1).err, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cache, RightsMatrixTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cached" : "Uncached"; });

}  // namespace
}  // namespace tarvolo::testing
