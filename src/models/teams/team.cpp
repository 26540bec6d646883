/*
 * Describes the team records to the database, JSON and validation layers, each description being a
 * function-local static that is built on the first call and shared by reference from then on.
 */
#include "models/teams/team.h"

namespace tarvolo::models {

// Starts from the fields of User::Desc() and adds the admin flag; calling it inside the
// initializer guarantees the user descriptor exists first.
const db::Descriptor& TeamUser::Desc() {
  static const db::Descriptor d =
      db::Extend<TeamUser>(User::Desc(), "TeamUser", "", {db::F("Admin", &TeamUser::Admin).Json("admin")});
  return d;
}

const db::Descriptor& Team::Desc() {
  using db::F;
  // The upper rune limits equal the varchar(250) widths, so change both together.
  static const db::Descriptor d = db::MakeDescriptor<Team>("Team", "teams", {
      F("ID", &Team::ID).Json("id").PK().Param("team"),
      F("Name", &Team::Name).Json("name").Sql("varchar(250)").NotNull().Valid("required,runelength(5|250)"),
      F("Description", &Team::Description).Json("description").Sql("varchar(250)").Valid("runelength(0|250)"),
      F("CreatedByID", &Team::CreatedByID).Sql("int(11)").NotNull().Index(),
      F("CreatedBy", &Team::CreatedBy).Json("createdBy"),
      F("Members", &Team::Members).Json("members"),
      F("Created", &Team::Created).Json("created").Created(),
      F("Updated", &Team::Updated).Json("updated").Updated(),
  });
  return d;
}

const db::Descriptor& TeamMember::Desc() {
  using db::F;
  // The lambda lets the unique key be set before the descriptor becomes const. The key takes
  // column names, not field names: user 7 can be in teams 3 and 4, but not twice in 3.
  static const db::Descriptor d = [] {
    db::Descriptor desc = db::MakeDescriptor<TeamMember>("TeamMember", "team_members", {
        F("ID", &TeamMember::ID).Json("id").PK(),
        F("TeamID", &TeamMember::TeamID).Sql("int(11)").NotNull().Index().Param("team"),
        F("UserID", &TeamMember::UserID).Json("userID").Sql("int(11)").NotNull().Index().Param("user"),
        F("Admin", &TeamMember::Admin).Json("admin").Sql("tinyint(1)").Index(),
        F("Created", &TeamMember::Created).Json("created").Created().NotNull(),
    });
    // One row per team and user, also when two requests add the same user at once.
    desc.unique_together = {{"team_id", "user_id"}};
    return desc;
  }();
  return d;
}

}  // namespace tarvolo::models
