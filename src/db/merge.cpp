/*
 * Both functions walk the target's descriptor and move values through each field's accessor, so
 * they work without knowing the concrete record type. They recurse into nested records and differ
 * in what a zero or empty source value does: one skips it, the other writes it over.
 */
#include "db/merge.h"

namespace tarvolo::db {

void MergeNonEmpty(Record& to, const Record& from) {
  for (const Field& f : to.Describe().fields) {
    switch (f.kind) {
      case Kind::Int64:
      case Kind::Bool:
        if (int64_t v = f.access->GetInt(from); v != 0) f.access->SetInt(to, v);
        break;
      case Kind::Text:
        if (const std::string& v = f.access->GetText(from); !v.empty()) f.access->SetText(to, v);
        break;
      case Kind::Record:
        MergeNonEmpty(*f.access->Get(to), *f.access->Get(from));
        break;
      default:
        break;
    }
  }
}

void CopyFields(Record& to, const Record& from) {
  for (const Field& f : to.Describe().fields) {
    const Access& a = *f.access;
    switch (f.kind) {
      case Kind::Int64:
      case Kind::Bool: a.SetInt(to, a.GetInt(from)); break;
      case Kind::Text: a.SetText(to, a.GetText(from)); break;
      case Kind::Int64List: a.SetList(to, a.GetList(from)); break;
      case Kind::Record: CopyFields(*a.Get(to), *a.Get(from)); break;
      case Kind::RecordRef:
        if (const Record* ref = a.Get(from)) {
          CopyFields(a.Make(to), *ref);
        } else {
          a.Reset(to);
        }
        break;
      case Kind::RecordList:
        if (!a.Filled(from)) {
          a.Reset(to);
          break;
        }
        // Runs even when the source has no elements, so a filled but empty list stays distinct
        // from an unfilled one, which took the Reset branch above.
        a.SetEmpty(to);
        for (size_t i = 0; i < a.Size(from); ++i) CopyFields(a.Append(to), a.At(from, i));
        break;
    }
  }
}

}  // namespace tarvolo::db
