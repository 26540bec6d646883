// Teams (table `teams`) and their members (table `team_members`); the team shares of lists and
// namespaces are in models/shares/shares.h.
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"
#include "models/accounts/user.h"

namespace tarvolo::models {

// One member as a team lists it: the member's account, flat, plus the member row's admin flag.
struct TeamUser : User {
  bool Admin = false;

  TARVOLO_RECORD()
};

struct Team : db::Record {
  int64_t ID = 0;
  std::string Name;
  std::string Description;
  int64_t CreatedByID = 0;
  User CreatedBy;                    // no column
  db::RefList<TeamUser> Members;     // no column
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()
};

struct TeamMember : db::Record {
  int64_t ID = 0;
  int64_t TeamID = 0;
  int64_t UserID = 0;
  bool Admin = false;
  int64_t Created = 0;

  TARVOLO_RECORD()
};

}  // namespace tarvolo::models
