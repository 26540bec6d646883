/*
 * Derives column names and looks fields up by scanning in declaration order, so the first match
 * wins. Returned pointers refer into the descriptor's own fields and dangle if that vector changes
 * or dies.
 */
#include "db/descriptor.h"

namespace tarvolo::db {
namespace {
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
char Lower(char c) { return Upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::string MapName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    // Both tests look back at capitals in out, so lowercasing waits until the end. "HTTPServer"
    // grows to "HTTPS"; the "e" then splits off the last capital, giving "HTTP_Se" and finally
    // "http_server".
    const char c = name[i];
    if (Upper(c)) {
      if (i > 0 && !Upper(out.back())) out += '_';
    } else if (i >= 2 && out.size() >= 2 && Upper(out[out.size() - 1]) && Upper(out[out.size() - 2])) {
      out.insert(out.size() - 1, 1, '_');
    }
    out += c;
  }
  for (char& c : out) c = Lower(c);
  return out;
}

const Field* Descriptor::ByName(std::string_view n) const {
  for (const Field& f : fields) {
    if (f.name == n) return &f;
  }
  return nullptr;
}

const Field* Descriptor::ByColumn(std::string_view c) const {
  for (const Field& f : fields) {
    // Without the emptiness check, an empty name would match a field that has no column.
    if (!f.column.empty() && f.column == c) return &f;
  }
  return nullptr;
}

const Field* Descriptor::ByJSON(std::string_view key) const {
  for (const Field& f : fields) {
    if (!f.json.empty() && f.json == key) return &f;
  }
  // A separate pass, so an exact key later in the list beats an earlier one differing in case.
  for (const Field& f : fields) {
    if (!f.json.empty() && EqualFold(f.json, key)) return &f;
  }
  return nullptr;
}

std::vector<const Field*> Descriptor::Columns() const {
  std::vector<const Field*> out;
  for (const Field& f : fields) {
    if (!f.column.empty()) out.push_back(&f);
  }
  return out;
}

const Field* Descriptor::PK() const {
  for (const Field& f : fields) {
    if (f.Has(kPK)) return &f;
  }
  return nullptr;
}

}  // namespace tarvolo::db
