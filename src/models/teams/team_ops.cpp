// The operations and rights of a team.
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "models/access/teams.h"
#include "models/accounts/user_get.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/teams/team.h"

namespace tarvolo::models {

namespace {

// Looks at team_members alone: a missing team gives false, not an error. With admin_only set, a
// plain member's row does not count either.
web::Result<bool> MemberRowExists(db::Executor& db, int64_t team_id, int64_t user_id, bool admin_only) {
  db::Cond c = db::Cond::Eq("team_id", team_id) && db::Cond::Eq("user_id", user_id);
  if (admin_only) c = c && db::Cond::Eq("admin", true);
  return db.Exist(TeamMember::Desc(), c);
}

}  // namespace

// Only name and description come from the request; identifier, creator and member list are set
// here, so values sent for them are dropped.
web::ErrorPtr Team::Create(OpContext& ctx) {
  if (Name.empty()) return MakeErr<ErrTeamNameCannotBeEmpty>(int64_t{0});
  ID = 0;
  CreatedByID = ctx.caller.ID;
  CreatedBy = ctx.caller;
  Members.reset();
  // A team nobody can reach must never stay behind: the team and its first admin go together.
  auto err = ctx.db.Transaction([&](db::Executor& tx) -> web::ErrorPtr {
    // The caller's account is read inside the transaction, and a failed read ends it before the
    // first insert.
    if (auto user = GetUserByID(tx, ctx.caller.ID); !user.ok()) return user.err;
    if (auto e = tx.Insert(*this)) return e;
    TeamMember first;
    // The team's insert has to come first: it fills ID, which the member row points to.
    first.TeamID = ID;
    first.UserID = ctx.caller.ID;
    first.Admin = true;
    return tx.Insert(first);
  });
  if (err) {
    // The team's insert may have set ID before the member's insert failed, so a team that was not
    // kept goes back to 0.
    ID = 0;
    return err;
  }
  ctx.AfterCommit([] { metrics::UpdateCount(1, metrics::TeamCountKey); });
  return nullptr;
}

// Replaces the whole record by the stored one, creator and members included; on an error the
// record stays as it was.
web::ErrorPtr Team::ReadOne(OpContext& ctx) {
  auto stored = GetTeamByID(ctx.db, ID);
  if (!stored.ok()) return stored.err;
  *this = std::move(stored.value);
  return nullptr;
}

web::Result<Records> Team::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  auto [limit, offset] = getLimitFromPageIndex(page);
  // The subselect, unlike a join, lists a team once even when the caller's pair is stored twice.
  // An empty search becomes "%%", which matches every name, and the order by id keeps the pages
  // steady.
  const std::string sql = "SELECT " + db::ColumnList(Team::Desc(), "teams") +
                          " FROM `teams` WHERE `teams`.`id` IN (SELECT `team_id` FROM `team_members` WHERE "
                          "`user_id` = ?) AND `teams`.`name` LIKE ? ORDER BY `teams`.`id`" +
                          db::LimitText(limit, offset);
  auto teams = ctx.db.FindSQL<Team>(sql, {ctx.caller.ID, "%" + std::string(search) + "%"});
  if (!teams.ok()) return teams.err;
  std::vector<Team*> page_teams;
  // The pointers lead into teams.value, so that vector must not grow or be moved from until
  // AddTeamDetails has filled the teams.
  for (Team& t : teams.value) page_teams.push_back(&t);
  if (auto err = AddTeamDetails(ctx.db, page_teams)) return err;
  return RecordsOf(std::move(teams.value));
}

web::ErrorPtr Team::Update(OpContext& ctx) {
  if (Name.empty()) return MakeErr<ErrTeamNameCannotBeEmpty>(int64_t{0});
  if (auto stored = GetTeamByID(ctx.db, ID); !stored.ok()) return stored.err;
  // The field list keeps a sent creator or creation time out of the update. An empty description
  // means unchanged: name "Ops" with description "" renames the team and keeps its stored text.
  std::vector<const db::Field*> fields{&db::FieldOf<Team>(&Team::Name)};
  if (!Description.empty()) fields.push_back(&db::FieldOf<Team>(&Team::Description));
  if (auto r = ctx.db.Update(*this, db::Cond::Eq("id", ID), fields); !r.ok()) return r.err;
  // Reading back gives the caller the stored description, creator and members instead of the
  // partly filled request.
  return ReadOne(ctx);
}

