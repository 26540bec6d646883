// Object schemas of the records, read from their field descriptors.
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "swagger/internal.h"
#include "swagger/swagger.h"

namespace tarvolo::swagger {

namespace {

using nlohmann::ordered_json;

struct LengthLimits {
  std::optional<int64_t> min, max;
  bool required = false;
};

std::optional<int64_t> ToInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "required,runelength(3|250)" -> 3 and 250; a later length rule wins over an earlier one.
LengthLimits ParseLengthLimits(std::string_view rules) {
  LengthLimits out;
  while (!rules.empty()) {
    size_t comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
    if (rule == "required") out.required = true;
    for (std::string_view prefix : {"runelength(", "length("}) {
      if (rule.substr(0, prefix.size()) != prefix || rule.back() != ')') continue;
      std::string_view args = rule.substr(prefix.size(), rule.size() - prefix.size() - 1);
      size_t bar = args.find('|');
      if (bar == std::string_view::npos) break;
      out.min = ToInt(args.substr(0, bar));
      out.max = ToInt(args.substr(bar + 1));
      break;
    }
  }
  return out;
}

// "ParentTaskID" -> "Parent task id", "DueDateUnix" -> "Due date, in Unix seconds".
std::string FieldDescription(std::string_view name) {
  std::vector<std::string> words;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    bool starts = words.empty();
    if (!starts && upper) {
      char prev = name[i - 1];
      bool next_lower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      starts = std::islower(static_cast<unsigned char>(prev)) || next_lower;
    }
    if (starts) words.emplace_back();
    words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  bool unix_time = !words.empty() && words.back() == "unix";
  if (unix_time) words.pop_back();
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (unix_time) text += ", in Unix seconds";
  return text + ".";
}

// Lists and referred records are written as null while never filled (db/json.cpp); scalars and
// records held by value never are. OpenAPI 2.0 has no null: validators and client generators read
// "x-nullable", and a "$ref" admits no siblings, so a nullable reference is wrapped in "allOf".
ordered_json Property(const db::Field& f) {
  ordered_json p;
  switch (f.kind) {
    case db::Kind::Int64: p["type"] = "integer"; break;
    case db::Kind::Bool: p["type"] = "boolean"; break;
    case db::Kind::Text: p["type"] = "string"; break;
    case db::Kind::Int64List:
      p["type"] = "array";
      p["items"] = {{"type", "integer"}};
      p["x-nullable"] = true;
      break;
    case db::Kind::Record: p["$ref"] = Ref(f.access->Nested()); break;
    case db::Kind::RecordRef:
      p["allOf"] = ordered_json::array({{{"$ref", Ref(f.access->Nested())}}});
      p["x-nullable"] = true;
      break;
    case db::Kind::RecordList:
      p["type"] = "array";
      p["items"] = {{"$ref", Ref(f.access->Nested())}};
      p["x-nullable"] = true;
      break;
  }
  p["description"] = FieldDescription(f.name);
  // Length rules only mean something for texts (on a share's right they count its digits). An
  // empty text passes every rule but "required", so only a required text has a lower bound.
  if (f.kind == db::Kind::Text) {
    LengthLimits limits = ParseLengthLimits(f.valid);
    if (limits.required && limits.min && *limits.min > 0) p["minLength"] = *limits.min;
    if (limits.max) p["maxLength"] = *limits.max;
  }
  if (f.maximum) p["maximum"] = *f.maximum;
  if (f.default_value) p["default"] = *f.default_value;
  return p;
}

}  // namespace

// A record name that carries its package ("v1.Token") keeps it; the others are the models'.
std::string DefinitionKey(const db::Descriptor& d) {
  return d.name.find('.') != std::string::npos ? d.name : "models." + d.name;
}

std::string Ref(const db::Descriptor& d) { return "#/definitions/" + DefinitionKey(d); }

ordered_json Definition(const db::Descriptor& d) {
  ordered_json props = ordered_json::object();
  for (const auto& f : d.fields) {
    if (f.json.empty() || f.json == "-") continue;
    props[f.json] = Property(f);
  }
  return {{"type", "object"}, {"properties", std::move(props)}};
}

void AddDefinitions(const db::Descriptor& d, std::map<std::string, ordered_json>& out) {
  std::string key = DefinitionKey(d);
  if (out.count(key) != 0) return;
  out[key] = Definition(d);
  for (const auto& f : d.fields) {
    if (f.IsRecordKind() && !f.json.empty() && f.json != "-") AddDefinitions(f.access->Nested(), out);
  }
}

void AddFixedDefinitions(std::map<std::string, ordered_json>& out) {
  // The client error record is a web contract, not a stored record.
  out[kErrorKey] = {{"type", "object"},
                    {"properties",
                     {{"code", {{"type", "integer"}, {"description", "The program's numeric error code."}}},
                      {"message", {{"type", "string"}, {"description", "What went wrong, for people."}}}}}};
  // The plain answer of deletions and of most refusals; a Message record with a descriptor of
  // its own, once it exists, is collected from the routes and takes this place.
  out.emplace(kMessageKey, ordered_json{{"type", "object"},
                                        {"properties", {{"message", {{"type", "string"}, {"description", "Message."}}}}}});
}

}  // namespace tarvolo::swagger
