/*
 * Checks the OpenAPI 2.0 description that BuildDoc makes from route rows and that Definition makes
 * from record descriptors. The tests work on two documents: a small one from a hand-written table,
 * where exact values can be pinned, and one from the route table of the program, where they look
 * at coverage and consistency. Both are then given to an external validator script. The last tests
 * serve the description and its viewer page over HTTP and load the page in a headless browser.
 * Those go through the registered routes and the version, which live outside the fixture and must
 * be set before the server starts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "models/labels/label.h"
#include "models/lists/list.h"
#include "models/message.h"
#include "models/namespaces/namespace.h"
#include "models/shares/shares.h"
#include "models/tasks/task.h"
#include "models/teams/team.h"
#include "models/user.h"
#include "api/docs.h"
#include "handler/route_table.h"
#include "http/test_server.h"
#include "support/child_process.h"
#include "swagger/swagger.h"

namespace tarvolo::swagger {
namespace {

using nlohmann::ordered_json;
using routes::Operation;
using routes::RouteEntry;

// Fills the part of a row that most fixtures need. Whatever has no parameter here, such as
// is_public, query and answer, keeps its default and is set on the row after it is pushed. With
// `statuses` left empty the description still has responses: the "/labels" listing below names
// none, yet its 200 is expected.
RouteEntry Row(std::string method, std::string path, Operation op, const db::Descriptor* record,
               std::string summary, std::string tag, std::vector<int> statuses = {}) {
  RouteEntry r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.op = op;
  r.record = record;
  r.summary = std::move(summary);
  r.tag = std::move(tag);
  r.statuses = std::move(statuses);
  return r;
}

// A slice of the interface with one row of each kind the description distinguishes.
std::vector<RouteEntry> FixtureTable() {
  // Each t.back() line changes the row pushed just before it, so a new row must not be put between
  // the two. The assertions further down rely on these paths, tags and statuses, and the browser
  // test looks for two of the summaries, so a change here has to be carried there.
  std::vector<RouteEntry> t;
  t.push_back(Row("GET", "/docs.json", Operation::Own, nullptr, "The description", "", {200}));
  t.back().is_public = true;
  t.push_back(Row("POST", "/login", Operation::Own, &models::User::Desc(), "Login", "user", {200, 400, 412, 500}));
  t.back().is_public = true;
  t.push_back(Row("GET", "/tasks/caldav", Operation::Own, nullptr, "CalDAV feed", "task", {200, 401, 500}));
  t.back().is_public = true;
  t.push_back(Row("PUT", "/teams", Operation::Create, &models::Team::Desc(), "Create a team", "team",
                  {201, 400, 403, 500}));
  t.push_back(Row("POST", "/labels/:label", Operation::Update, &models::Label::Desc(), "Update a label", "labels"));
  t.push_back(Row("GET", "/labels", Operation::ReadAll, &models::Label::Desc(), "Get all labels", "labels"));
  t.push_back(Row("POST", "/namespaces/:namespace", Operation::Update, &models::Namespace::Desc(),
                  "Update a namespace", "namespace"));
  t.push_back(Row("GET", "/tasks/all", Operation::ReadAll, &models::ListTask::Desc(), "Get tasks", "task"));
  t.back().query = {{"sort", "string", "priority or dueadate, ascending or descending."}};
  t.push_back(Row("DELETE", "/lists/:list/users/:user", Operation::Delete, &models::ListUser::Desc(),
                  "Delete a user share", "sharing"));
  // This row binds no record. Its 200 gets its schema from `answer` alone, which the operations
  // test checks as a reference to models.User.
  t.push_back(Row("GET", "/user", Operation::Own, nullptr, "The caller", "user", {200, 500}));
  t.back().answer = &models::User::Desc();
  return t;
}

// Builds the description of the fixture table. With the default empty host the document has no
// "host" member at all, which the top-level test checks and which matters to the validator, since
// it refuses an empty one.
ordered_json FixtureDoc(std::string host = "") {
  swaggerInfo info;
  info.Version = "v1.2.3-test";
  info.Host = std::move(host);
  return BuildDoc(FixtureTable(), info);
}

// Appends the text of each "$ref" below `j` to `out`, depth first and with repeats. A "$ref" key
// whose value is not a string is walked into like any other member, so a property that happened to
// carry that name would not be taken for a reference.
void CollectRefs(const ordered_json& j, std::vector<std::string>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "$ref" && it->is_string()) out.push_back(*it);
      else CollectRefs(*it, out);
    }
  } else if (j.is_array()) {
    for (const auto& e : j) CollectRefs(e, out);
  }
}

// Finds a parameter by name and place together, because the same name may occur in more than one
// place, such as the path and the query. Returns null when there is none. The operation must have
// a "parameters" member, as subscripting a const JSON value with a missing key is undefined. The
// result points into `op` and is good only while that document lives unchanged.
const ordered_json* FindParam(const ordered_json& op, const std::string& name, const std::string& in) {
  for (const auto& p : op["parameters"]) {
    if (p["name"] == name && p["in"] == in) return &p;
  }
  return nullptr;
}

// --- definitions -------------------------------------------------------------------------------

TEST(SwaggerDefinitions, PropertiesCarryTypesAndLimitsOfTheDescriptors) {
  // Holds the descriptor by reference, so it must refer to one that outlives the table. Desc()
  // gives such an object: the rows above keep its address too.
  struct Case {
    const db::Descriptor& record;
    std::string key;
    ordered_json expected;  // members the property must have, with these values
  };
  // The JSON library reads a braced list of pairs that start with a string as an object, and other
  // lists as arrays. So {{"type", "integer"}} is an object with one member, while the extra pair
  // of braces after "allOf" makes an array holding one object with a "$ref".
  const std::vector<Case> cases = {
      {models::Team::Desc(), "name", {{"type", "string"}, {"minLength", 5}, {"maxLength", 250}}},
      {models::List::Desc(), "title", {{"type", "string"}, {"minLength", 3}, {"maxLength", 250}}},
      {models::Label::Desc(), "title", {{"type", "string"}, {"maxLength", 250}}},
      {models::Namespace::Desc(), "description", {{"type", "string"}, {"maxLength", 250}}},
      {models::ListUser::Desc(), "right", {{"type", "integer"}, {"maximum", 2}, {"default", 0}}},
      {models::TeamNamespace::Desc(), "right", {{"type", "integer"}, {"maximum", 2}, {"default", 0}}},
      {models::ListTask::Desc(), "reminderDates",
       {{"type", "array"}, {"items", {{"type", "integer"}}}, {"x-nullable", true}}},
      {models::ListTask::Desc(), "done", {{"type", "boolean"}}},
      {models::ListTask::Desc(), "createdBy", {{"$ref", "#/definitions/models.User"}}},
      {models::Team::Desc(), "members",
       {{"type", "array"}, {"items", {{"$ref", "#/definitions/models.TeamUser"}}}, {"x-nullable", true}}},
      {models::List::Desc(), "tasks", {{"type", "array"}, {"x-nullable", true}}},
      {models::NamespaceWithLists::Desc(), "lists",
       {{"type", "array"}, {"items", {{"$ref", "#/definitions/models.List"}}}, {"x-nullable", true}}},
      // A reference admits no siblings: the nullable one is wrapped.
      {models::Label::Desc(), "created_by",
       {{"allOf", {{{"$ref", "#/definitions/models.User"}}}}, {"x-nullable", true}}},
      {models::UserWithRight::Desc(), "right", {{"type", "integer"}}},
      {models::TeamWithRight::Desc(), "members", {{"type", "array"}, {"x-nullable", true}}},
      {models::TeamUser::Desc(), "username", {{"type", "string"}, {"maxLength", 250}}},
      {models::TeamUser::Desc(), "admin", {{"type", "boolean"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.name + "." + c.key);
    ordered_json def = Definition(c.record);
    EXPECT_EQ(def["type"], "object");
    // Stops before the subscript below: `def` is not const, so indexing it with a missing key
    // would insert a null property instead of reporting the absence.
    ASSERT_TRUE(def["properties"].contains(c.key));
    const ordered_json& prop = def["properties"][c.key];
    // Compares the listed members and ignores further ones. The "tasks" case of models.List, for
    // example, checks the type and the nullable mark but says nothing of the items. A member that
    // must be absent therefore needs a check of its own, as those after this loop.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) EXPECT_EQ(prop[it.key()], *it) << it.key();
    EXPECT_TRUE(prop.contains("description"));
  }
  // An empty text passes a length rule unless the field is required: no lower bound then.
  EXPECT_FALSE(Definition(models::Label::Desc())["properties"]["title"].contains("minLength"));
  EXPECT_FALSE(Definition(models::ListTask::Desc())["properties"]["text"].contains("minLength"));
  EXPECT_FALSE(Definition(models::User::Desc())["properties"]["username"].contains("minLength"));
  // Scalars and records held by value are never written as null.
  for (const char* key : {"id", "title", "owner"}) {
    EXPECT_FALSE(Definition(models::List::Desc())["properties"][key].contains("x-nullable")) << key;
  }
  EXPECT_FALSE(Definition(models::ListTask::Desc())["properties"]["createdBy"].contains("x-nullable"));
  // A share's length rule counts the digits of its right: no text limits on the integer.
  ordered_json right = Definition(models::ListUser::Desc())["properties"]["right"];
  EXPECT_FALSE(right.contains("minLength"));
  EXPECT_FALSE(right.contains("maxLength"));
}

// The exact list of keys checks two things at once: the order, and that no other field of the
// user, its password included, gets into the description. The order can be compared because
// ordered_json keeps members as they were inserted, where plain nlohmann::json would sort them by
// name.
TEST(SwaggerDefinitions, FieldsWithoutJSONKeyAreAbsentAndKeysKeepDeclarationOrder) {
  ordered_json user = Definition(models::User::Desc())["properties"];
  std::vector<std::string> keys;
  for (auto it = user.begin(); it != user.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "email", "created", "updated"}));

  ordered_json list = Definition(models::List::Desc())["properties"];
  // Both spellings are tried, so the owner's identifier may appear neither under a JSON style key
  // nor under the bare field name. The owner itself is described as "owner".
  EXPECT_FALSE(list.contains("ownerID"));
  EXPECT_FALSE(list.contains("OwnerID"));
  EXPECT_EQ(DefinitionKey(models::List::Desc()), "models.List");
}

// --- the document ------------------------------------------------------------------------------

TEST(SwaggerDoc, TopLevelMembersInOrderAndHostOnlyWhenSet) {
  ordered_json doc = FixtureDoc();
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"swagger", "info", "basePath", "paths", "definitions",
                                            "securityDefinitions"}));
  EXPECT_EQ(doc["swagger"], "2.0");
  EXPECT_EQ(doc["basePath"], "/api/v1");
  EXPECT_EQ(doc["info"]["title"], "Tarvolo API");
  EXPECT_EQ(doc["info"]["version"], "v1.2.3-test");
  EXPECT_NE(doc["info"]["description"].get<std::string>().find("ReDoc-Inject: <security-definitions>"),
            std::string::npos);
  EXPECT_EQ(doc["securityDefinitions"],
            ordered_json::parse(R"({"JWTKeyAuth":{"type":"apiKey","name":"Authorization","in":"header"},
                                    "BasicAuth":{"type":"basic"}})"));

  ordered_json with_host = FixtureDoc("todo.example:3456");
  keys.clear();
  for (auto it = with_host.begin(); it != with_host.end(); ++it) keys.push_back(it.key());
  // Guards the index below. The host belongs third, straight after "swagger" and "info", so it is
  // found at index 2 and moves the later members down by one.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[2], "host");
  EXPECT_EQ(with_host["host"], "todo.example:3456");
}

TEST(SwaggerDoc, OperationsStateVerbsParametersAndStatusesAsServed) {
  // Takes a copy. Subscripting returns a reference into the temporary document, which is gone at
  // the end of this statement, so binding a reference here would leave it dangling.
  ordered_json paths = FixtureDoc()["paths"];
  EXPECT_FALSE(paths.contains("/docs.json"));

  // Updates are POST on the path of one record, with the identifier as a required integer.
  for (std::string path : {"/labels/{label}", "/namespaces/{namespace}"}) {
    SCOPED_TRACE(path);
    // Both checks must stop the test, because `paths` is not const and a subscript with an unknown
    // key would add it. In ordered_json an added member can also move its neighbours, which would
    // invalidate references already taken into the same object.
    ASSERT_TRUE(paths.contains(path));
    ASSERT_TRUE(paths[path].contains("post"));
    const ordered_json& op = paths[path]["post"];
    // Cuts out the name between the braces. In "/labels/{label}" they stand at 8 and 14, so this
    // takes 14 - 8 - 1 = 5 characters from position 9, "label".
    std::string param = path.substr(path.find('{') + 1, path.find('}') - path.find('{') - 1);
    const ordered_json* p = FindParam(op, param, "path");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)["required"], true);
    EXPECT_EQ((*p)["type"], "integer");
    const ordered_json* body = nullptr;
    // The body parameter is looked up by its place alone, since its name is not something this
    // test fixes.
    for (const auto& q : op["parameters"]) if (q["in"] == "body") body = &q;
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE((*body)["schema"].contains("$ref"));
    EXPECT_EQ(op["security"], ordered_json::parse(R"([{"JWTKeyAuth":[]}])"));
  }
  // Stays outside the loop because the two rows have different tags: "labels" here, "namespace"
  // for the other.
  EXPECT_EQ(paths["/labels/{label}"]["post"]["tags"], ordered_json::parse(R"(["labels"])"));

  // Creates answer 201 with the record.
  const ordered_json& create = paths["/teams"]["put"];
  EXPECT_EQ(create["responses"]["201"]["schema"]["$ref"], "#/definitions/models.Team");
  EXPECT_FALSE(create["responses"].contains("200"));
  EXPECT_EQ(create["responses"]["403"]["schema"]["$ref"], "#/definitions/web.HTTPError");

  // Listings name their page parameter "page", also when the row lists only its own extras.
  for (std::string path : {"/labels", "/tasks/all"}) {
    SCOPED_TRACE(path);
    const ordered_json& op = paths[path]["get"];
    const ordered_json* page = FindParam(op, "page", "query");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ((*page)["type"], "integer");
    EXPECT_NE(FindParam(op, "s", "query"), nullptr);
    EXPECT_EQ(op["responses"]["200"]["schema"]["type"], "array");
  }
  // The extra query parameter of the row has to stand beside the common "page" and "s", not be
  // replaced by them.
  EXPECT_NE(FindParam(paths["/tasks/all"]["get"], "sort", "query"), nullptr);

  const ordered_json& del = paths["/lists/{list}/users/{user}"]["delete"];
  EXPECT_NE(FindParam(del, "list", "path"), nullptr);
  EXPECT_NE(FindParam(del, "user", "path"), nullptr);
  EXPECT_EQ(del["responses"]["200"]["schema"]["$ref"], "#/definitions/models.Message");

  // Public routes carry no security; the calendar feed asks for basic authentication and is text.
  EXPECT_FALSE(paths["/login"]["post"].contains("security"));
  // The feed is marked public in the table, as login is, yet it must name a security scheme:
  // public here means that no token is asked for.
  const ordered_json& caldav = paths["/tasks/caldav"]["get"];
  EXPECT_EQ(caldav["security"], ordered_json::parse(R"([{"BasicAuth":[]}])"));
  EXPECT_EQ(caldav["produces"], ordered_json::parse(R"(["text/plain"])"));
  EXPECT_FALSE(caldav.contains("consumes"));
  EXPECT_EQ(caldav["responses"]["200"]["schema"]["type"], "string");
  EXPECT_TRUE(caldav["responses"].contains("401"));

  EXPECT_EQ(paths["/user"]["get"]["responses"]["200"]["schema"]["$ref"], "#/definitions/models.User");
}

// The description of the interface as it is registered.
ordered_json ServedDoc() {
  swaggerInfo info;
  info.Version = "v0.0.1-real";
  // The argument true gives the larger form of the table, 65 rows against 64, so the tests over
  // this document cover the optional row as well.
  return BuildDoc(routes::BuildRouteTable(true), info);
}

TEST(SwaggerDoc, EveryReferenceResolvesToADefinition) {
  for (const ordered_json& doc : {FixtureDoc(), ServedDoc()}) {
    std::vector<std::string> refs;
    CollectRefs(doc, refs);
    // Without this, a description that held no references would pass the loop below unchecked.
    ASSERT_FALSE(refs.empty());
    for (const auto& ref : refs) {
      // rfind with position 0 can match only at the start, so this asks whether the text begins
      // with the prefix. The prefix has 14 characters, hence the substr(14) below:
      // "#/definitions/models.Team" leaves "models.Team".
      ASSERT_EQ(ref.rfind("#/definitions/", 0), 0u) << ref;
      EXPECT_TRUE(doc["definitions"].contains(ref.substr(14))) << ref;
    }
    EXPECT_EQ(doc["definitions"]["web.HTTPError"]["properties"]["code"]["type"], "integer");
  }
  // Embedded records are defined although no route names them.
  EXPECT_TRUE(FixtureDoc()["definitions"].contains("models.TeamUser"));
}

// Whatever rows the route table holds, each is described under its real verb and path.
TEST(SwaggerDoc, EveryRegisteredRouteIsDescribedAsServed) {
  ordered_json paths = ServedDoc()["paths"];
  for (const RouteEntry& r : routes::BuildRouteTable(true)) {
    SCOPED_TRACE(r.method + " " + r.path);
    // The two documentation routes are registered but are not looked up here; the fixture test
    // above checks that "/docs.json" is left out of the paths.
    if (r.path == "/docs" || r.path == "/docs.json") continue;
    std::string path = r.path;
    // Rewrites each ":name" segment as "{name}", one per pass, until no colon is left. In
    // "/lists/:list/users/:user" the first pass has at = 7 and end = 12 and gives
    // "/lists/{list}/users/:user". In the second no slash follows, so find returns npos and min
    // brings end back to the length of the path.
    for (size_t at = path.find(':'); at != std::string::npos; at = path.find(':')) {
      size_t end = std::min(path.find('/', at), path.size());
      path = path.substr(0, at) + "{" + path.substr(at + 1, end - at - 1) + "}" + path.substr(end);
    }
    std::string verb = r.method;
    // The description keys its operations by lower-case verbs. The cast matters because tolower is
    // undefined for a negative char value.
    for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The order of the two conditions keeps paths[path] from being evaluated, and so inserted,
    // when the path is missing.
    ASSERT_TRUE(paths.contains(path) && paths[path].contains(verb));
    const ordered_json& op = paths[path][verb];
    const bool basic_auth = r.path == "/tasks/caldav";
    // Security must be present exactly when a login of either kind is needed: a row that is not
    // public has it, "/login" has not, and the feed has it although it is public.
    EXPECT_EQ(op.contains("security"), !r.is_public || basic_auth);
    if (basic_auth) {
      EXPECT_EQ(op["security"], ordered_json::parse(R"([{"BasicAuth":[]}])"));
    }
    if (r.op == Operation::Create) {
      EXPECT_TRUE(op["responses"].contains("201"));
    }
    if (r.op == Operation::ReadAll) {
      EXPECT_NE(FindParam(op, "page", "query"), nullptr);
    }
    // Asks only that the statuses of the row are present; further ones are accepted here. For the
    // account operations a later test compares the complete lists.
    for (int status : r.statuses) EXPECT_TRUE(op["responses"].contains(std::to_string(status))) << status;
  }
}

// Pins the size of the table and the public rows in their order, so adding or removing a route
// means changing the numbers here too. The feed is the last of nine public rows, and finding it at
// index 8 proves that no row needing a token comes before any of them.
TEST(RouteTable, HoldsTheWholeInterfaceWithTheFeedAmongThePublicRoutes) {
  EXPECT_EQ(routes::BuildRouteTable(false).size(), 64u);
  std::vector<RouteEntry> t = routes::BuildRouteTable(true);
  EXPECT_EQ(t.size(), 65u);
  std::vector<std::string> publics;
  for (const RouteEntry& r : t) {
    if (r.is_public) publics.push_back(r.method + " " + r.path);
  }
  const std::vector<std::string> want = {"GET /docs.json", "GET /docs", "GET /metrics", "POST /login", "POST /register",
                                         "POST /user/password/token", "POST /user/password/reset", "POST /user/confirm",
                                         "GET /tasks/caldav"};
  EXPECT_EQ(publics, want);
  // Public rows come first: they are registered ahead of the token step.
  EXPECT_EQ(t[want.size() - 1].path, "/tasks/caldav");
  EXPECT_TRUE(t[want.size() - 1].cpu_heavy);
}

// A listing names the record of its elements, which may differ from the one it binds, and says
// whether it answers null when nothing matches (the walk in served_answers_test.cpp checks both
// against the server).
TEST(SwaggerDoc, ListingsNameTheRecordsTheyAnswer) {
  struct Case {
    std::string path, items;
    bool nullable;
  };
  const Case cases[] = {
      {"/namespaces", "models.NamespaceWithLists", false},
      {"/lists/{list}/users", "models.UserWithRight", false},
      {"/namespaces/{namespace}/users", "models.UserWithRight", false},
      {"/lists/{list}/teams", "models.TeamWithRight", false},
      {"/namespaces/{namespace}/teams", "models.TeamWithRight", false},
      {"/teams", "models.Team", false},
      {"/tasks/{listtask}/assignees", "models.User", true},
      {"/tasks/{listtask}/labels", "models.Label", true},
      {"/lists", "models.List", true},
      {"/tasks/all", "models.ListTask", true},
      {"/users", "models.User", true},
      {"/namespaces/{namespace}/lists", "models.List", true},
  };
  ordered_json doc = ServedDoc();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ordered_json& schema = doc["paths"][c.path]["get"]["responses"]["200"]["schema"];
    EXPECT_EQ(schema["type"], "array");
    EXPECT_EQ(schema["items"]["$ref"], "#/definitions/" + c.items);
    // A missing mark counts as false, so the listings expected to answer an empty array pass
    // without one, and those that may answer null must carry it as true.
    EXPECT_EQ(schema.value("x-nullable", false), c.nullable);
    EXPECT_TRUE(doc["definitions"].contains(c.items));
  }
  EXPECT_EQ(doc["definitions"]["models.NamespaceWithLists"]["properties"]["name"]["type"], "string");
}

TEST(SwaggerDoc, DefinitionsCoverEveryRecordTheInterfaceTakesOrGives) {
  // The check runs one way: each key named here must be defined, while a definition missing from
  // the list goes unnoticed. A new record has to be added by hand to be covered.
  const ordered_json defs = ServedDoc()["definitions"];
  for (const char* key :
       {"models.APIUserPassword", "models.BulkAssignees", "models.BulkTask", "models.EmailConfirm", "models.Label",
        "models.LabelTask", "models.LabelTaskBulk", "models.List", "models.ListTask", "models.ListTaskAssginee",
        "models.ListUser", "models.Message", "models.Namespace", "models.NamespaceUser", "models.NamespaceWithLists",
        "models.PasswordReset", "models.PasswordTokenRequest", "models.Team", "models.TeamList", "models.TeamMember",
        "models.TeamNamespace", "models.TeamUser", "models.TeamWithRight", "models.User", "models.UserLogin",
        "models.UserWithRight", "v1.Token", "v1.UserPassword", "web.HTTPError"}) {
    EXPECT_TRUE(defs.contains(key)) << key;
  }
}

// The account records keep their own package; nothing is keyed twice.
TEST(SwaggerDoc, AccountRecordsAreKeyedUnderV1) {
  ordered_json doc = ServedDoc();
  const ordered_json& defs = doc["definitions"];
  for (const char* key : {"v1.Token", "v1.UserPassword"}) EXPECT_TRUE(defs.contains(key)) << key;
  // Looks through the keys in use for the account records filed under the wrong package, as
  // "models.v1.Token" would be, beside or instead of the right "v1.Token".
  for (auto it = defs.begin(); it != defs.end(); ++it) EXPECT_EQ(it.key().find("models.v1."), std::string::npos);
  const ordered_json& change = doc["paths"]["/user/password"]["post"];
  const ordered_json* body = nullptr;
  for (const auto& p : change["parameters"]) if (p["in"] == "body") body = &p;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ((*body)["schema"]["$ref"], "#/definitions/v1.UserPassword");
  EXPECT_EQ(doc["paths"]["/login"]["post"]["responses"]["200"]["schema"]["$ref"], "#/definitions/v1.Token");
}

// Each account operation lists exactly the statuses its handler answers.
TEST(SwaggerDoc, AccountOperationsListExactlyTheirStatuses) {
  struct Case {
    std::string path, verb;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"/login", "post", {"200", "400", "412", "500"}},
      {"/register", "post", {"200", "400", "500"}},
      {"/user/password/token", "post", {"200", "400", "404", "500"}},
      {"/user/password/reset", "post", {"200", "400", "412", "500"}},
      {"/user/confirm", "post", {"200", "400", "412", "500"}},
      {"/tokenTest", "post", {"418"}},
      {"/user", "get", {"200", "404", "500"}},
      {"/user/password", "post", {"200", "400", "404", "412", "500"}},
      {"/users", "get", {"200", "500"}},
      {"/tasks/caldav", "get", {"200", "401", "500"}},
  };
  // The feed and its basic authentication challenge are text.
  const ordered_json feed = ServedDoc()["paths"]["/tasks/caldav"]["get"]["responses"];
  EXPECT_EQ(feed["200"]["schema"], ordered_json::parse(R"({"type":"string"})"));
  EXPECT_EQ(feed["401"]["schema"], ordered_json::parse(R"({"type":"string"})"));
  EXPECT_EQ(feed["500"]["schema"]["$ref"], "#/definitions/web.HTTPError");
  ordered_json paths = ServedDoc()["paths"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.path);
    // Collects the status keys as they stand in the document and compares whole sequences, so a
    // status too many, one missing or a changed order fails. The expected lists are in ascending
    // order.
    std::vector<std::string> listed;
    for (auto it = paths[c.path][c.verb]["responses"].begin(); it != paths[c.path][c.verb]["responses"].end(); ++it) {
      listed.push_back(it.key());
    }
    EXPECT_EQ(listed, c.statuses);
  }
}

// --- validation by an independent validator ----------------------------------------------------

testing::ChildResult Validate(const testing::TempDir& dir, const ordered_json& doc) {
  // Inside tarvolo::swagger the plain name testing means tarvolo::testing, the support library;
  // GoogleTest's own namespace has to be written ::testing. The file name is fixed, so a second
  // call with the same directory writes to the same file. That suits the callers, which finish one
  // run before they start the next.
  auto file = dir.Write("docs.json", doc.dump(2));
  return testing::RunProgram({"/bin/bash", SWAGGER_VALIDATE_SCRIPT, SWAGGER_TOOLS_DIR, file.string()}, dir.path());
}

TEST(SwaggerValidation, DescriptionIsValidOpenAPI2) {
  testing::TempDir dir;
  for (const ordered_json& doc : {FixtureDoc(), ServedDoc()}) {
    auto ok = Validate(dir, doc);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  }

  // The validator does refuse what the description avoids: an empty "host".
  ordered_json with_empty_host = FixtureDoc();
  // Sets the one member that FixtureDoc leaves out for an empty host. It also serves as a
  // counter-check: if the script accepted everything, the successes above would prove nothing.
  with_empty_host["host"] = "";
  auto bad = Validate(dir, with_empty_host);
  EXPECT_NE(bad.status, 0) << bad.out;
}

// --- the two handlers and the page -------------------------------------------------------------

void Serve(routes::Router& r) {
  // Registers the two handlers straight on a group with the API prefix and with no login step, so
  // the tests below cover the handlers and the page, not the order in which the program registers
  // its routes.
  auto& g = r.NewGroup(routes::kAPIPrefix);
  g.GET("/docs.json", routes::v1::DocsJSON);
  g.GET("/docs", routes::v1::RedocUI);
}

// Serves the fixture table under a known version, with a new server for each test. The version and
// the routes are set first so that they are in place before a request can arrive. They are not put
// back afterwards; the document tests above do not depend on them, since they hand BuildDoc a
// table and a version of their own. If the server fails to start, the fatal check in SetUp keeps
// the test body from running.
class DocsServed : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVersion("v9.8.7-served");
    routes::RegisteredRoutes() = FixtureTable();
    server_ = std::make_unique<routes::test::TestServer>(Serve);
    ASSERT_EQ(server_->start_error, nullptr);
  }
  std::unique_ptr<routes::test::TestServer> server_;
};

TEST_F(DocsServed, BothRoutesAnswerWithoutLoginAndWithTheirContentTypes) {
  auto doc = server_->Request("GET", "/api/v1/docs.json");
  EXPECT_EQ(doc.status, 200);
  // The description is served as plain text although its body is JSON, so a change to
  // application/json would fail here.
  EXPECT_EQ(doc.Header("Content-Type"), "text/plain; charset=utf-8");
  // The last argument turns exceptions off: a body that is not JSON gives a discarded value, which
  // the next line reports as an ordinary failure.
  auto parsed = nlohmann::json::parse(doc.body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["info"]["version"], "v9.8.7-served");
  EXPECT_TRUE(parsed["paths"].contains("/labels/{label}"));

  auto page = server_->Request("GET", "/api/v1/docs");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(page.body.find("<redoc spec-url=\"/api/v1/docs.json\"></redoc>"), std::string::npos);
  EXPECT_NE(page.body.find("Version: \"2.0.0-rc.0\""), std::string::npos);
  // The inline script must not end early, and nothing is fetched from elsewhere.
  size_t first_end = page.body.find("</script>");
  // The first and the last closing tag are the same one when the page holds a single tag. A
  // second, such as one inside a string of the script, would end the script there for the browser
  // and make the two positions differ.
  EXPECT_EQ(first_end, page.body.rfind("</script>"));
  EXPECT_EQ(page.body.find("<link"), std::string::npos);
}

// The page rendered by a real browser shows the reference, loaded from the description.
TEST_F(DocsServed, BrowserRendersTheReference) {
  const std::string chromium = "/usr/bin/chromium";
  // A machine without the browser skips this test instead of failing it.
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed (scripts/setup)";
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "profile");
  // The profile lies in the temporary directory, so the run does not touch the user's own and
  // leaves nothing behind. The time budget, in milliseconds, lets the page's timers run ahead,
  // giving the viewer up to 20 virtual seconds to load the description before --dump-dom prints
  // the resulting document to standard output.
  std::vector<std::string> argv = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + (dir.path() / "profile").string(),
                                   "--virtual-time-budget=20000", "--dump-dom"};
  // Chromium refuses to start as root with its sandbox on, which is how tests often run in a
  // container.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("http://127.0.0.1:" + std::to_string(server_->Port()) + "/api/v1/docs");
  auto run = testing::RunProgram(argv, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Operation summaries and the version appear only once the viewer has read the description.
  EXPECT_NE(run.out.find("Update a label"), std::string::npos) << run.out.substr(0, 2000);
  // These texts come from the fixture table and from SetUp, not from the page itself, so finding
  // them shows that the script ran, fetched the description and drew it. A page whose script
  // failed would still exit with 0.
  EXPECT_NE(run.out.find("Create a team"), std::string::npos);
  EXPECT_NE(run.out.find("v9.8.7-served"), std::string::npos);
}

}  // namespace
}  // namespace tarvolo::swagger