web::ErrorPtr Team::Delete(OpContext& ctx) {
  const int64_t id = ID;
  // Team, member rows and shares go in one transaction; an error from any step is returned out of
  // it, so no member or share is left pointing to a deleted team.
  auto err = ctx.db.Transaction([id](db::Executor& tx) -> web::ErrorPtr {
    if (auto r = tx.Delete(Team::Desc(), db::Cond::Eq("id", id)); !r.ok()) return r.err;
    if (auto r = tx.Delete(TeamMember::Desc(), db::Cond::Eq("team_id", id)); !r.ok()) return r.err;
    return DeleteTeamShares(tx, id);
  });
  if (err) return err;
  ctx.AfterCommit([] { metrics::UpdateCount(-1, metrics::TeamCountKey); });
  return nullptr;
}

web::Result<bool> Team::CanCreate(OpContext&) { return true; }
web::Result<bool> Team::CanRead(OpContext& ctx) { return MemberRowExists(ctx.db, ID, ctx.caller.ID, false); }
// Loading the team first makes a missing one ErrTeamDoesNotExist here, and so in CanUpdate and
// CanDelete, where CanRead just answers false.
web::Result<bool> Team::IsAdmin(OpContext& ctx) {
  if (auto stored = GetTeamByID(ctx.db, ID); !stored.ok()) return stored.err;
  return MemberRowExists(ctx.db, ID, ctx.caller.ID, true);
}
web::Result<bool> Team::CanUpdate(OpContext& ctx) { return IsAdmin(ctx); }
web::Result<bool> Team::CanDelete(OpContext& ctx) { return IsAdmin(ctx); }

web::ErrorPtr TeamMember::Create(OpContext& ctx) {
  if (auto team = GetTeamByID(ctx.db, TeamID); !team.ok()) return team.err;
  if (auto user = GetUserByID(ctx.db, UserID); !user.ok()) return user.err;
  auto member = MemberRowExists(ctx.db, TeamID, UserID, false);
  if (!member.ok()) return member.err;
  if (member.value) return MakeErr<ErrUserIsMemberOfTeam>(TeamID, UserID);
  // A sent identifier is dropped, so the insert cannot collide with another member's row over it.
  ID = 0;
  auto err = ctx.db.Insert(*this);
  // Another request stored the same pair since the read above: answered like that read.
  if (db::FaultOf(err) == db::Fault::DuplicateKey) return MakeErr<ErrUserIsMemberOfTeam>(TeamID, UserID);
  return err;
}

web::ErrorPtr TeamMember::Delete(OpContext& ctx) {
  return ctx.db.Transaction([this](db::Executor& tx) -> web::ErrorPtr {
    // Users, not rows: a pair stored twice before it became unique is still one member. On MySQL
    // a locking read: members leaving at once count one after another, else each sees the others.
    const std::string lock(tx.ForUpdate());
    auto members = tx.QueryInts("SELECT COUNT(DISTINCT `user_id`) FROM `team_members` WHERE `team_id` = ?" + lock,
                                {TeamID});
    if (!members.ok()) return members.err;
    // With two members leaving at once, the first counts 2 and is deleted; the second then counts
    // 1 and is refused.
    if (members.value.at(0) == 1) return MakeErr<ErrCannotDeleteLastTeamMember>(TeamID, UserID);
    // Matching by pair instead of row id removes every copy of a pair stored twice.
    auto r = tx.Delete(TeamMember::Desc(), db::Cond::Eq("team_id", TeamID) && db::Cond::Eq("user_id", UserID));
    return r.ok() ? nullptr : r.err;
  });
}

// Asks about the caller, not about UserID, which names the member being added or removed.
web::Result<bool> TeamMember::IsAdmin(OpContext& ctx) { return MemberRowExists(ctx.db, TeamID, ctx.caller.ID, true); }
web::Result<bool> TeamMember::CanCreate(OpContext& ctx) { return IsAdmin(ctx); }
web::Result<bool> TeamMember::CanDelete(OpContext& ctx) { return IsAdmin(ctx); }

}  // namespace tarvolo::models
