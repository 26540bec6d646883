// The rights matrix: one namespace and one list in it, reached in every way the rights know, for
// the rights tests of every record. Header-only; programs that include it link tarvolo_models.
//
//   space        namespace owned by namespace_owner
//   list         list in space owned by list_owner (namespace_owner does not own it)
//   other_list   list in space owned by namespace_owner (namespace shares reach it, list shares of
//                `list` do not)
//   people       each with the highest level expected on list, other_list and space (kNone when
//                none): the two owners, user shares 0/1/2 of the list and of the namespace, team
//                shares 0/1/2 of the list and of the namespace (a plain member and the team's admin
//                of each), user and team shares with a level outside 0-2, a stranger.
// A check for a need (read 0, write 1, admin 2) passes exactly when the expected level is at least
// the need's level; a listing for a need shows exactly those objects.
#pragma once

#include <string>
#include <vector>

#include "db/engine.h"
#include "models/lists/list.h"
#include "models/namespaces/namespace.h"
#include "models/shares/shares.h"
#include "models/teams/team.h"
#include "support/accounts_fixture.h"

namespace tarvolo::testing {

class RightsMatrix {
 public:
  static constexpr int kNone = -1;

  struct Person {
    std::string name;
    models::User user;
    int on_list = kNone;
    int on_other_list = kNone;
    int on_space = kNone;
  };

  models::Namespace space;
  models::List list, other_list;
  std::vector<Person> people;

  // Inserts everything into db (every table must exist).
  explicit RightsMatrix(db::Executor& db) : db_(db) {
    people.reserve(64);  // references handed out below stay valid
    models::User& namespace_owner = Add("namespace owner", kNone, 2, 2).user;
    models::User& list_owner = Add("list owner", 2, kNone, kNone).user;
    space = Insert(MakeNamespace("matrix-space", namespace_owner.ID));
    list = Insert(MakeList("matrix-list", list_owner.ID, space.ID));
    other_list = Insert(MakeList("matrix-other", namespace_owner.ID, space.ID));
    for (int level : {0, 1, 2}) {
      const std::string l = std::to_string(level);
      Share<models::ListUser>(Add("user share " + l + " of the list", level, kNone, kNone).user.ID, list.ID, level);
      Share<models::NamespaceUser>(Add("user share " + l + " of the namespace", level, level, level).user.ID, space.ID,
                                   level);
      Share<models::TeamList>(Team("list team " + l, level, kNone, kNone), list.ID, level);
      Share<models::TeamNamespace>(Team("space team " + l, level, level, level), space.ID, level);
    }
    // One share per pair: each odd level has a user of its own.
    for (int level : {5, -1}) {
      const int64_t odd = Add("shares of level " + std::to_string(level), kNone, kNone, kNone).user.ID;
      Share<models::ListUser>(odd, list.ID, level);
      Share<models::NamespaceUser>(odd, space.ID, level);
      const int64_t team = InsertTeam("odd team " + std::to_string(level));
      Member(team, odd, false);
      Share<models::TeamList>(team, list.ID, level);
      Share<models::TeamNamespace>(team, space.ID, level);
    }
    Add("stranger", kNone, kNone, kNone);
  }

  const Person& Named(const std::string& name) const {
    for (const Person& p : people) {
      if (p.name == name) return p;
    }
    ADD_FAILURE() << "no person " << name;
    return people.front();
  }

 private:
  Person& Add(const std::string& name, int on_list, int on_other, int on_space) {
    Person p;
    p.name = name;
    p.user.Username = "m" + std::to_string(people.size()) + "-" + name.substr(0, 20);
    p.user.Password = FixtureHash();
    p.user.IsActive = true;
    EXPECT_EQ(db_.Insert(p.user), nullptr);
    p.on_list = on_list;
    p.on_other_list = on_other;
    p.on_space = on_space;
    people.push_back(p);
    return people.back();
  }

  template <class R>
  R Insert(R rec) {
    EXPECT_EQ(db_.Insert(rec), nullptr) << rec.Describe().name;
    return rec;
  }

  static models::Namespace MakeNamespace(const std::string& name, int64_t owner) {
    models::Namespace n;
    n.Name = name;
    n.OwnerID = owner;
    return n;
  }
  static models::List MakeList(const std::string& title, int64_t owner, int64_t ns) {
    models::List l;
    l.Title = title;
    l.OwnerID = owner;
    l.NamespaceID = ns;
    return l;
  }

  template <class S>
  void Share(int64_t subject, int64_t object, int level) {
    S s;
    s.SubjectID = subject;
    s.ObjectID = object;
    s.Right = static_cast<models::Right>(level);
    Insert(s);
  }

  int64_t InsertTeam(const std::string& name) {
    models::Team t;
    t.Name = name;
    t.CreatedByID = people.front().user.ID;
    return Insert(t).ID;
  }
  void Member(int64_t team, int64_t user, bool admin) {
    models::TeamMember m;
    m.TeamID = team;
    m.UserID = user;
    m.Admin = admin;
    Insert(m);
  }
  // A team whose plain member and admin both expect the given levels; returns the team.
  int64_t Team(const std::string& name, int on_list, int on_other, int on_space) {
    const int64_t team = InsertTeam(name);
    Member(team, Add(name + " member", on_list, on_other, on_space).user.ID, false);
    Member(team, Add(name + " admin", on_list, on_other, on_space).user.ID, true);
    return team;
  }

  db::Executor& db_;
};

}  // namespace tarvolo::testing
