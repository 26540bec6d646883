/*
 * Sends whole requests through the router and the generic handler and checks the status, the body,
 * the log lines and what reached the store. Together the cases fix the order of the steps: a
 * create binds and validates before it looks up the caller, a listing looks up the caller before
 * it reads the page, and rights are settled before an operation runs. Each test starts with an
 * empty store whose first id is 1 and, unless told otherwise, acts as user 7. The store's called
 * flag shows whether a Box operation was reached.
 */
#include <gtest/gtest.h>

#include "models/error.h"
#include "handler/handler_fixture.h"

namespace tarvolo::handler::test {
namespace {

using nlohmann::json;

// Returns a copy made under the lock. The lookup throws if the row is gone, so use StillStored
// when it may be.
Box StoredRow(int64_t id) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  return s.rows.at(id);
}
bool StillStored(int64_t id) {
  Store& s = TheStore();
  std::lock_guard l(s.mu);
  return s.rows.count(id) == 1;
}

TEST_F(HandlerTest, OperationsAnswerWithTheirStatusAndRecord) {
  Answer created = Serve("PUT", "/boxes", R"({"title":"groceries","right":1})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.content_type, "application/json; charset=UTF-8");
  json c = created.Json();
  EXPECT_EQ(c["id"], 1);
  EXPECT_EQ(c["owner_id"], 7);
  EXPECT_EQ(c["title"], "groceries");
  EXPECT_TRUE(c["tags"].is_null());  // never filled
  EXPECT_FALSE(c.contains("Secret"));

  EXPECT_EQ(Serve("GET", "/boxes/1").Json()["title"], "groceries");
  EXPECT_EQ(Serve("POST", "/boxes/1", R"({"title":"renamed"})").status, 200);
  EXPECT_EQ(StoredRow(1).Title, "renamed");

  Answer deleted = Serve("DELETE", "/boxes/1");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{\"message\":\"Successfully deleted.\"}\n");
  EXPECT_FALSE(StillStored(1));

  Answer pretty = Serve("GET", "/boxes?pretty");
  EXPECT_EQ(pretty.body, "[]\n");
  Serve("PUT", "/boxes", R"({"title":"abc"})");
  // The deleted id is not used again, so the new box is 2. Two spaces before the key show the
  // indented form.
  EXPECT_NE(Serve("GET", "/boxes/2?pretty").body.find("\n  \"id\": 2"), std::string::npos);
}

TEST_F(HandlerTest, PathValuesConvertOrFailTheBinding) {
  // A sign and leading zeros are accepted, two signs or trailing letters are not. The limit is
  // that of int64_t: 9223372036854775807 binds, one more fails.
  struct Case {
    std::string value;
    int64_t id;  // -1: binding fails
  } cases[] = {{"5", 5}, {"-5", -5}, {"+5", 5}, {"007", 7}, {"abc", -1}, {"5a", -1}, {"--5", -1},
               {"+-5", -1}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TheStore().fail = models::MakeErr<models::ErrListDoesNotExist>(int64_t{0});  // stop after binding
    Answer del = Serve("DELETE", "/boxes/" + c.value);
    Answer upd = Serve("POST", "/boxes/" + c.value, R"({"title":"abc"})");
    if (c.id == -1) {
      // The same bad value is reported differently: a delete blames the URL param, an update the
      // model as a whole.
      EXPECT_EQ(del.status, 400);
      EXPECT_EQ(del.Json()["message"], "Invalid URL param.");
      EXPECT_EQ(upd.status, 400);
      EXPECT_EQ(upd.Json()["message"], "No or invalid model provided.");
    } else {
      // The rights check looks the row up: a missing one is the typed 404 of the check.
      EXPECT_EQ(del.status, 404);
      EXPECT_EQ(del.Json()["code"], 3001);
    }
  }
  // An empty path value is 0 / false, and booleans take the usual spellings.
  int64_t id = Stored(7);
  // fail stays set until it is cleared, and Update would return it before touching the row.
  TheStore().fail = nullptr;
  EXPECT_EQ(Serve("POST", "/boxes/" + std::to_string(id) + "/done/T", R"({"title":"abc"})").Json()["done"], true);
  EXPECT_EQ(Serve("POST", "/boxes/" + std::to_string(id) + "/done/0", R"({"title":"abc"})").Json()["done"], false);
  EXPECT_EQ(Serve("POST", "/boxes/" + std::to_string(id) + "/done/yes", R"({"title":"abc"})").status, 400);
}

TEST_F(HandlerTest, PathWinsOverTheBody) {
  int64_t mine = Stored(7);
  int64_t theirs = Stored(8);
  // The path names the caller's own box and the body another user's. If the body won, the rights
  // check would look at the wrong row and refuse the request.
  Answer a = Serve("POST", "/boxes/" + std::to_string(mine), json{{"id", theirs}, {"title", "mine now"}}.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Json()["id"], mine);
  EXPECT_EQ(StoredRow(theirs).Title, "stored title");
}

// The binder is an allow-list: query names and form fields never reach undeclared fields, and a
// rights check decides on the stored row.
TEST_F(HandlerTest, RequestValuesNeverWinARightsCheck) {
  int64_t theirs = Stored(8);
  const std::string path = "/boxes/" + std::to_string(theirs);
  // Each attempt tries to pass off the caller, 7, as owner of a box that belongs to 8. 403 means
  // the request was bound and the stored owner decided; 400 means the body was refused at binding,
  // as with form, XML and plain text.
  struct Attempt {
    std::string method, target, body, content_type;
    int status;
  } attempts[] = {
      {"DELETE", path + "?ownerid=7&OwnerID=7&owner_id=7", "", "", 403},
      {"DELETE", path, R"({"owner_id":7})", "application/json", 403},
      {"DELETE", path, "owner_id=7&OwnerID=7", "application/x-www-form-urlencoded", 400},
      {"DELETE", path, "<Box><OwnerID>7</OwnerID></Box>", "application/xml", 400},
      {"POST", path, "title=hacked&OwnerID=7", "application/x-www-form-urlencoded", 400},
      {"POST", path, R"({"title":"hacked","owner_id":7})", "application/json", 403},
      {"POST", path + "?ownerid=7", R"({"title":"hacked"})", "text/plain", 400},
      {"GET", path + "?OwnerID=7&owner_id=7", "", "", 403},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.method + " " + a.target + " " + a.body);
    EXPECT_EQ(Serve(a.method, a.target, a.body, a.content_type).status, a.status);
  }
  // The rights check doesn't set this flag, so false shows that no operation ran in any attempt.
  EXPECT_FALSE(TheStore().called);
  Box row = StoredRow(theirs);
  EXPECT_EQ(row.OwnerID, 8);
  EXPECT_EQ(row.Title, "stored title");
}

TEST_F(HandlerTest, UndeclaredFieldsStayUnbound) {
  Answer a = Serve("PUT", "/boxes?Secret=x&Title=q", R"({"title":"abc","Secret":"x","secret":"y"})");
  ASSERT_EQ(a.status, 201);
  EXPECT_EQ(StoredRow(a.Json()["id"]).Secret, "");
  // A bodiless GET binds only declared query names (without regard to case) ...
  Serve("GET", "/boxes?Sort=due&Secret=x&OwnerID=7&ownerid=7&owner_id=7&s=milk&page=3");
  EXPECT_EQ(TheStore().last_sort, "due");
  // 0 is the default of a new Box and not the -99 of SetUp, so the listing did run and OwnerID
  // stayed unbound.
  EXPECT_EQ(TheStore().last_owner, 0);
  EXPECT_EQ(TheStore().last_secret, "");
  EXPECT_EQ(TheStore().last_search, "milk");
  EXPECT_EQ(TheStore().last_page, 3);
  // ... and a GET with a JSON body binds the body only.
  Serve("GET", "/boxes?sort=due", R"({"title":"x"})");
  // The listing before left due here, so an empty sort shows that this request ran and its query
  // was ignored.
  EXPECT_EQ(TheStore().last_sort, "");
}

TEST_F(HandlerTest, BodiesThatCannotBeBoundAnswer400) {
  const char* kNoModel = "No or invalid model provided.";
  // In order: no body, broken JSON, a number for a text, a fraction for an integer, a null among
  // integers, a null among records, no content type and one that isn't JSON. They all get the same
  // message, and none is logged.
  struct Case {
    std::string body, content_type;
  } cases[] = {
      {"", "application/json"},
      {"{not json", "application/json"},
      {R"({"title":5})", "application/json"},
      {R"({"title":"abc","right":1.5})", "application/json"},
      {R"({"title":"abc","tags":[1,null]})", "application/json"},
      {R"({"title":"abc","parts":[{"label":"ok"},null]})", "application/json"},
      {R"({"title":"abc"})", ""},
      {R"({"title":"abc"})", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.content_type);
    Answer a = Serve("PUT", "/boxes", c.body, c.content_type);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Json()["message"], kNoModel);
  }
  EXPECT_FALSE(TheStore().called);
  EXPECT_TRUE(logger_->Lines().empty());
  // Content type parameters are fine.
  EXPECT_EQ(Serve("PUT", "/boxes", R"({"TITLE":"abc"})", "application/json; charset=utf-8").status, 201);
}

