#include "handler/answer_text.h"

#include <charconv>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/answer.h"

namespace tarvolo::handler {

namespace {

using db::Descriptor;
using db::Field;
using db::Kind;
using db::Record;

// Bytes that a JSON string holds as they are, after the HTML-safe rules too.
bool Plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&'; }

// Escapes, replacement of invalid UTF-8 and the line and paragraph separators are rare in
// answers: such texts go through the tree encoder, so the text stays exactly its own.
void AppendString(const std::string& s, std::string& out) {
  for (unsigned char c : s) {
    if (!Plain(c)) {
      std::string text = routes::EncodeJSON(nlohmann::ordered_json(s));
      text.pop_back();  // its line feed
      out += text;
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

void AppendInt(int64_t v, std::string& out) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// A record's members in answer order: "key": text first, then the field whose value goes there.
// A key declared twice keeps its first place and takes the later field's value, as in the tree.
struct Member {
  std::string key;
  const Field* field;
};

const std::vector<Member>& Members(const Descriptor& d) {
  // Descriptors live for the whole process; one table per thread needs no lock.
  thread_local std::unordered_map<const Descriptor*, std::vector<Member>> plans;
  auto it = plans.find(&d);
  if (it != plans.end()) return it->second;
  std::vector<Member> members;
  for (const Field& f : d.fields) {
    if (f.json.empty()) continue;
    bool seen = false;
    for (Member& m : members) {
      if (m.field->json == f.json) {
        m.field = &f;
        seen = true;
      }
    }
    if (seen) continue;
    std::string key;
    AppendString(f.json, key);
    key += ':';
    members.push_back({std::move(key), &f});
  }
  return plans.emplace(&d, std::move(members)).first->second;
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Object(const Record& rec) {
    out_ += '{';
    bool first = true;
    for (const Member& m : Members(rec.Describe())) {
      if (!first) out_ += ',';
      first = false;
      out_ += m.key;
      Value(*m.field, rec);
    }
    out_ += '}';
  }

 private:
  void Value(const Field& f, const Record& rec) {
    const db::Access& a = *f.access;
    const bool empty = f.Has(db::kOutEmpty);
    switch (f.kind) {
      case Kind::Int64: return AppendInt(empty ? 0 : a.GetInt(rec), out_);
      case Kind::Bool: out_ += !empty && a.GetInt(rec) != 0 ? "true" : "false"; return;
      case Kind::Text:
        if (empty) out_ += "\"\"";
        else AppendString(a.GetText(rec), out_);
        return;
      case Kind::Int64List: {
        const db::IntList& l = a.GetList(rec);
        if (empty || !l) {
          out_ += "null";
          return;
        }
        out_ += '[';
        for (size_t i = 0; i < l->size(); ++i) {
          if (i > 0) out_ += ',';
          AppendInt((*l)[i], out_);
        }
        out_ += ']';
        return;
      }
      case Kind::Record:
        return Object(*a.Get(rec));
      case Kind::RecordRef: {
        const Record* r = a.Get(rec);
        if (r == nullptr) {
          out_ += "null";
          return;
        }
        return Shared(*r);
      }
      case Kind::RecordList: {
        if (!a.Filled(rec)) {
          out_ += "null";
          return;
        }
        out_ += '[';
        for (size_t i = 0, n = a.Size(rec); i < n; ++i) {
          if (i > 0) out_ += ',';
          Object(a.At(rec, i));
        }
        out_ += ']';
        return;
      }
    }
  }

  // A referred record (a label's or task's creator) is often the same object many times over
  // in one answer: its text is written once and copied after.
  void Shared(const Record& r) {
    auto it = written_.find(&r);
    if (it != written_.end()) {
      out_.append(out_, it->second.first, it->second.second);
      return;
    }
    const size_t at = out_.size();
    Object(r);
    written_.emplace(&r, std::make_pair(at, out_.size() - at));
  }

  std::string& out_;
  std::unordered_map<const Record*, std::pair<size_t, size_t>> written_;
};

}  // namespace

std::string RecordJSONText(const db::Record& rec) {
  std::string out;
  Writer(out).Object(rec);
  out += '\n';
  return out;
}

std::string RecordsJSONText(models::Records& records) {
  if (!records) return "null\n";
  std::string out = "[";
  for (size_t i = 0; i < records->size(); ++i) {
    if (i > 0) out += ',';
    // Shared records are known to one record only: the next one's may be a new object at the
    // address a released one had.
    Writer(out).Object(*(*records)[i]);
    (*records)[i].reset();
    // Sized by the first record: growing by doubling would hold up to three times the text
    // while it is copied, in each of the many answers built at once.
    if (i == 0) out.reserve(out.size() * records->size() * 9 / 8 + 2);
  }
  out += "]\n";
  return out;
}

}  // namespace tarvolo::handler
