// The "paths" of the description, one operation per row of the route table.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "swagger/internal.h"
#include "swagger/swagger.h"

namespace tarvolo::swagger {

namespace {

using nlohmann::ordered_json;
using routes::Operation;
using routes::RouteEntry;

// The page itself and its description are not part of the interface they describe.
bool Described(const RouteEntry& r) { return r.path != "/docs" && r.path != "/docs.json"; }

// A public route that can refuse a login checks HTTP basic authentication itself.
bool UsesBasicAuth(const RouteEntry& r) {
  // A row without listed statuses never counts here, even though Statuses gives it a default
  // later.
  return r.is_public && std::find(r.statuses.begin(), r.statuses.end(), 401) != r.statuses.end();
}

// Own GET routes without an answer record answer text (the calendar feed, the metrics).
bool AnswersText(const RouteEntry& r) { return r.op == Operation::Own && r.answer == nullptr && r.method == "GET"; }

// A record on a route is not enough for a body: on reads and deletions it only names what is
// served. Own routes take one with every method but GET.
bool TakesBody(const RouteEntry& r) {
  if (r.record == nullptr) return false;
  if (r.op == Operation::Create || r.op == Operation::Update) return true;
  return r.op == Operation::Own && r.method != "GET";
}

// "/lists/:list/users/:user" -> "/lists/{list}/users/{user}" and the parameter names.
std::string Template(const std::string& path, std::vector<std::string>& params) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    // A colon opens a parameter only at the start of a segment; elsewhere it is copied as text. In
    // "/lists/:list" the colon is at 7 and no slash follows, so end is 12, the name is the 4
    // characters from 8, and the result is "/lists/{list}".
    if (path[i] == ':' && (i == 0 || path[i - 1] == '/')) {
      size_t end = path.find('/', i);
      if (end == std::string::npos) end = path.size();
      params.push_back(path.substr(i + 1, end - i - 1));
      out += "{" + params.back() + "}";
      // Continues at the slash after the name, which the other branch then copies.
      i = end;
    } else {
      out += path[i++];
    }
  }
  return out;
}

