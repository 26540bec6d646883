// Reading teams with their creators and members.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/attach.h"
#include "models/error.h"
#include "models/teams/team.h"

namespace tarvolo::models {

namespace {

// A member row read with its team, to hand each member to its team.
struct MemberOfTeam : TeamUser {
  int64_t TeamID = 0;
  TARVOLO_RECORD()
};

const db::Descriptor& MemberOfTeam::Desc() {
  // Extends the listed member, so the order is account, admin flag, team id, as in the SELECT of
  // AddTeamDetails.
  static const db::Descriptor d = db::Extend<MemberOfTeam>(TeamUser::Desc(), "MemberOfTeam", "",
                                                           {db::F("TeamID", &MemberOfTeam::TeamID)});
  return d;
}

}  // namespace

web::ErrorPtr AddTeamDetails(db::Executor& db, const std::vector<Team*>& teams) {
  // Without teams there are no ids to put into the IN condition below.
  if (teams.empty()) return nullptr;
  std::vector<Team*> parents = teams;
  // A creator left in the record from before must not remain when the lookup finds no account.
  for (Team* t : parents) t->CreatedBy = User{};
  if (auto err = db::AttachOne(db, parents, &Team::CreatedByID, &Team::CreatedBy)) return err;
  std::vector<int64_t> ids;
  for (const Team* t : teams) ids.push_back(t->ID);
  const db::Cond of = db::Cond::In("tm.team_id", ids);
  // Where both tables have a column, the member's account gives it; only "admin" is the row's.
  auto rows = db.FindSQL<MemberOfTeam>("SELECT " + db::ColumnList(User::Desc(), "users") +
                                           ", tm.`admin`, tm.`team_id` FROM `users` INNER JOIN `team_members` tm"
                                           " ON tm.`user_id` = `users`.`id` WHERE " + of.Sql() + " ORDER BY tm.`id`",
                                       of.Args());
  if (!rows.ok()) return rows.err;
  // Groups the rows by team and keeps their order by member row id. The pointers lead into
  // `rows.value`, which has to outlive the copying below.
  std::map<int64_t, std::vector<const MemberOfTeam*>> of_team;
  for (const MemberOfTeam& m : rows.value) of_team[m.TeamID].push_back(&m);
  for (Team* t : teams) {
    auto it = of_team.find(t->ID);
    if (it == of_team.end()) continue;
    // Starts a new list, so filling the same team twice does not double its members. A team
    // without member rows is skipped above and keeps the Members it came with.
    t->Members.emplace();
    // Copies only the TeamUser part; the team id served the grouping and is dropped.
    for (const MemberOfTeam* m : it->second) t->Members->push_back(std::make_shared<TeamUser>(*m));
  }
  return nullptr;
}

web::Result<Team> GetTeamByID(db::Executor& db, int64_t id) {
  if (id < 1) return MakeErr<ErrTeamDoesNotExist>(id);
  Team t;
  auto found = db.GetByID(t, id);
  if (!found.ok()) return found.err;
  if (!found.value) return MakeErr<ErrTeamDoesNotExist>(id);
  // A single team goes through the batch path and is filled in place through its pointer.
  if (auto err = AddTeamDetails(db, {&t})) return err;
  return t;
}

}  // namespace tarvolo::models
