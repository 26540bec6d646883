// The built binary on a seeded database: an owner with a namespace, a list, a task and a label on
// it, so every route reaches its queries; calls go with the owner's token in a header.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "api/routes.h"
#include "handler/route_table.h"
#include "http/token.h"
#include "models/labels/label.h"
#include "models/tasks/task.h"
#include "support/rights_matrix.h"
#include "support/server_process.h"

namespace tarvolo::testing {

class SeededServer : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    m_ = BuildRightsMatrix(db_.engine());
    const MatrixPerson& owner = m_.Get("owner");
    models::ListTask t;
    t.Text = "seeded task";
    t.ListID = m_.list.ID;
    t.CreatedByID = owner.user.ID;
    ASSERT_EQ(db_.engine().Insert(t), nullptr);
    models::Label l;
    l.Title = "seeded label";
    l.CreatedByID = owner.user.ID;
    ASSERT_EQ(db_.engine().Insert(l), nullptr);
    models::LabelTask lt;
    lt.TaskID = t.ID;
    lt.LabelID = l.ID;
    ASSERT_EQ(db_.engine().Insert(lt), nullptr);
    ids_ = {{"list", m_.list.ID},      {"namespace", m_.ns.ID}, {"listtask", t.ID},
            {"label", l.ID},           {"team", m_.ns_teams[0]}, {"user", owner.user.ID}};
    token_ = routes::SignToken(routes::LoginClaims(owner.user.Username, "", owner.user.ID, std::time(nullptr)),
                               kServerJWTSecret)
                 .value;
  }

  // The seeded id for a path parameter (":list" -> the list's id).
  std::string Id(const std::string& param) const {
    auto it = ids_.find(param);
    return it == ids_.end() ? "1" : std::to_string(it->second);
  }

  // The path with every ":param" replaced by `value` (the seeded id when empty), then `mark`.
  std::string Path(const std::string& path, const std::string& value = "", const std::string& mark = "") const {
    std::string out;
    for (size_t i = 0; i < path.size();) {
      const size_t end = path.find('/', i + 1);
      std::string seg = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
      if (seg.size() > 1 && seg[1] == ':') seg = "/" + (value.empty() ? Id(seg.substr(2)) : value) + mark;
      out += seg;
      i = end == std::string::npos ? path.size() : end;
    }
    return out;
  }

 protected:
  HttpResponse Call(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& content_type = "application/json") {
    HttpHeaders h{{"Authorization", "Bearer " + token_}};
    if (!body.empty()) h.emplace_back("Content-Type", content_type);
    return server_->Request(method, std::string(routes::kAPIPrefix) + target, body, h);
  }

  DataTestDB db_;
  RightsMatrix m_;
  std::unique_ptr<ServerProcess> server_;
  std::map<std::string, int64_t> ids_;
  std::string token_;
};

}  // namespace tarvolo::testing
