// The rights matrix: one small set of people, one namespace and two lists, with every way a right
// can reach a user, and what each person should hold. Shared by the tests of every record whose
// rights rest on lists and namespaces. Header-only; programs that include it link tarvolo_models.
//
//   namespace "matrix-space" of `nsowner`
//     list "matrix-list" (the list) of `owner`
//     list "other-list" of `nsowner`
//   ul0 ul1 ul2      a user share of the list at level 0, 1, 2
//   un0 un1 un2      a user share of the namespace at level 0, 1, 2
//   tl0m tl0a ...    member and admin of a team with a share of the list at level 0, 1, 2
//   tn0m tn0a ...    member and admin of a team with a share of the namespace at level 0, 1, 2
//   odd              user and team shares of the list and the namespace at level 5
//   stranger         nothing
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/engine.h"
#include "models/user.h"
#include "models/lists/list.h"
#include "models/namespaces/namespace.h"
#include "models/shares/shares.h"
#include "models/teams/team.h"
#include "support/accounts_fixture.h"

namespace tarvolo::testing {

// support/rights_fixture.h has a RightsMatrix of its own and test_server links both: a namespace
// of its own keeps the two types (and their destructors) apart.
inline namespace shares_matrix {

inline constexpr int kNone = -1;  // no right at all

struct MatrixPerson {
  std::string name;
  models::User user;      // as stored
  int on_list = kNone;    // the highest level held on the list (2 for its owner)
  int on_other = kNone;   // ... on the other list
  int on_ns = kNone;      // ... on the namespace (2 for its owner)
  bool shared_one_by_one = false;  // the list reaches the person through a share of the list itself
  int64_t team = 0;       // the team the person is in, if any

  // The caller as a token names it: identifier and user name only.
  models::User Caller() const {
    models::User c;
    c.ID = user.ID;
    c.Username = user.Username;
    return c;
  }
};

struct RightsMatrix {
  models::Namespace ns;
  models::List list, other;
  std::vector<MatrixPerson> people;
  int64_t list_teams[3] = {0, 0, 0};
  int64_t ns_teams[3] = {0, 0, 0};

  const MatrixPerson& Get(const std::string& name) const {
    auto it = std::find_if(people.begin(), people.end(), [&](const MatrixPerson& p) { return p.name == name; });
    if (it == people.end()) ADD_FAILURE() << "no person " << name;
    return *it;
  }
};

namespace matrix_detail {

template <class R>
R Insert(db::Executor& db, R rec) {
  EXPECT_EQ(db.Insert(rec), nullptr) << rec.Describe().name;
  return rec;
}

inline models::User AddPerson(db::Executor& db, const std::string& name) {
  models::User u;
  u.Username = "m-" + name;
  u.Password = FixtureHash();
  u.IsActive = true;
  return Insert(db, u);
}

template <class S>
void Share(db::Executor& db, int64_t subject, int64_t object, int64_t level) {
  S s;
  s.SubjectID = subject;
  s.ObjectID = object;
  s.Right = static_cast<models::Right>(level);
  Insert(db, s);
}

inline int64_t AddTeam(db::Executor& db, const std::string& name, int64_t creator) {
  models::Team t;
  t.Name = name;
  t.CreatedByID = creator;
  return Insert(db, t).ID;
}

inline void AddMember(db::Executor& db, int64_t team, int64_t user, bool admin) {
  models::TeamMember m;
  m.TeamID = team;
  m.UserID = user;
  m.Admin = admin;
  Insert(db, m);
}

}  // namespace matrix_detail

// Builds the matrix into `db` (every table must exist).
inline RightsMatrix BuildRightsMatrix(db::Executor& db) {
  using namespace matrix_detail;
  RightsMatrix m;
  m.people.reserve(32);  // references to people stay valid while they are added
  auto person = [&](const std::string& name) -> MatrixPerson& {
    MatrixPerson p;
    p.name = name;
    p.user = AddPerson(db, name);
    m.people.push_back(p);
    return m.people.back();
  };
  MatrixPerson& owner = person("owner");
  owner.on_list = 2;
  const int64_t owner_id = owner.user.ID;
  MatrixPerson& nsowner = person("nsowner");
  nsowner.on_ns = 2;
  nsowner.on_other = 2;
  const int64_t nsowner_id = nsowner.user.ID;

  m.ns.Name = "matrix-space";
  m.ns.OwnerID = nsowner_id;
  m.ns = Insert(db, m.ns);
  m.list.Title = "matrix-list";
  m.list.OwnerID = owner_id;
  m.list.NamespaceID = m.ns.ID;
  m.list = Insert(db, m.list);
  m.other.Title = "other-list";
  m.other.OwnerID = nsowner_id;
  m.other.NamespaceID = m.ns.ID;
  m.other = Insert(db, m.other);

  for (int level = 0; level <= 2; ++level) {
    const std::string l = std::to_string(level);
    MatrixPerson& ul = person("ul" + l);
    ul.on_list = level;
    ul.shared_one_by_one = true;
    Share<models::ListUser>(db, ul.user.ID, m.list.ID, level);

    MatrixPerson& un = person("un" + l);
    un.on_list = un.on_other = un.on_ns = level;
    Share<models::NamespaceUser>(db, un.user.ID, m.ns.ID, level);

    m.list_teams[level] = AddTeam(db, "list-team-" + l, owner_id);
    Share<models::TeamList>(db, m.list_teams[level], m.list.ID, level);
    m.ns_teams[level] = AddTeam(db, "ns-team-" + l, nsowner_id);
    Share<models::TeamNamespace>(db, m.ns_teams[level], m.ns.ID, level);
    for (const char* role : {"m", "a"}) {
      MatrixPerson& tl = person("tl" + l + role);
      tl.on_list = level;
      tl.shared_one_by_one = true;
      tl.team = m.list_teams[level];
      AddMember(db, tl.team, tl.user.ID, role[0] == 'a');
      MatrixPerson& tn = person("tn" + l + role);
      tn.on_list = tn.on_other = tn.on_ns = level;
      tn.team = m.ns_teams[level];
      AddMember(db, tn.team, tn.user.ID, role[0] == 'a');
    }
  }

  MatrixPerson& odd = person("odd");
  const int64_t odd_team = AddTeam(db, "odd-team", odd.user.ID);
  odd.team = odd_team;
  AddMember(db, odd_team, odd.user.ID, true);
  Share<models::ListUser>(db, odd.user.ID, m.list.ID, 5);
  Share<models::NamespaceUser>(db, odd.user.ID, m.ns.ID, 5);
  Share<models::TeamList>(db, odd_team, m.list.ID, 5);
  Share<models::TeamNamespace>(db, odd_team, m.ns.ID, 5);

  person("stranger");
  return m;
}

// A fresh database with every table and the matrix in it.
class RightsMatrixDB : public AccountsDB {
 protected:
  void SetUp() override {
    AccountsDB::SetUp();
    if (HasFatalFailure()) return;
    m_ = BuildRightsMatrix(db_.engine());
  }
  RightsMatrix m_;
};

}  // namespace shares_matrix

}  // namespace tarvolo::testing
