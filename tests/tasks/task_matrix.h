// A rights matrix for the task tests: one namespace and list with every kind of share around it,
// the record operations driven as the generic handler drives them (check, then operation, in one
// transaction when the record asks for one), and reads of stored rows through SQL.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "models/operation.h"
#include "models/tables/tables.h"
#include "support/accounts_fixture.h"
#include "support/rights_fixture.h"

namespace tarvolo::testing {

// Who holds what on list `list` (owned by `owner`, in namespace `ns` owned by `ns_owner`):
//   owner        owns the list                         read, write
//   ns_owner     owns the namespace only               nothing on another user's list
//   reader       user share of the list, read          read
//   writer       user share of the list, write         read, write
//   ns_writer    user share of the namespace, write    read, write
//   team_writer  team share of the namespace, write    read, write
//   team_reader  team share of the list, read          read
//   stranger     nothing                               nothing
class TaskMatrix : public AccountsDB {
 protected:
  struct Member {
    const char* name;
    bool read;
    bool write;
  };
  static const std::vector<Member>& Members() {
    static const std::vector<Member> m{
        {"owner", true, true},         {"ns_owner", false, false}, {"reader", true, false},
        {"writer", true, true},        {"ns_writer", true, true},  {"team_writer", true, true},
        {"team_reader", true, false},  {"stranger", false, false},
    };
    return m;
  }

  void SetUp() override {
    AccountsDB::SetUp();
    config::Set("service.pagecount", "50");
    for (const Member& m : Members()) users[m.name] = AddUser(m.name);
    ns = AddNamespace("the-space", users["ns_owner"]);
    list = AddList("the list", users["owner"], ns);
    other_ns = AddNamespace("other-space", users["stranger"]);
    other_list = AddList("other list", users["stranger"], other_ns);
    Share<models::ListUser>(users["reader"].ID, list.ID, models::RightRead);
    Share<models::ListUser>(users["writer"].ID, list.ID, models::RightWrite);
    Share<models::NamespaceUser>(users["ns_writer"].ID, ns.ID, models::RightWrite);
    Share<models::TeamNamespace>(TeamOf("team_writer").ID, ns.ID, models::RightWrite);
    Share<models::TeamList>(TeamOf("team_reader").ID, list.ID, models::RightRead);
  }

  models::Namespace AddNamespace(const std::string& name, const models::User& owner) {
    models::Namespace n;
    n.Name = name;
    n.OwnerID = owner.ID;
    return Add(n);
  }
  models::List AddList(const std::string& title, const models::User& owner, const models::Namespace& in) {
    models::List l;
    l.Title = title;
    l.OwnerID = owner.ID;
    l.NamespaceID = in.ID;
    return Add(l);
  }
  models::ListTask AddTask(const std::string& text, int64_t list_id, std::function<void(models::ListTask&)> more = {}) {
    models::ListTask t;
    t.Text = text;
    t.ListID = list_id;
    t.CreatedByID = users["owner"].ID;
    if (more) more(t);
    return Add(t);
  }
  void Assign(int64_t task_id, const models::User& u) {
    models::ListTaskAssginee a;
    a.TaskID = task_id;
    a.UserID = u.ID;
    Add(a);
  }
  template <class S>
  void Share(int64_t subject, int64_t object, models::Right level) {
    S s;
    s.SubjectID = subject;
    s.ObjectID = object;
    s.Right = level;
    Add(s);
  }
  // A team whose only member is the user.
  models::Team TeamOf(const std::string& member) {
    models::Team t;
    t.Name = "team of " + member;
    t.CreatedByID = users[member].ID;
    t = Add(t);
    models::TeamMember m;
    m.TeamID = t.ID;
    m.UserID = users[member].ID;
    Add(m);
    return t;
  }

  // The caller as the token makes it: identifier and name only.
  models::User Caller(const std::string& name) {
    models::User c;
    c.ID = users[name].ID;
    c.Username = users[name].Username;
    return c;
  }

  struct Outcome {
    web::ErrorPtr err;  // of the check or the operation
    bool refused = false;
    size_t after_commit = 0;  // deferred work that ran
  };
  // The check of `action` (none for ReadAll), then the operation, as the generic handler runs them.
  template <class R>
  Outcome Drive(R& rec, models::Action action, const std::string& caller_name, models::Records* listed = nullptr,
                std::string_view search = "", int64_t page = 1) {
    return DriveAs(rec, action, Caller(caller_name), listed, search, page);
  }
  template <class R>
  Outcome DriveAs(R& rec, models::Action action, const models::User& caller, models::Records* listed = nullptr,
                  std::string_view search = "", int64_t page = 1) {
    std::vector<std::function<void()>> after;
    Outcome out;
    auto body = [&](db::Executor& on) -> web::ErrorPtr {
      models::OpContext ctx{on, caller, &after};
      web::Result<bool> allowed = true;
      switch (action) {
        case models::Action::Create: allowed = rec.CanCreate(ctx); break;
        case models::Action::ReadOne: allowed = rec.CanRead(ctx); break;
        case models::Action::Update: allowed = rec.CanUpdate(ctx); break;
        case models::Action::Delete: allowed = rec.CanDelete(ctx); break;
        case models::Action::ReadAll: break;
      }
      if (!allowed.ok()) return allowed.err;
      if (!allowed.value) {
        out.refused = true;
        return web::MakeError("refused");
      }
      switch (action) {
        case models::Action::Create: return rec.Create(ctx);
        case models::Action::ReadOne: return rec.ReadOne(ctx);
        case models::Action::Update: return rec.Update(ctx);
        case models::Action::Delete: return rec.Delete(ctx);
        case models::Action::ReadAll: {
          auto r = rec.ReadAll(ctx, search, page);
          if (!r.ok()) return r.err;
          if (listed) *listed = std::move(r.value);
          return nullptr;
        }
      }
      return nullptr;
    };
    out.err = rec.Transactional(action) ? db_.engine().Transaction(body) : body(db_.engine());
    if (out.refused) out.err = nullptr;
    if (!out.err && !out.refused) {
      for (auto& fn : after) fn();
      out.after_commit = after.size();
    }
    return out;
  }

  // The stored row of a task, read without the record operations.
  models::ListTask StoredTask(int64_t id) {
    models::ListTask t;
    auto found = db_.engine().GetByID(t, id);
    EXPECT_TRUE(found.ok() && found.value) << "task " << id;
    return t;
  }
  int64_t Rows(const std::string& sql, const db::Params& params = {}) {
    auto n = db_.engine().QueryInts(sql, params);
    EXPECT_TRUE(n.ok()) << sql;
    return n.ok() && !n.value.empty() ? n.value[0] : -1;
  }
  // The user ids linked to a task, in link order.
  std::vector<int64_t> LinkedUsers(int64_t task_id) {
    auto ids = db_.engine().QueryInts("SELECT `user_id` FROM `task_assignees` WHERE `task_id` = ? ORDER BY `id`", {task_id});
    EXPECT_TRUE(ids.ok());
    return ids.ok() ? ids.value : std::vector<int64_t>{};
  }

  // The caller of a person of the shared rights matrix.
  static models::User CallerOf(const RightsMatrix::Person& p) {
    models::User c;
    c.ID = p.user.ID;
    c.Username = p.user.Username;
    return c;
  }

  std::map<std::string, models::User> users;
  models::Namespace ns, other_ns;
  models::List list, other_list;
};

template <class E>
bool IsErr(const web::ErrorPtr& err) {
  return models::Is<E>(err);
}

}  // namespace tarvolo::testing
