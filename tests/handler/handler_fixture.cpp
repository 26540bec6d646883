/*
 * Sets up a router around the generic handler and drives requests through it without a socket. A
 * request goes from Serve through the router to the handler, which binds a Box or Note, checks
 * rights and calls its operation; boxes live in the in-memory store, notes in the test database.
 * Box operations leave traces in the store for the tests to read. The store and the commit counter
 * outlive a test, so SetUp has to reset them before requests are served.
 */
#include "handler/handler_fixture.h"

#include "db/json.h"
#include "models/error.h"
#include "models/user.h"
#include "http/request.h"

namespace tarvolo::handler::test {


const db::Descriptor& Part::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<Part>("Part", "", {
      F("Weight", &Part::Weight).Json("weight").Valid("length(0|2)"),
      F("Label", &Part::Label).Json("label").Valid("runelength(2|5)"),
  });
  return d;
}

const db::Descriptor& Box::Desc() {
  using db::F;
  // Param names have to match the routes in SetUp: box fills ID from :box. On an integer, length
  // measures the decimal text, so 100 has three characters and fails length(0|2), while -1 has two
  // and passes.
  static const db::Descriptor d = db::MakeDescriptor<Box>("Box", "", {
      F("ID", &Box::ID).Json("id").Param("box"),
      F("Title", &Box::Title).Json("title").Valid("required,runelength(3|250)"),
      F("OwnerID", &Box::OwnerID).Json("owner_id"),
      F("Done", &Box::Done).Json("done").Param("done"),
      F("Secret", &Box::Secret),
      F("Sort", &Box::Sort).Query("sort"),
      F("Right", &Box::Right).Json("right").Valid("length(0|2)"),
      F("Tags", &Box::Tags).Json("tags"),
      F("Inner", &Box::Inner).Json("inner"),
      F("Parts", &Box::Parts).Json("parts").Valid("-"),
  });
  return d;
}

const db::Descriptor& Note::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<Note>("Note", "notes", {
      F("ID", &Note::ID).Json("id").PK().Param("note"),
      F("Title", &Note::Title).Json("title").Sql("varchar(50)"),
  });
  return d;
}

int& NotesAfterCommit() {
  static int n = 0;
  return n;
}

web::ErrorPtr Note::Create(models::OpContext& ctx) {
  // The row is written and the hook registered before the title is judged, so a title of fail
  // leaves both for the rollback to undo.
  if (auto err = ctx.db.Insert(*this)) return err;
  ctx.AfterCommit([] { ++NotesAfterCommit(); });
  return Title == "fail" ? web::MakeError("failed after writing") : nullptr;
}

Store& TheStore() {
  static Store s;
  return s;
}

web::Result<bool> Box::IsOwner(models::OpContext& ctx) const {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  auto it = s.rows.find(ID);
  // A missing row is an error and not false, which makes the answer a 404 in place of a 403. This
  // check leaves called alone, so tests can tell it from an operation.
  if (it == s.rows.end()) return models::MakeErr<models::ErrListDoesNotExist>(ID);
  return it->second.OwnerID == ctx.caller.ID;
}

web::ErrorPtr Box::Create(models::OpContext& ctx) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  s.called = true;
  if (s.fail) return s.fail;
  ID = s.next_id++;
  OwnerID = ctx.caller.ID;
  s.rows[ID] = *this;
  return nullptr;
}

web::ErrorPtr Box::Delete(models::OpContext&) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  s.called = true;
  if (s.fail) return s.fail;
  s.last_id = ID;
  s.rows.erase(ID);
  return nullptr;
}

web::Result<models::Records> Box::ReadAll(models::OpContext&, std::string_view search, int64_t page) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  s.called = true;
  if (s.fail) return s.fail;
  s.last_search = std::string(search);
  s.last_page = page;
  s.last_sort = Sort;
  s.last_owner = OwnerID;
  s.last_secret = Secret;
  return models::RecordsOf(std::vector<Box>{});
}

