/*
 * Fills a record from a request body, with the parser chosen by the content type. The two form
 * parsers reduce the body to name and value pairs in body order, and BindFields matches these to
 * the record's descriptor; JSON goes straight to db::FromJSON. Form binding can fail after earlier
 * fields were set, so a caller has to discard the record on an error. Binding does not check the
 * declared rules: ValidationAnswer is a separate call.
 */
#include "api/bind.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/json.h"
#include "models/error.h"
#include "http/answer.h"
#include "handler/binder.h"
#include "handler/handler.h"
#include "handler/validation.h"

namespace tarvolo::routes::v1 {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

using handler::EqualNoCase;

// Only the start is compared, so "Application/JSON; charset=utf-8" matches "application/json" with
// its parameters left on.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// "a=1&&b" gives ("a", "1") and ("b", ""): the empty pair is skipped, and a name without '=' gets
// an empty value.
Fields ParseUrlencoded(std::string_view body) {
  Fields out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Decoding comes after the split, so an encoded '&' or '=' stays inside its key or value.
    out.emplace_back(PercentDecode(key, true), PercentDecode(value, true));
  }
  return out;
}

// The value of a parameter in a header value such as `form-data; name="x"` or `...; boundary=y`.
std::string HeaderParam(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    // The prefix test has to come first: it proves that pos + name.size() lies within value,
    // without which substr could throw. The '=' test keeps a longer parameter that merely begins
    // with name from matching.
    if (!StartsNoCase(value.substr(pos), name) || value.substr(pos + name.size(), 1) != "=") continue;
    std::string_view rest = value.substr(pos + name.size() + 1);
    if (!rest.empty() && rest.front() == '"') {
      size_t end = rest.find('"', 1);
      // An unclosed quote counts as an absent parameter: for a boundary ParseMultipart then fails,
      // for a field name the part is dropped.
      return end == std::string_view::npos ? std::string() : std::string(rest.substr(1, end - 1));
    }
    return std::string(rest.substr(0, rest.find(';')));
  }
  return {};
}

web::Result<Fields> ParseMultipart(std::string_view body, const std::string& boundary) {
  if (boundary.empty()) return web::MakeError("multipart: no boundary");
  const std::string delimiter = "--" + boundary;
  Fields out;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return web::MakeError("multipart: no part");
  while (true) {
    // At the top of each round pos stands on the "--" of a delimiter; "--" right after it marks
    // the end of the body.
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return out;
    if (body.substr(pos, 2) != "\r\n") return web::MakeError("multipart: malformed delimiter");
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return web::MakeError("multipart: part without headers");
    std::string_view head = body.substr(pos, head_end - pos);
    // The line break before a delimiter belongs to the delimiter, so it is searched for as part of
    // it and stays out of the content.
    size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) return web::MakeError("multipart: unterminated part");
    std::string_view content = body.substr(head_end + 4, next - head_end - 4);
    std::string name, filename;
    bool has_filename = false;
    size_t line_start = 0;
    while (line_start <= head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      // On the last header line line_end is npos; the huge count is cut to the rest of head, so
      // that line is still read before the loop ends.
      std::string_view line = head.substr(line_start, line_end - line_start);
      if (StartsNoCase(line, "Content-Disposition:")) {
        name = HeaderParam(line, "name");
        has_filename = line.find("filename=") != std::string_view::npos;
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    if (!name.empty() && !has_filename) out.emplace_back(name, std::string(content));
    // Skips the line break only, which puts pos back on the "--" for the next round.
    pos = next + 2;
  }
}

web::ErrorPtr BindFields(db::Record& rec, const Fields& fields) {
  // The outer loop runs over the declared fields, so form names the record does not know are
  // ignored.
  for (const db::Field& f : rec.Describe().fields) {
    if (f.json.empty()) continue;  // a field a client never sets
    for (const auto& [key, value] : fields) {
      if (!EqualNoCase(key, f.name)) continue;
      switch (f.kind) {
        case db::Kind::Text:
          f.access->SetText(rec, value);
          break;
        case db::Kind::Int64: {
          int64_t v = 0;
          if (auto err = handler::ParseDecimal(value, v)) return err;
          f.access->SetInt(rec, v);
          break;
        }
        default:
          // Reached only when the form sends a value for such a field; a record may declare other
          // kinds as long as the form leaves them out.
          return web::MakeError("form: field " + f.name + " cannot be bound from a form");
      }
      break;  // the first value of a name counts
    }
  }
  return nullptr;
}

}  // namespace

web::Result<bool> BindBody(db::Record& rec, const Request& req) {
  if (req.Body().empty()) return web::MakeError("Request body can't be empty");
  const std::string type = req.Header("Content-Type");
  if (StartsNoCase(type, "application/json")) {
    // With exceptions switched off, a syntax error comes back as a discarded value, tested next.
    nlohmann::json body = nlohmann::json::parse(req.Body(), nullptr, false);
    if (body.is_discarded()) return web::MakeError("json: malformed body");
    if (body.is_null()) return false;
    if (!body.is_object()) return web::MakeError("json: the body is no object");
    if (auto err = db::FromJSON(rec, body)) return err;
    return true;
  }
  if (StartsNoCase(type, "application/x-www-form-urlencoded")) {
    if (auto err = BindFields(rec, ParseUrlencoded(req.Body()))) return err;
    return true;
  }
  if (StartsNoCase(type, "multipart/form-data")) {
    auto fields = ParseMultipart(req.Body(), HeaderParam(type, "boundary"));
    if (!fields.ok()) return fields.err;
    if (auto err = BindFields(rec, fields.value)) return err;
    return true;
  }
  return web::MakeError("Unsupported Media Type");
}

web::ErrorPtr ValidationAnswer(const db::Record& rec) {
  web::ErrorPtr invalid = handler::Validate(rec);
  if (invalid == nullptr) return nullptr;
  if (const auto* v = models::As<models::ValidationHTTPError>(invalid)) return NewHTTPError(400, v->ToJSON());
  return handler::HandleHTTPError(invalid);
}

}  // namespace tarvolo::routes::v1
