/*
 * Checks a record in two steps: Collect and CollectField call each other to walk the fields,
 * nested records and lists into one flat list of checks, which the validator then judges in a
 * single call. Its complaints travel together in one error.
 */
#include "handler/validation.h"

#include <string>
#include <vector>

#include "models/error.h"
#include "http/validator.h"

namespace tarvolo::handler {

namespace {

void Collect(const db::Record& rec, std::vector<routes::FieldCheck>& checks);

void CollectField(const db::Field& f, const db::Record& rec, std::vector<routes::FieldCheck>& checks) {
  switch (f.kind) {
    case db::Kind::Int64:
      if (!f.valid.empty() && f.valid != "-") checks.push_back({f.name, f.valid, f.access->GetInt(rec)});
      return;
    case db::Kind::Bool:
      if (!f.valid.empty() && f.valid != "-") checks.push_back({f.name, f.valid, f.access->GetInt(rec) != 0});
      return;
    case db::Kind::Text:
      if (!f.valid.empty() && f.valid != "-") checks.push_back({f.name, f.valid, f.access->GetText(rec)});
      return;
    case db::Kind::Int64List: {
      // A list has no text form: only "required" applies to it.
      if (f.valid.find("required") == std::string::npos) return;
      const db::IntList& l = f.access->GetList(rec);
      // The list is stood in for by a number: 1 when it has items, 0 when it is null or empty, so
      // this relies on "required" refusing a zero.
      checks.push_back({f.name, "required", static_cast<int64_t>(l && !l->empty() ? 1 : 0)});
      return;
    }
    case db::Kind::Record:
    case db::Kind::RecordRef:
      if (f.valid == "-") return;
      // A null nested record adds no checks and so passes. Of its rule text only "-" is looked at.
      if (const db::Record* nested = f.access->Get(rec)) Collect(*nested, checks);
      return;
    case db::Kind::RecordList:
      if (f.valid == "-") return;
      for (size_t i = 0; i < f.access->Size(rec); ++i) Collect(f.access->At(rec, i), checks);
      return;
  }
}

void Collect(const db::Record& rec, std::vector<routes::FieldCheck>& checks) {
  // Names are pushed without the path to them, so a nested field is reported under its bare name.
  for (const db::Field& f : rec.Describe().fields) CollectField(f, rec, checks);
}

}  // namespace

web::ErrorPtr Validate(const db::Record& rec) {
  std::vector<routes::FieldCheck> checks;
  Collect(rec, checks);
  std::vector<std::string> invalid = routes::InvalidFieldEntries(checks);
  if (invalid.empty()) return nullptr;
  return models::NewInvalidData(std::move(invalid));
}

}  // namespace tarvolo::handler
