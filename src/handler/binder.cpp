/*
 * Copies request data into a record through the accessors of its field descriptors. Query, form
 * and path input is first gathered into a map from name to list of texts, and BindValues then
 * walks the record's fields and looks each one up; a JSON body goes through db::FromJSON instead.
 * ParamBinder runs the body step before the path step, and the later write replaces the earlier
 * one. BindValues stops at the first error and does not undo fields it has already set, so a
 * record must not be used after a failure.
 */
#include "handler/binder.h"

#include <charconv>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/json.h"
#include "handler/form.h"

namespace tarvolo::handler {

namespace {

using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z by hand, so the result does not depend on the locale and UTF-8 bytes
    // compare exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  // The length test comes first, so a text shorter than the prefix is simply no match.
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

web::ErrorPtr ParseDecimal(std::string_view text, int64_t& out) {
  if (text.empty()) {
    out = 0;
    return nullptr;
  }
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes '-' but not '+'
  // The data() comparison tells whether a plus was removed: "-5" passes, while "+-5", "++5" and a
  // lone "+" are refused.
  if (digits.empty() || (digits.front() == '-' && digits.data() != text.data()) || digits.front() == '+') {
    return web::MakeError("parsing \"" + std::string(text) + "\": invalid syntax");
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) return web::MakeError("parsing \"" + std::string(text) + "\": value out of range");
  // from_chars stops at the first byte that is no digit, so "12a" parses 12 but ends before the
  // last byte and is refused. In that case out already holds 12, so callers must look at the error
  // first.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return web::MakeError("parsing \"" + std::string(text) + "\": invalid syntax");
  }
  return nullptr;
}

namespace {

// Accepts just the spellings listed, so "tRUE" or "yes" is an error, while an empty text counts as
// false.
web::ErrorPtr ParseBool(std::string_view t, bool& out) {
  if (t.empty()) {
    out = false;
    return nullptr;
  }
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (t == s) return out = true, nullptr;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (t == s) return out = false, nullptr;
  }
  return web::MakeError("parsing \"" + std::string(t) + "\": invalid syntax");
}

// Needs at least one text, as front() is read unchecked; BindValues skips empty lists before the
// call. Single-valued kinds take the first text and ignore the rest, a list takes them all: 3 and
// 4 under one name give 3 for an Int64 field and {3, 4} for an Int64List.
web::ErrorPtr SetFromTexts(const db::Field& f, db::Record& rec, const std::vector<std::string>& values) {
  switch (f.kind) {
    case db::Kind::Int64: {
      int64_t v = 0;
      if (auto err = ParseDecimal(values.front(), v)) return err;
      f.access->SetInt(rec, v);
      return nullptr;
    }
    case db::Kind::Bool: {
      bool v = false;
      if (auto err = ParseBool(values.front(), v)) return err;
      f.access->SetInt(rec, v ? 1 : 0);
      return nullptr;
    }
    case db::Kind::Text:
      f.access->SetText(rec, values.front());
      return nullptr;
    case db::Kind::Int64List: {
      std::vector<int64_t> list;
      for (const std::string& t : values) {
        int64_t v = 0;
        if (auto err = ParseDecimal(t, v)) return err;
        list.push_back(v);
      }
      // Set only once every element has parsed, so a bad element leaves the field's former list in
      // place.
      f.access->SetList(rec, std::move(list));
      return nullptr;
    }
    default:
      return web::MakeError("unknown type");
  }
}

// Which name a field answers to under one kind of source.
enum class Source { Param, Query, Form };

const std::string& NameUnder(const db::Field& f, Source src) {
  // Static, since the function returns a reference. An empty name tells BindValues that the field
  // cannot be set from this source.
  static const std::string kNone;
  switch (src) {
    case Source::Param: return f.param;
    case Source::Query: return f.query;
    case Source::Form: return f.json.empty() || f.json == "-" || f.IsRecordKind() ? kNone : f.name;
  }
  return kNone;
}

const std::vector<std::string>* Lookup(const Values& values, std::string_view name, Source src) {
  // The returned pointer points into the map and is valid only as long as the map is.
  if (auto it = values.find(name); it != values.end()) return &it->second;
  if (src != Source::Param) {
    // The map is sorted by bytes, so with "ID" and "Id" both present a field named "id" gets the
    // texts of "ID"; different spellings are not merged. Path parameters skip this scan and must
    // match exactly.
    for (const auto& [k, v] : values) {
      if (EqualNoCase(k, name)) return &v;
    }
  }
  return nullptr;
}

web::ErrorPtr BindValues(db::Record& rec, const Values& values, Source src) {
  for (const db::Field& f : rec.Describe().fields) {
    const std::string& name = NameUnder(f, src);
    if (name.empty()) {
      if (f.kind == db::Kind::Record) {
        // A nested record is filled from the same flat map, so its fields are found by their own
        // names without a prefix.
        if (auto err = BindValues(*f.access->Get(rec), values, src)) return err;
      }
      continue;  // a field without a declared name is never set from the URL
    }
    const std::vector<std::string>* v = Lookup(values, name, src);
    // An absent name leaves the field untouched, whereas a name with an empty text goes on and
    // sets 0, false or "".
    if (v == nullptr || v->empty()) continue;
    if (auto err = SetFromTexts(f, rec, *v)) return err;
  }
  return nullptr;
}

// A JSON null inside a list of records would become an empty element; refuse it instead.
web::ErrorPtr RefuseNullElements(const db::Descriptor& d, const nlohmann::json& body) {
  // A null held directly by a record field also ends here without an error; only a null that is an
  // array element is refused.
  if (!body.is_object()) return nullptr;
  for (const auto& [key, value] : body.items()) {
    const db::Field* f = d.ByJSON(key);
    if (f == nullptr || !f->IsRecordKind()) continue;
    const db::Descriptor& nested = f->access->Nested();
    if (value.is_array()) {
      for (const auto& e : value) {
        if (e.is_null()) return web::MakeError("json: null inside the list \"" + key + "\"");
        if (auto err = RefuseNullElements(nested, e)) return err;
      }
    } else if (auto err = RefuseNullElements(nested, value)) {
      return err;
    }
  }
  return nullptr;
}

// The first JSON value of the text; what follows it is not read. Discarded when malformed.
nlohmann::json FirstJSONValue(const std::string& text) {
  // Stream extraction stops after one value, whereas json::parse on the whole text would fail on
  // anything but whitespace after it.
  std::istringstream in(text);
  nlohmann::json j;
  try {
    in >> j;
  } catch (const nlohmann::json::exception&) {
    // A discarded value marks the failure, which BindBody can tell apart from a body that is the
    // literal null.
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return j;
}

}  // namespace

web::Result<bool> BindBody(db::Record& rec, const routes::Request& req, Forms forms) {
  if (req.Body().empty()) {
    if (req.Method() != "GET" && req.Method() != "HEAD" && req.Method() != "DELETE") {
      return web::MakeError("Request body can't be empty");
    }
    Values q;
    // Repeated query names collect under one key in request order, which is what fills list
    // fields.
    for (const auto& [k, v] : req.QueryParams()) q[k].push_back(v);
    if (auto err = BindValues(rec, q, Source::Query)) return err;
    return true;
  }
  const std::string type = req.Header("Content-Type");
  if (forms == Forms::Taken && IsForm(type)) {
    auto form = ReadForm(type, req.Body());
    if (!form.ok()) return form.err;
    Values fields;
    for (auto& [k, v] : form.value) fields[k].push_back(std::move(v));
    if (auto err = BindValues(rec, fields, Source::Form)) return err;
    return true;
  }
  // A prefix match, so parameters after the type, such as a charset, are accepted.
  if (!StartsNoCase(type, "application/json")) return web::MakeError("Unsupported Media Type");
  nlohmann::json body = FirstJSONValue(req.Body());
  if (body.is_discarded()) return web::MakeError("json: malformed body");
  if (body.is_null()) return false;
  // Must run before FromJSON, while the null elements can still be seen in the tree.
  if (auto err = RefuseNullElements(rec.Describe(), body)) return err;
  if (auto err = db::FromJSON(rec, body)) return err;
  return true;
}

web::ErrorPtr ParamBinder(db::Record& rec, const routes::Request& req) {
  auto bound = BindBody(rec, req, Forms::Refused);
  if (!bound.ok()) return bound.err;
  if (!bound.value) return web::MakeError("json: a null body binds no record");
  // A parameter may carry several names joined by ","; each gets the value.
  Values params;
  for (const auto& [name, value] : req.Params()) {
    size_t start = 0;
    while (true) {
      size_t comma = name.find(',', start);
      // With no further comma, npos minus start still exceeds what is left, so substr takes the
      // rest of the name. "a,b" with value 7 puts 7 under both "a" and "b".
      params[name.substr(start, comma - start)].push_back(value);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // Runs after the body step, so a path value replaces what the body set in the same field.
  return BindValues(rec, params, Source::Param);
}

}  // namespace tarvolo::handler
