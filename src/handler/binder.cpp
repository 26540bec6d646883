#include "handler/binder.h"

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "db/json.h"

namespace tarvolo::handler {

namespace {

using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

web::ErrorPtr ParseDecimal(std::string_view text, int64_t& out) {
  if (text.empty()) {
    out = 0;
    return nullptr;
  }
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes '-' but not '+'
  if (digits.empty() || (digits.front() == '-' && digits.data() != text.data()) || digits.front() == '+') {
    return web::MakeError("parsing \"" + std::string(text) + "\": invalid syntax");
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) return web::MakeError("parsing \"" + std::string(text) + "\": value out of range");
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return web::MakeError("parsing \"" + std::string(text) + "\": invalid syntax");
  }
  return nullptr;
}

namespace {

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
      f.access->SetList(rec, std::move(list));
      return nullptr;
    }
    default:
      return web::MakeError("unknown type");
  }
}

// Which name a field answers to under one kind of source.
enum class Source { Param, Query };

const std::vector<std::string>* Lookup(const Values& values, std::string_view name, Source src) {
  if (auto it = values.find(name); it != values.end()) return &it->second;
  if (src == Source::Query) {
    for (const auto& [k, v] : values) {
      if (EqualNoCase(k, name)) return &v;
    }
  }
  return nullptr;
}

web::ErrorPtr BindValues(db::Record& rec, const Values& values, Source src) {
  for (const db::Field& f : rec.Describe().fields) {
    const std::string& name = src == Source::Param ? f.param : f.query;
    if (name.empty()) {
      if (f.kind == db::Kind::Record) {
        if (auto err = BindValues(*f.access->Get(rec), values, src)) return err;
      }
      continue;  // a field without a declared name is never set from the URL
    }
    const std::vector<std::string>* v = Lookup(values, name, src);
    if (v == nullptr || v->empty()) continue;
    if (auto err = SetFromTexts(f, rec, *v)) return err;
  }
  return nullptr;
}

// A JSON null inside a list of records would become an empty element; refuse it instead.
web::ErrorPtr RefuseNullElements(const db::Descriptor& d, const nlohmann::json& body) {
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

web::ErrorPtr BindBody(db::Record& rec, const routes::Request& req) {
  if (req.Body().empty()) {
    if (req.Method() != "GET" && req.Method() != "HEAD" && req.Method() != "DELETE") return web::MakeError("Request body can't be empty");
    Values q;
    for (const auto& [k, v] : req.QueryParams()) q[k].push_back(v);
    return BindValues(rec, q, Source::Query);
  }
  std::string type = req.Header("Content-Type");
  if (!type.starts_with("application/json")) return web::MakeError("Unsupported Media Type");
  nlohmann::json body = nlohmann::json::parse(req.Body(), nullptr, false);
  if (body.is_discarded()) return web::MakeError("json: malformed body");
  if (auto err = RefuseNullElements(rec.Describe(), body)) return err;
  return db::FromJSON(rec, body);
}

}  // namespace

web::ErrorPtr ParamBinder(db::Record& rec, const routes::Request& req) {
  if (auto err = BindBody(rec, req)) return err;
  // A parameter may carry several names joined by ","; each gets the value.
  Values params;
  for (const auto& [name, value] : req.Params()) {
    size_t start = 0;
    while (true) {
      size_t comma = name.find(',', start);
      params[name.substr(start, comma - start)].push_back(value);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return BindValues(rec, params, Source::Param);
}

}  // namespace tarvolo::handler