TEST_F(HandlerTest, ValidationNamesEveryFailingField) {
  struct Case {
    json body;
    std::vector<std::string> invalid;  // empty: passes
  } cases[] = {
      {{{"title", "ab"}}, {"Title: ab does not validate as runelength(3|250)"}},
      {{{"title", ""}}, {"Title: non zero value required"}},
      {{{"title", "äöü"}}, {}},  // three characters, six bytes
      {{{"title", "abc"}, {"right", 100}}, {"Right: 100 does not validate as length(0|2)"}},
      {{{"title", "abc"}, {"right", -1}}, {}},
      {{{"title", "abc"}, {"inner", {{"label", "x"}}}}, {"Label: x does not validate as runelength(2|5)"}},
      // "-" on the list: its elements are not validated.
      {{{"title", "abc"}, {"parts", {{{"label", "x"}}}}}, {}},
      {{{"title", "ab"}, {"right", 123}},
       {"Title: ab does not validate as runelength(3|250)", "Right: 123 does not validate as length(0|2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // The same rules hold for create and update. An update needs a box of the caller's own, or the
    // valid bodies would end in a refusal of rights.
    for (const char* method : {"PUT", "POST"}) {
      int64_t id = Stored(7);
      Answer a = Serve(method, std::string(method) == "PUT" ? "/boxes" : "/boxes/" + std::to_string(id), c.body.dump());
      if (c.invalid.empty()) {
        EXPECT_LT(a.status, 300) << a.body;
        continue;
      }
      ASSERT_EQ(a.status, 400);
      json j = a.Json();
      EXPECT_EQ(j["code"], 2002);
      EXPECT_EQ(j["message"], "Invalid Data");
      auto got = j["invalid_fields"].get<std::vector<std::string>>();
      std::sort(got.begin(), got.end());
      auto want = c.invalid;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      std::vector<std::string> keys;
      // A plain json object sorts its keys and would hide their order in the text; ordered_json
      // keeps code, message, invalid_fields as written.
      const auto ordered = nlohmann::ordered_json::parse(a.body);
      for (const auto& [key, v] : ordered.items()) keys.push_back(key);
      EXPECT_EQ(keys, std::vector<std::string>({"code", "message", "invalid_fields"}));
    }
  }
}

TEST_F(HandlerTest, PagesAreCheckedBeforeTheListing) {
  // A missing or empty page means 1, and 0 is allowed. %2B2 decodes to +2 and counts as 2; of two
  // pages the first is used. -1 is a number and is refused silently, while a value that can't be
  // read as a 64-bit integer is also logged.
  struct Case {
    std::string query;
    int64_t page;  // -1: refused
    bool logged;
  } cases[] = {{"", 1, false},       {"?page=", 1, false},     {"?page=0", 0, false},
               {"?page=%2B2", 2, false}, {"?page=-1", -1, false}, {"?page=abc", -1, true},
               {"?page=1.5", -1, true},  {"?page=99999999999999999999", -1, true},
               {"?page=4&page=9", 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto before = logger_->Lines().size();
    // Set back each time: if a refused page leaves -99 in place, the listing was not called.
    TheStore().last_page = -99;
    Answer a = Serve("GET", "/boxes" + c.query);
    if (c.page >= 0) {
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(TheStore().last_page, c.page);
    } else {
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.Json()["message"], "Bad page requested.");
      EXPECT_EQ(TheStore().last_page, -99);
    }
    auto lines = logger_->Lines();
    EXPECT_EQ(lines.size() - before, c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(lines.back().starts_with("ERROR page: ")) << lines.back();
    }
  }
}

TEST_F(HandlerTest, CallerIsNeededAndLookedUpInItsPlace) {
  const json none = nullptr;
  const json no_id = {{"username", "bob"}};
  const json text_id = {{"id", "7"}, {"username", "bob"}};
  for (const json& claims : {none, no_id, text_id}) {
    SCOPED_TRACE(claims.dump());
    // The listing looks the caller up first, even when its page is wrong.
    Answer list = Serve("GET", "/boxes?page=abc", "", "", claims);
    EXPECT_EQ(list.status, 500);
    EXPECT_EQ(list.Json()["message"], "Could not determine the current user.");
    // The others bind (and validate) first.
    EXPECT_EQ(Serve("PUT", "/boxes", "", "application/json", claims).status, 400);
    EXPECT_EQ(Serve("PUT", "/boxes", R"({"title":"ab"})", "application/json", claims).status, 400);
    // This body is valid, so the request gets as far as the caller; the two before it fail with
    // 400 first.
    Answer create = Serve("PUT", "/boxes", R"({"title":"abc"})", "application/json", claims);
    EXPECT_EQ(create.status, 500);
    EXPECT_EQ(create.Json()["message"], "Could not determine the current user.");
    // Box 1 doesn't exist, but the caller is needed before the row is looked up, so the answer is
    // 500 and not 404.
    Answer del = Serve("DELETE", "/boxes/1", "", "", claims);
    EXPECT_EQ(del.status, 500);
    EXPECT_EQ(del.Json()["message"], "Internal Server Error");
  }
  EXPECT_FALSE(TheStore().called);
  // A float id from a token is truncated toward zero.
  int64_t id = Stored(7);
  // Rounding would give 8, who doesn't own this box, and the answer would be 403.
  EXPECT_EQ(Serve("GET", "/boxes/" + std::to_string(id), "", "", {{"id", 7.9}, {"username", "bob"}}).status, 200);
}

TEST_F(HandlerTest, RefusedRightsAnswer403AndLogTheCaller) {
  int64_t theirs = Stored(8);
  const std::string path = "/boxes/" + std::to_string(theirs);
  struct Case {
    std::string method, verb, message;
  } cases[] = {{"GET", "read", "You don't have the right to see this"},
               {"POST", "update", "Forbidden"},
               {"DELETE", "delete", "Forbidden"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Answer a = Serve(c.method, path, c.method == "POST" ? R"({"title":"abc"})" : "");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.Json()["message"], c.message);
    // The whole caller is in the line: 7 and bob come from Serve's default claims, and the unset
    // fields show as gaps, false or 0.
    EXPECT_EQ(logger_->Lines().back(),
              "NOTICE Tried to " + c.verb + " while not having the rights for it (User: &{7 bob   false   0 0})");
  }
  EXPECT_FALSE(TheStore().called);
}

TEST_F(HandlerTest, OperationErrorsAreTranslatedInOnePlace) {
  // The box must belong to the caller, or the rights check would refuse before fail is returned.
  int64_t mine = Stored(7);
  TheStore().fail = models::MakeErr<models::ErrNamespaceDoesNotExist>(int64_t{42});
  Answer typed = Serve("GET", "/boxes/" + std::to_string(mine));
  EXPECT_EQ(typed.status, 404);
  web::HTTPError want = models::ErrNamespaceDoesNotExist(42).HTTPError();
  EXPECT_EQ(typed.body, want.ToJSON().dump() + "\n");
  EXPECT_EQ(want.Code, 5001);
  EXPECT_TRUE(logger_->Lines().empty());

  // An error without a type of its own is hidden behind a general message. Its text goes to the
  // log, with <&> unescaped.
  TheStore().fail = web::MakeError("database is on fire <&>");
  Answer plain = Serve("DELETE", "/boxes/" + std::to_string(mine));
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(plain.Json()["message"], "Internal Server Error");
  EXPECT_EQ(logger_->Lines(), std::vector<std::string>{"ERROR database is on fire <&>"});
  // HEAD gets the status alone.
  Answer head = Serve("HEAD", "/boxes/" + std::to_string(mine));
  // HEAD is routed to Delete and fail is still set, so this is the same 500 without its body.
  EXPECT_EQ(head.status, 500);
  EXPECT_EQ(head.body, "");
}

TEST_F(HandlerTest, ATransactionalOperationCommitsWithItsCheckOrNotAtAll) {
  auto notes = [&] { return db_.engine().Count(Note::Desc()).value; };
  EXPECT_EQ(Serve("PUT", "/notes", R"({"title":"kept"})").status, 201);
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(NotesAfterCommit(), 1);

  // Note::Create inserts the row, registers its hook and then fails. Had the insert stayed, the
  // count would be 2; had the hook run, NotesAfterCommit would be 2.
  EXPECT_EQ(Serve("PUT", "/notes", R"({"title":"fail"})").status, 500);
  EXPECT_EQ(notes(), 1) << "the row written before the failure is rolled back";
  EXPECT_EQ(NotesAfterCommit(), 1) << "nothing runs after a rollback";
}

TEST_F(HandlerTest, AnOperationARecordDoesNotOfferAnswers500Loudly) {
  // Reading one record asks CanRead first, so that is what the log names. A listing has no such
  // check and stops at ReadAll itself.
  for (const char* target : {"/notes/1", "/notes"}) {
    Answer a = Serve("GET", target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.Json()["message"], "Internal Server Error");
  }
  auto lines = logger_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR the record does not offer CanRead");
  EXPECT_EQ(lines[1], "ERROR the record does not offer ReadAll");
}

}  // namespace
}  // namespace tarvolo::handler::test
