// Teams and members from code: the lifecycle and membership table, listings in a fixed number
// of statements, and the delete that takes members and shares along (read back through SQL).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/config.h"
#include "db/cache.h"
#include "models/access/access.h"
#include "models/shares/shares.h"
#include "models/teams/team.h"
#include "collab_fixture.h"

namespace tarvolo::testing {
namespace {

using models::OpContext;
using models::Team;
using models::TeamMember;

// Fixture for calling team models the way a request does: Run asks the record's own rights check
// first and then performs the operation, and Member wraps that for one membership row.
class Teams : public CollabDB {
 protected:
  void SetUp() override {
    CollabDB::SetUp();
    // Set for each test after the base set-up, so a listing of six teams still fits on one page.
    config::Set("service.pagecount", "50");
  }
  // What the handler would answer: 0 done, 403 refused, else the error's code.
  template <class R, class Check, class Op>
  int Run(const std::string& who, R& rec, Check check, Op op) {
    // Check and operation run on the same record in one context, so whatever the check loads into
    // rec is there for the operation. The operation is not reached after an error or a refusal.
    return As(who, [&](OpContext& c) {
      auto can = (rec.*check)(c);
      // An error from the check wins over a refusal. That is why updating team 999999 is expected
      // to give ErrCodeTeamDoesNotExist rather than 403.
      if (!can.ok()) return CodeOf(can.err);
      if (!can.value) return 403;
      return CodeOf((rec.*op)(c));
    });
  }
  // One helper for both directions: add picks the create pair or the delete pair. The caller who
  // acts and the user who is added or removed are separate, so leaving a team is a call with the
  // same person in both places.
  int Member(const std::string& who, int64_t team, int64_t user, bool admin, bool add) {
    TeamMember m;
    m.TeamID = team;
    m.UserID = user;
    m.Admin = admin;
    return add ? Run(who, m, &TeamMember::CanCreate, &TeamMember::Create)
               : Run(who, m, &TeamMember::CanDelete, &TeamMember::Delete);
  }
  int64_t Id(const std::string& who) { return m_.Get(who).user.ID; }
};

TEST_F(Teams, LifecycleAndMembership) {
  Team t;
  t.Name = "Cooks";
  ASSERT_EQ(Run("stranger", t, &Team::CanCreate, &Team::Create), 0);
  EXPECT_EQ(t.CreatedBy.ID, Id("stranger"));
  // The answer carries no member list although the creator's row was written, so that row, with
  // its admin flag, is counted through SQL below.
  EXPECT_FALSE(t.Members.has_value());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_members` WHERE `team_id` = ? AND `user_id` = ? AND `admin` = 1",
                  {t.ID, Id("stranger")}),
            1);
  const int64_t team = t.ID;

  // The steps share one team and depend on their order. "The last member stays" must run while
  // stranger is alone, and "add again" needs the ul0 row from the step before. The members go from
  // stranger, to plus ul0, plus ul1 as admin, plus ul2, and then minus stranger, which leaves
  // three.
  struct Step {
    const char* what;
    std::function<int()> run;
    int want;
  } steps[] = {
      {"a non-member cannot read", [&] { Team r; r.ID = team; return Run("ul0", r, &Team::CanRead, &Team::ReadOne); }, 403},
      {"a missing team reads as refused", [&] { Team r; r.ID = 999999; return Run("stranger", r, &Team::CanRead, &Team::ReadOne); }, 403},
      {"the last member stays", [&] { return Member("stranger", team, Id("stranger"), false, false); }, models::ErrCodeCannotDeleteLastTeamMember},
      {"add a member", [&] { return Member("stranger", team, Id("ul0"), false, true); }, 0},
      {"add again", [&] { return Member("stranger", team, Id("ul0"), true, true); }, models::ErrCodeUserIsMemberOfTeam},
      {"add user 0", [&] { return Member("stranger", team, 0, false, true); }, models::ErrCodeUserDoesNotExist},
      {"add a missing user", [&] { return Member("stranger", team, 999999, false, true); }, models::ErrCodeUserDoesNotExist},
      {"a plain member cannot add", [&] { return Member("ul0", team, Id("ul1"), false, true); }, 403},
      {"a plain member cannot update", [&] { Team u; u.ID = team; u.Name = "Bakers"; return Run("ul0", u, &Team::CanUpdate, &Team::Update); }, 403},
      {"a plain member cannot delete", [&] { Team d; d.ID = team; return Run("ul0", d, &Team::CanDelete, &Team::Delete); }, 403},
      {"update a missing team", [&] { Team u; u.ID = 999999; u.Name = "Bakers"; return Run("stranger", u, &Team::CanUpdate, &Team::Update); }, models::ErrCodeTeamDoesNotExist},
      {"removing a non-member is no error", [&] { return Member("stranger", team, Id("ul2"), false, false); }, 0},
      {"add an admin", [&] { return Member("stranger", team, Id("ul1"), true, true); }, 0},
      {"the new admin adds", [&] { return Member("ul1", team, Id("ul2"), false, true); }, 0},
      {"an admin leaves", [&] { return Member("stranger", team, Id("stranger"), false, false); }, 0},
      {"the former admin is refused", [&] { return Member("stranger", team, Id("ul2"), false, false); }, 403},
  };
  // A failed step does not stop the loop, so one early failure can make later steps fail as well;
  // look at the first one reported.
  for (Step& s : steps) EXPECT_EQ(s.run(), s.want) << s.what;

  // Read as ul0, a plain member, because reading needs membership but not the admin flag. The
  // creator is still named although stranger has left the team.
  Team read;
  read.ID = team;
  ASSERT_EQ(Run("ul0", read, &Team::CanRead, &Team::ReadOne), 0);
  EXPECT_EQ(read.CreatedBy.ID, Id("stranger"));
  EXPECT_EQ(read.CreatedBy.Email, "");
  ASSERT_TRUE(read.Members.has_value());
  ASSERT_EQ(read.Members->size(), 3u);  // ul0, ul1 (admin), ul2
  // The indexes rely on the members coming back as ul0, ul1, ul2, which is also the order in which
  // the steps added them.
  EXPECT_EQ((*read.Members)[1]->ID, Id("ul1"));
  EXPECT_TRUE((*read.Members)[1]->Admin);
  EXPECT_FALSE((*read.Members)[0]->Admin);

  // ul1 did not create the team, so the right to rename it comes from the admin flag. Members is
  // not set here, so the three found afterwards were filled in during the call.
  Team up;
  up.ID = team;
  up.Name = "Bakers";
  ASSERT_EQ(Run("ul1", up, &Team::CanUpdate, &Team::Update), 0);
  EXPECT_EQ(up.Name, "Bakers");
  EXPECT_EQ(up.Members->size(), 3u);

  // The search matches inside the name: "ake" is found in "Bakers" but not in "Cooks", so this
  // also shows that the rename was stored.
  auto listed = As("ul0", [&](OpContext& c) { return Team().ReadAll(c, "ake", 1); });
  ASSERT_TRUE(listed.ok() && listed.value);
  ASSERT_EQ(listed.value->size(), 1u);
  auto none = As("un0", [&](OpContext& c) { return Team().ReadAll(c, "", 1); });
  ASSERT_TRUE(none.ok() && none.value);
  EXPECT_TRUE(none.value->empty());  // [] rather than null
}

TEST_F(Teams, AListingCostsTheSameStatementsForOneTeamOrMany) {
  auto capture = std::make_shared<LogCapture>();
  auto logged = db_.Logged(capture);
  // Returns the growth of the log during one ReadAll and the number of teams listed. The size is
  // taken inside the lambda, so statements logged between two calls are not counted.
  auto statements = [&](const std::string& who) {
    const size_t before = capture->Size();
    models::User caller = m_.Get(who).Caller();
    OpContext ctx{*logged, caller};
    auto r = Team().ReadAll(ctx, "", 1);
    EXPECT_TRUE(r.ok() && r.value);
    return std::make_pair(capture->Size() - before, r.value ? r.value->size() : 0);
  };
  const MatrixPerson& busy = m_.Get("stranger");
  for (int i = 0; i < 6; ++i) {
    Team t;
    t.Name = "busy team " + std::to_string(i);
    ASSERT_EQ(As(busy.user, [&](OpContext& c) { return t.Create(c); }), nullptr);
  }
  auto one = statements("ul0");  // no team: nothing to attach
  auto few = statements("tl0m");
  auto many = statements("stranger");
  EXPECT_EQ(few.second, 1u);
  EXPECT_EQ(many.second, 6u);
  // One team against six: a query issued per team would add five statements to the second count
  // and break the equality.
  EXPECT_EQ(few.first, many.first);
  // An empty page may skip the queries that attach data to teams, so it may cost less but not
  // more.
  EXPECT_LE(one.first, few.first);
}

// Run with and without the query cache: a former member loses the team's rights at once.
class TeamDelete : public Teams, public ::testing::WithParamInterface<bool> {};

TEST_P(TeamDelete, TakesMembersAndSharesAlong) {
  // An entry lives for 60 seconds, far longer than the test should take, so a stale right cannot
  // pass by expiring; the writes themselves must make it disappear.
  if (GetParam()) db_.engine().SetCache(db::MakeMemoryCache(1000, std::chrono::seconds(60)));
  const int64_t team = m_.list_teams[2];
  const MatrixPerson& member = m_.Get("tl2m");
  auto writes = [&] { return models::HoldsOnList(db_.engine(), member.user.ID, m_.list.ID, models::Need::Write).value; };
  // Establishes the right that is lost later and, with the cache on, asks the question once before
  // the membership changes.
  ASSERT_TRUE(writes());
  // A namespace share of the same team, to see both kinds go.
  models::TeamNamespace tn;
  // In a share the subject is who receives the right, here the team, and the object is what is
  // shared.
  tn.SubjectID = team;
  tn.ObjectID = m_.ns.ID;
  ASSERT_EQ(db_.engine().Insert(tn), nullptr);

  EXPECT_EQ(Member("tl2a", team, member.user.ID, false, false), 0);
  EXPECT_FALSE(writes());  // removed from the team: the right is gone
  EXPECT_EQ(Member("tl2a", team, member.user.ID, false, true), 0);
  EXPECT_TRUE(writes());

  Team d;
  d.ID = team;
  ASSERT_EQ(Run("tl2a", d, &Team::CanDelete, &Team::Delete), 0);
  // The user and the list still exist; the right is gone because it came through the team.
  EXPECT_FALSE(writes());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `teams` WHERE `id` = ?", {team}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_members` WHERE `team_id` = ?", {team}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_list` WHERE `team_id` = ?", {team}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_namespaces` WHERE `team_id` = ?", {team}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `team_list` WHERE `team_id` = ?", {m_.list_teams[1]}), 1);  // others stay
}

// Bool() yields false and true, so the test runs once without the cache and once with it.
INSTANTIATE_TEST_SUITE_P(Cache, TeamDelete, ::testing::Bool());

}  // namespace
}  // namespace tarvolo::testing
