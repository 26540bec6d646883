// Users, lists, tasks, labels and their links inserted directly, for the reading tests.
#pragma once

#include <string>
#include <vector>

#include "db/value.h"
#include "support/accounts_fixture.h"

namespace tarvolo::testing {

// Gives the reading tests a small world of two users and two lists in one namespace, all set up
// before each test, plus helpers that insert one row each. The helpers write through Add or plain
// SQL instead of the models' own create functions, so tests can store states such as a missing
// creator or a parent loop. Those that build a list, task or label return the stored row, whose ID
// is then used for links and parents.
class TasksDB : public AccountsDB {
 protected:
  void SetUp() override {
    // An override replaces the base's SetUp, so it has to be called here, before the first user is
    // added.
    AccountsDB::SetUp();
    config::Set("service.pagecount", "50");
    alice = AddUser("alice", true, "alice@example.com");
    bob = AddUser("bob", true, "bob@example.com");
    models::Namespace ns;
    ns.Name = "alice-space";
    ns.OwnerID = alice.ID;
    // Takes back the stored row, as the lists below need its ID.
    ns = Add(ns);
    list = AddList("groceries", ns.ID);
    other = AddList("errands", ns.ID);
  }

  models::List AddList(const std::string& title, int64_t namespace_id) {
    models::List l;
    l.Title = title;
    l.OwnerID = alice.ID;
    l.NamespaceID = namespace_id;
    return Add(l);
  }
  models::ListTask AddTask(const std::string& text, int64_t list_id, int64_t parent = 0, int64_t creator = 0) {
    models::ListTask t;
    t.Text = text;
    t.ListID = list_id;
    t.ParentTaskID = parent;
    // Zero stands for alice, so a test that wants a missing creator must pass an unused id
    // instead.
    t.CreatedByID = creator ? creator : alice.ID;
    return Add(t);
  }
  models::Label AddLabel(const std::string& title, int64_t creator) {
    models::Label l;
    l.Title = title;
    l.HexColor = "e8e8e8";
    l.CreatedByID = creator;
    return Add(l);
  }
  void Link(int64_t label, int64_t task) {
    models::LabelTask lt;
    lt.LabelID = label;
    lt.TaskID = task;
    Add(lt);
  }
  void Assign(int64_t task, int64_t user) {
    models::ListTaskAssginee a;
    a.TaskID = task;
    a.UserID = user;
    Add(a);
  }
  void SetParent(int64_t task, int64_t parent) {
    auto r = db_.engine().Exec("UPDATE `tasks` SET `parent_task_id` = ? WHERE `id` = ?", {parent, task}, {"tasks"});
    ASSERT_TRUE(r.ok()) << r.err->Message();
  }

  // Many rows of one table in one transaction, a few per statement (the driver looks bound
  // parameters up by name, so a statement's cost grows with the square of their number).
  void InsertRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<db::Row>& rows) {
    auto err = db_.engine().Transaction([&](db::Executor& tx) -> web::ErrorPtr {
      // Three columns give 33 rows and 99 parameters per statement. More than 100 columns would
      // give 0, and the loop would never advance, hence the minimum of 1. The column list must not
      // be empty, since its size is the divisor.
      const size_t per = std::max<size_t>(1, 100 / columns.size());
      for (size_t at = 0; at < rows.size(); at += per) {
        std::string sql = "INSERT INTO " + db::QuoteName(table) + " (";
        for (size_t c = 0; c < columns.size(); ++c) sql += (c ? "," : "") + db::QuoteName(columns[c]);
        sql += ") VALUES ";
        db::Params params;
        for (size_t r = at; r < std::min(rows.size(), at + per); ++r) {
          // Compares with at, not 0, because every statement starts its own VALUES list.
          sql += r == at ? "(" : ",(";
          for (size_t c = 0; c < columns.size(); ++c) sql += c ? ",?" : "?";
          sql += ")";
          // Values are bound by position, so each row must hold one value per column, in the order
          // of columns.
          params.insert(params.end(), rows[r].begin(), rows[r].end());
        }
        if (auto res = tx.Exec(sql, params, {table}); !res.ok()) return res.err;
      }
      return nullptr;
    });
    ASSERT_EQ(err, nullptr) << err->Message();
  }

  models::User alice, bob;
  models::List list, other;
};

}  // namespace tarvolo::testing