std::string Lower(std::string s) {
  // The cast is needed because std::tolower is undefined for negative values, which a plain char
  // can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The route table gives every row its statuses; a row without any shows its success only.
std::vector<int> Statuses(const RouteEntry& r) {
  if (!r.statuses.empty()) return r.statuses;
  return {r.op == Operation::Create ? 201 : 200};
}

const char* ErrorDescription(int status) {
  switch (status) {
    case 400: return "Invalid request: a wrong body, parameter or field.";
    case 401: return "Missing or wrong login.";
    case 403: return "The caller does not have the right for this.";
    case 404: return "The record does not exist.";
    case 409: return "The record conflicts with one that exists.";
    case 412: return "A precondition failed.";
    case 500: return "Internal error.";
    default: return "Refused.";
  }
}

// nlohmann reads a braced list of pairs that start with a string as an object, hence the double
// braces.
ordered_json RefTo(const db::Descriptor& d) { return {{"$ref", Ref(d)}}; }
ordered_json ArrayOf(ordered_json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

ordered_json SuccessSchemaOf(const RouteEntry& r) {
  // Without an answer record of its own, a route answers the record it works on. Own routes do not
  // use this fallback: their record is only what they receive.
  const db::Descriptor* answer = r.answer != nullptr ? r.answer : r.record;
  switch (r.op) {
    case Operation::Delete: return {{"$ref", std::string("#/definitions/") + kMessageKey}};
    // A list without a known record still gets an items schema, which OpenAPI 2.0 requires for
    // arrays.
    case Operation::ReadAll: return answer ? ArrayOf(RefTo(*answer)) : ArrayOf({{"type", "object"}});
    case Operation::Own:
      if (r.answer == nullptr) {
        // An Own route without an answer record is text for GET and the plain message for other
        // methods, in step with the "produces" that OperationOf writes.
        return AnswersText(r) ? ordered_json{{"type", "string"}}
                              : ordered_json{{"$ref", std::string("#/definitions/") + kMessageKey}};
      }
      return r.answer_is_list ? ArrayOf(RefTo(*r.answer)) : RefTo(*r.answer);
    default: return answer ? RefTo(*answer) : ordered_json{{"type", "object"}};
  }
}

// OpenAPI 2.0 has no null; validators and client generators read "x-nullable".
ordered_json SuccessSchema(const RouteEntry& r) {
  ordered_json schema = SuccessSchemaOf(r);
  if (r.answer_nullable) schema["x-nullable"] = true;
  return schema;
}

// The basic authentication challenge is answered as text, like the feed itself.
bool AnswersTextRefusal(const RouteEntry& r, int status) { return status == 401 && UsesBasicAuth(r); }

std::string SuccessDescription(const RouteEntry& r) {
  switch (r.op) {
    case Operation::Create: return "The created record.";
    case Operation::ReadAll: return "The records the caller can see.";
    case Operation::Update: return "The updated record.";
    case Operation::Delete: return "The record was deleted.";
    default: return "The answer.";
  }
}

std::string OperationDescription(const RouteEntry& r) {
  std::string text = r.summary.empty() ? std::string("Serves ") + r.method + " " + r.path : r.summary;
  // Closes the summary with one full stop so that a sentence can follow: "Creates a list" becomes
  // "Creates a list. Answers 201 with the new record."
  if (!text.empty() && text.back() != '.') text += ".";
  switch (r.op) {
    case Operation::ReadAll: return text + " Paged by the query parameter \"page\" and searched by \"s\".";
    case Operation::Create: return text + " Answers 201 with the new record.";
    default: return text;
  }
}

ordered_json Parameters(const RouteEntry& r, const std::vector<std::string>& path_params) {
  // Starts as an array, so a route without parameters shows [] and not null.
  ordered_json params = ordered_json::array();
  for (const auto& name : path_params) {
    // Every path parameter is described as an integer identifier. OpenAPI 2.0 demands "required"
    // true for parameters in the path.
    params.push_back({{"name", name}, {"in", "path"}, {"description", "The identifier of the " + name + "."},
                      {"required", true}, {"type", "integer"}});
  }
  // A copy, because the paging parameters are added to it and the route table must stay as it is.
  std::vector<routes::QueryParam> query = r.query;
  if (r.op == Operation::ReadAll) {
    auto has = [&](const std::string& n) {
      return std::any_of(query.begin(), query.end(), [&](const routes::QueryParam& q) { return q.name == n; });
    };
    // A route's own "page" or "s" wins over the general one; two parameters with the same name and
    // place would make the document invalid.
    if (!has("page")) query.push_back({"page", "integer", "The page to read, counting from 1."});
    if (!has("s")) query.push_back({"s", "string", "Search text, matched as a substring."});
  }
  for (const auto& q : query) {
    params.push_back({{"name", q.name}, {"in", "query"}, {"description", q.description},
                      {"required", false}, {"type", q.type.empty() ? "string" : q.type}});
  }
  if (TakesBody(r)) {
    // The name of a body parameter is only a label in OpenAPI 2.0; the request carries the record
    // itself, not wrapped under that name.
    params.push_back({{"name", Lower(r.record->name)}, {"in", "body"},
                      {"description", "The " + r.record->name + " as JSON."}, {"required", true},
                      {"schema", RefTo(*r.record)}});
  }
  return params;
}

ordered_json OperationOf(const RouteEntry& r, const std::vector<std::string>& path_params) {
  ordered_json op;
  // Basic authentication is tested first because such routes are public as well. A public route
  // that lists no 401 gets no "security" at all. The inner empty array is the list of scopes,
  // which only OAuth2 uses.
  if (UsesBasicAuth(r)) op["security"] = ordered_json::array({{{"BasicAuth", ordered_json::array()}}});
  else if (!r.is_public) op["security"] = ordered_json::array({{{"JWTKeyAuth", ordered_json::array()}}});
  op["summary"] = r.summary;
  op["description"] = OperationDescription(r);
  op["tags"] = ordered_json::array({r.tag});
  if (AnswersText(r)) {
    op["produces"] = {"text/plain"};
  } else {
    op["consumes"] = {"application/json"};
    op["produces"] = {"application/json"};
  }
  op["parameters"] = Parameters(r, path_params);
  ordered_json responses = ordered_json::object();
  std::vector<int> statuses = Statuses(r);
  for (size_t i = 0; i < statuses.size(); ++i) {
    int s = statuses[i];
    // The first status is the success whatever its number, so the order in the route table
    // matters. With 200, 400, 404 the first gets the answer's schema and the other two the error
    // record; a further status below 300 would count as success too.
    bool success = i == 0 || s < 300;
    ordered_json refusal = AnswersTextRefusal(r, s) ? ordered_json{{"type", "string"}}
                                                     : ordered_json{{"$ref", std::string("#/definitions/") + kErrorKey}};
    // Keyed by the status as text, so a status listed twice keeps its last entry.
    responses[std::to_string(s)] =
        success ? ordered_json{{"description", SuccessDescription(r)}, {"schema", SuccessSchema(r)}}
                : ordered_json{{"description", ErrorDescription(s)}, {"schema", std::move(refusal)}};
  }
  op["responses"] = std::move(responses);
  return op;
}

}  // namespace

// The schemas written here also point to the error and message records, which this function does
// not add to defs; the caller needs AddFixedDefinitions for them.
ordered_json Paths(const std::vector<RouteEntry>& table, std::map<std::string, ordered_json>& defs) {
  ordered_json paths = ordered_json::object();
  for (const auto& r : table) {
    if (!Described(r)) continue;
    std::vector<std::string> params;
    std::string path = Template(r.path, params);
    // Routes that differ only in their verb share one path entry: GET and DELETE on "/lists/:list"
    // become "get" and "delete" under "/lists/{list}". OpenAPI wants the verbs in lower case.
    paths[path][Lower(r.method)] = OperationOf(r, params);
    // Each record named by a route needs its definition, or the references above lead nowhere.
    // Records already collected are skipped, so many routes may name the same one.
    if (r.record) AddDefinitions(*r.record, defs);
    if (r.answer) AddDefinitions(*r.answer, defs);
  }
  return paths;
}

}  // namespace tarvolo::swagger
