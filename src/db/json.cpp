/*
 * Turns records into JSON and JSON into records by walking the fields of their descriptors, and
 * gives integer lists their text form for database columns. Writing starts at ToJSON, which calls
 * FieldJSON for each keyed field and is called back by it for nested records. Reading starts at
 * FromJSONText or FromJSON and alternates between ReadRecord, which matches keys, and SetField,
 * which checks a value's type before storing it. The depth passed between those two bounds the
 * recursion, and the first error ends the walk.
 */
#include "db/json.h"

#include <limits>

namespace tarvolo::db {
namespace {
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Keeps a list never set (null) apart from a set but empty one ([]). Bodies and stored column
// texts share this form.
OJson IntListJSON(const IntList& l) {
  if (!l) return nullptr;
  OJson a = OJson::array();
  for (int64_t v : *l) a.push_back(v);
  return a;
}

OJson FieldJSON(const Field& f, const Record& rec) {
  const Access& a = *f.access;
  const bool empty = f.Has(kOutEmpty);
  switch (f.kind) {
    case Kind::Int64: return empty ? 0 : a.GetInt(rec);
    case Kind::Bool: return empty ? false : a.GetInt(rec) != 0;
    case Kind::Text: return empty ? std::string() : a.GetText(rec);
    case Kind::Int64List: return empty ? OJson(nullptr) : IntListJSON(a.GetList(rec));
    case Kind::Record:
    case Kind::RecordRef: {
      const Record* r = a.Get(rec);
      return r ? ToJSON(*r) : OJson(nullptr);
    }
    case Kind::RecordList: {
      if (!a.Filled(rec)) return nullptr;
      OJson arr = OJson::array();
      for (size_t i = 0, n = a.Size(rec); i < n; ++i) arr.push_back(ToJSON(a.At(rec, i)));
      return arr;
    }
  }
  return nullptr;
}

// Names the JSON type and the field but not the value, so the text repeats nothing of what the
// body held there.
web::ErrorPtr TypeError(const Field& f, const Json& v) {
  return web::MakeError("json: cannot read " + std::string(v.type_name()) + " into field " + f.name);
}

// A JSON integer within the signed 64-bit range.
bool ToInt64(const Json& v, int64_t& out) {
  // The parser stores non-negative integers as unsigned and negative ones as signed, so both forms
  // must be handled. 9223372036854775807 passes, 9223372036854775808 is refused, and so is 1.0,
  // which is a float.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

// Records nested deeper than this in a body are refused: reading them recurses, and a body
// within the size limit could otherwise nest deep enough to exhaust the stack.
constexpr int kMaxNesting = 128;

web::ErrorPtr ReadRecord(Record& rec, const Json& in, int depth);

web::ErrorPtr SetField(const Field& f, Record& rec, const Json& v, int depth) {
  const Access& a = *f.access;
  if (v.is_null()) {
    // Like a decoder into plain values: null leaves scalars and nested values alone.
    if (f.kind == Kind::Int64List) a.SetList(rec, std::nullopt);
    if (f.kind == Kind::RecordRef || f.kind == Kind::RecordList) a.Reset(rec);
    return nullptr;
  }
  switch (f.kind) {
    case Kind::Int64: {
      int64_t i = 0;
      if (!ToInt64(v, i)) return TypeError(f, v);
      a.SetInt(rec, i);
      return nullptr;
    }
    case Kind::Bool:
      if (!v.is_boolean()) return TypeError(f, v);
      a.SetInt(rec, v.get<bool>() ? 1 : 0);
      return nullptr;
    case Kind::Text:
      if (!v.is_string()) return TypeError(f, v);
      a.SetText(rec, v.get<std::string>());
      return nullptr;
    case Kind::Int64List: {
      if (!v.is_array()) return TypeError(f, v);
      // Collected aside first, so a bad element leaves the field's former list in place.
      std::vector<int64_t> list;
      list.reserve(v.size());
      for (const Json& e : v) {
        int64_t i = 0;
        if (!ToInt64(e, i)) return TypeError(f, e);
        list.push_back(i);
      }
      a.SetList(rec, std::move(list));
      return nullptr;
    }
    case Kind::Record:
      if (!v.is_object()) return TypeError(f, v);
      return ReadRecord(*a.Get(rec), v, depth + 1);
    case Kind::RecordRef: {
      if (!v.is_object()) return TypeError(f, v);
      Record* r = a.Get(rec);
      // A record already referenced is filled in place: keys absent from the body keep their
      // values. Only an unset reference gets a new record.
      return ReadRecord(r ? *r : a.Make(rec), v, depth + 1);
    }
    case Kind::RecordList: {
      if (!v.is_array()) return TypeError(f, v);
      // Unlike a reference, a list is replaced as a whole, and [] leaves it filled but empty.
      a.SetEmpty(rec);
      for (const Json& e : v) {
        if (e.is_null()) {
          // A null element still takes a place, so [null, {...}] gives two records, the first as
          // Append made it.
          a.Append(rec);
          continue;
        }
        if (!e.is_object()) return TypeError(f, e);
        if (auto err = ReadRecord(a.Append(rec), e, depth + 1)) return err;
      }
      return nullptr;
    }
  }
  return nullptr;
}
web::ErrorPtr ReadRecord(Record& rec, const Json& in, int depth) {
  if (!in.is_object()) return web::MakeError("json: cannot read " + std::string(in.type_name()) + " into a record");
  // The outermost record has depth 0, so depth 128 is still read and 129 is refused. Arrays add no
  // level of their own.
  if (depth > kMaxNesting) return web::MakeError("json: records nested too deep");
  const Descriptor& d = rec.Describe();
  // Keys come in byte order, not body order. If "ID" and "id" both match one field, "id" is
  // applied last and wins.
  for (const auto& [key, value] : in.items()) {
    const Field* f = d.ByJSON(key);
    if (f == nullptr) continue;
    if (auto err = SetField(*f, rec, value, depth)) return err;
  }
  return nullptr;
}
}  // namespace

nlohmann::ordered_json ToJSON(const Record& rec) {
  OJson out = OJson::object();
  // The object is a vector whose growth would copy every value already in it (its pairs have a
  // const key, so they are never moved), nested records and lists included.
  out.get_ref<OJson::object_t&>().reserve(rec.Describe().fields.size());
  for (const Field& f : rec.Describe().fields) {
    if (!f.json.empty()) out[f.json] = FieldJSON(f, rec);
  }
  return out;
}

web::ErrorPtr FromJSON(Record& rec, const nlohmann::json& in) { return ReadRecord(rec, in, 0); }

web::ErrorPtr FromJSONText(Record& rec, std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return web::MakeError("json: malformed body");
  return FromJSON(rec, j);
}

std::string DumpJSON(const nlohmann::ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string IntListToText(const IntList& l) { return DumpJSON(IntListJSON(l)); }

IntList IntListFromText(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<int64_t> out;
  for (const Json& e : j) {
    int64_t i = 0;
    // Elements that are not 64-bit integers are left out: [1,"x",3] reads as 1 and 3.
    if (ToInt64(e, i)) out.push_back(i);
  }
  return out;
}

}  // namespace tarvolo::db
