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

}  // namespace tarvolo::db