// The lookup throws for an unknown ID; the rights check looks the row up first and stops such a
// request.
web::ErrorPtr Box::ReadOne(models::OpContext&) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  s.called = true;
  if (s.fail) return s.fail;
  *this = s.rows.at(ID);
  return nullptr;
}

web::ErrorPtr Box::Update(models::OpContext&) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  s.called = true;
  if (s.fail) return s.fail;
  s.last_id = ID;
  // Takes the owner from the stored row before that row is replaced, so a body can't hand the box
  // to someone else.
  OwnerID = s.rows.at(ID).OwnerID;
  s.rows[ID] = *this;
  return nullptr;
}

void HandlerTest::SetUp() {
  {
    Store& s = TheStore();
    std::lock_guard l(s.mu);
    s.rows.clear();
    s.next_id = 1;
    s.last_search.clear();
    // -99 means that no listing has run; 0 would not do, as it is a page a request can ask for.
    s.last_page = -99;
    s.last_sort.clear();
    s.last_owner = -99;
    s.last_secret.clear();
    s.last_id = -99;
    s.called = false;
    s.fail = nullptr;
  }
  logger_ = std::make_shared<CapturingLogger>();
  SetLoggingProvider(logger_);
  SetDatabase(db_.shared());
  auto flog = std::make_shared<routes::FrameworkLogger>(std::make_shared<testing::LogCapture>(), routes::FrameworkLevel::Error, false);
  router_ = std::make_unique<routes::Router>(flog);
  static const WebHandler boxes = WebHandler::For<Box>();
  router_->Add("PUT", "/boxes", boxes.Route(routes::Operation::Create));
  router_->Add("GET", "/boxes", boxes.Route(routes::Operation::ReadAll));
  router_->Add("GET", "/boxes/:box", boxes.Route(routes::Operation::ReadOne));
  router_->Add("POST", "/boxes/:box", boxes.Route(routes::Operation::Update));
  router_->Add("DELETE", "/boxes/:box", boxes.Route(routes::Operation::Delete));
  // HEAD runs Delete as well, so a HEAD request that passes the rights check removes the box.
  router_->Add("HEAD", "/boxes/:box", boxes.Route(routes::Operation::Delete));
  router_->Add("POST", "/boxes/:box/done/:done", boxes.Route(routes::Operation::Update));
  static const WebHandler notes = WebHandler::For<Note>();
  router_->Add("PUT", "/notes", notes.Route(routes::Operation::Create));
  router_->Add("GET", "/notes/:note", notes.Route(routes::Operation::ReadOne));
  router_->Add("GET", "/notes", notes.Route(routes::Operation::ReadAll));
  ASSERT_EQ(db_.engine().Sync(Note::Desc()), nullptr);
  NotesAfterCommit() = 0;
}

void HandlerTest::TearDown() {
  SetLoggingProvider(std::make_shared<CapturingLogger>());
  // db_ goes away with the fixture, so the handler must not keep pointing to it.
  SetDatabase(nullptr);
}

Answer HandlerTest::Serve(const std::string& method, const std::string& target, const std::string& body,
                          const std::string& content_type, nlohmann::json claims) {
  routes::Headers headers;
  // With an empty body or type no header is sent, which is how tests send a body without a content
  // type.
  if (!body.empty() && !content_type.empty()) headers.emplace_back("Content-Type", content_type);
  routes::Request req(method, target, headers, body, "127.0.0.1");
  if (!claims.is_null()) req.Set("user", claims);
  router_->Serve(req);
  Answer a;
  a.status = req.Answer().status;
  a.body = req.Answer().body;
  if (const std::string* ct = routes::FindHeader(req.Answer().headers, "Content-Type")) a.content_type = *ct;
  return a;
}

// Writes the row directly, so any owner can be set and called stays false.
int64_t HandlerTest::Stored(int64_t owner, const std::string& title) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  Box b;
  b.ID = s.next_id++;
  b.OwnerID = owner;
  b.Title = title;
  b.Secret = "kept";
  s.rows[b.ID] = b;
  return b.ID;
}

}  // namespace tarvolo::handler::test
