// Teams (table `teams`) and their members (table `team_members`); the team shares of lists and
// namespaces are in models/shares/shares.h.
//
// Members read a team; its admins change it, delete it and manage its members. A team and its
// first admin member are written together, and a team goes together with its members and shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/descriptor.h"
#include "db/engine.h"
#include "models/user.h"
#include "models/operation.h"
#include "web/web.h"

namespace tarvolo::models {

// One member as a team lists it: the member's account, flat, plus the member row's admin flag.
struct TeamUser : User {
  bool Admin = false;

  TARVOLO_RECORD()
};

struct Team : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  std::string Name;
  std::string Description;
  int64_t CreatedByID = 0;
  User CreatedBy;                    // no column
  db::RefList<TeamUser> Members;     // no column
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()

  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  web::Result<Records> ReadAll(OpContext& ctx, std::string_view search, int64_t page) override;
  web::ErrorPtr ReadOne(OpContext& ctx) override;
  web::ErrorPtr Update(OpContext& ctx) override;

  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanRead(OpContext& ctx) override;
  web::Result<bool> CanUpdate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
  web::Result<bool> IsAdmin(OpContext& ctx) override;
};

struct TeamMember : db::Record, CRUDable, Rights {
  int64_t ID = 0;
  int64_t TeamID = 0;
  int64_t UserID = 0;
  bool Admin = false;
  int64_t Created = 0;

  TARVOLO_RECORD()

  // Create: a pair already stored, also by a request running at the same time, is
  // ErrUserIsMemberOfTeam. Delete: the last member of a team stays.
  web::ErrorPtr Create(OpContext& ctx) override;
  web::ErrorPtr Delete(OpContext& ctx) override;
  // A MySQL deadlock between simultaneous adds runs the add again, which then finds the pair.
  bool Transactional(Action a) const override { return a == Action::Create; }

  web::Result<bool> CanCreate(OpContext& ctx) override;
  web::Result<bool> CanDelete(OpContext& ctx) override;
  web::Result<bool> IsAdmin(OpContext& ctx) override;
};

// Fills every team's creator (an empty user when gone) and members: two statements for any
// number of teams.
web::ErrorPtr AddTeamDetails(db::Executor& db, const std::vector<Team*>& teams);

// The stored team with creator and members; an identifier below 1 or a missing team is
// ErrTeamDoesNotExist(id).
web::Result<Team> GetTeamByID(db::Executor& db, int64_t id);

}  // namespace tarvolo::models
