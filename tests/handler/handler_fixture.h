// A record served by the generic handler through an in-memory store, a router that serves it,
// and a logger that keeps what the handler wrote.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/descriptor.h"
#include "http/router.h"
#include "support/data_db.h"
#include "handler/handler.h"
#include "web/web.h"

namespace tarvolo::handler::test {

struct Part : db::Record {
  int64_t Weight = 0;
  std::string Label;
  TARVOLO_RECORD()
};

// Owned by a user; only the owner may change or delete it.
struct Box : db::Record, models::CRUDable, models::Rights {
  int64_t ID = 0;
  std::string Title;
  int64_t OwnerID = 0;
  bool Done = false;
  std::string Secret;  // no JSON key, parameter or query name: never bindable
  std::string Sort;
  int64_t Right = 0;
  db::IntList Tags;
  Part Inner;
  db::RefList<Part> Parts;
  TARVOLO_RECORD()

  web::ErrorPtr Create(models::OpContext& ctx) override;
  web::ErrorPtr Delete(models::OpContext& ctx) override;
  web::Result<models::Records> ReadAll(models::OpContext& ctx, std::string_view search, int64_t page) override;
  web::ErrorPtr ReadOne(models::OpContext& ctx) override;
  web::ErrorPtr Update(models::OpContext& ctx) override;
  web::Result<bool> CanCreate(models::OpContext&) override { return true; }
  web::Result<bool> CanDelete(models::OpContext& ctx) override { return IsOwner(ctx); }
  web::Result<bool> CanRead(models::OpContext& ctx) override { return IsOwner(ctx); }
  web::Result<bool> CanUpdate(models::OpContext& ctx) override { return IsOwner(ctx); }

  // Decides on the stored row, never on what the request carried.
  web::Result<bool> IsOwner(models::OpContext& ctx) const;
};

// Stored in the request database; offers only Create, run in the handler's transaction. A title
// "fail" fails after the row is written.
struct Note : db::Record, models::CRUDable, models::Rights {
  int64_t ID = 0;
  std::string Title;
  TARVOLO_RECORD()

  web::ErrorPtr Create(models::OpContext& ctx) override;
  web::Result<bool> CanCreate(models::OpContext&) override { return true; }
  bool Transactional(models::Action a) const override { return a == models::Action::Create; }
};
// Work run after the commit of a note's creation.
int& NotesAfterCommit();

// What the operations saw, and the store they work on.
struct Store {
  std::mutex mu;
  std::map<int64_t, Box> rows;
  int64_t next_id = 1;
  std::string last_search;
  int64_t last_page = -99;
  std::string last_sort;
  int64_t last_owner = -99;  // OwnerID of the record the listing was given
  std::string last_secret;
  int64_t last_id = -99;
  bool called = false;  // any operation ran
  web::ErrorPtr fail;   // the next operation returns this
};
Store& TheStore();

class CapturingLogger final : public HandlerLogger {
 public:
  void Notice(std::string_view t) override { Add("NOTICE " + std::string(t)); }
  void Error(std::string_view t) override { Add("ERROR " + std::string(t)); }
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }

 private:
  void Add(std::string s) {
    std::lock_guard l(mu_);
    lines_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves one request as the caller with the given claims (null: no claims at all).
  Answer Serve(const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& content_type = "application/json",
               nlohmann::json claims = {{"id", 7}, {"username", "bob"}});
  // A stored box of owner 7 ("mine") or 8 ("theirs").
  int64_t Stored(int64_t owner, const std::string& title = "stored title");

  std::shared_ptr<CapturingLogger> logger_;
  std::unique_ptr<routes::Router> router_;
  testing::DataTestDB db_;  // the request database; Box keeps its rows in memory
};

}  // namespace tarvolo::handler::test
