/*
 * Splits a form body into name and value pairs, keeping repeated names as separate entries.
 * ReadForm picks the parser by the start of the content type; the urlencoded one has no error
 * result, while the multipart one fails on the first structural fault and returns none of the
 * fields read so far. Both work on views of the body and store strings of their own, so the result
 * does not depend on the body staying alive.
 */
#include "handler/form.h"

#include "http/request.h"
#include "handler/binder.h"

namespace tarvolo::handler {

namespace {

constexpr std::string_view kUrlencoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";

FormFields ParseUrlencoded(std::string_view body) {
  FormFields out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Skips the gap in "a=1&&b"; the "b" after it becomes a name with an empty value.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Decoded only after the split, so an encoded & or = inside a value does not cut it.
    out.emplace_back(routes::PercentDecode(key, true), routes::PercentDecode(value, true));
  }
  return out;
}

// The value of a parameter in a header value such as `form-data; name="x"` or `...; boundary=y`.
std::string HeaderParam(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    // The name must come right after the semicolon and blanks and be followed by "=", so looking
    // for name does not stop at filename=.
    if (!StartsNoCase(value.substr(pos), name) || value.substr(pos + name.size(), 1) != "=") continue;
    std::string_view rest = value.substr(pos + name.size() + 1);
    if (!rest.empty() && rest.front() == '"') {
      size_t end = rest.find('"', 1);
      // A quote that is never closed gives an empty text, which ParseMultipart treats like a
      // missing parameter.
      return end == std::string_view::npos ? std::string() : std::string(rest.substr(1, end - 1));
    }
    return std::string(rest.substr(0, rest.find(';')));
  }
  return {};
}

web::Result<FormFields> ParseMultipart(std::string_view body, const std::string& boundary) {
  if (boundary.empty()) return web::MakeError("multipart: no boundary");
  const std::string delimiter = "--" + boundary;
  FormFields out;
  // Text ahead of the first delimiter is ignored.
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return web::MakeError("multipart: no part");
  while (true) {
    // At the top of each round pos stands on the first dash of a delimiter; after this step two
    // dashes mean the end and a line break means another part.
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return out;
    if (body.substr(pos, 2) != "\r\n") return web::MakeError("multipart: malformed delimiter");
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return web::MakeError("multipart: part without headers");
    std::string_view head = body.substr(pos, head_end - pos);
    // The line break before a delimiter belongs to the delimiter, so it is searched for here and
    // kept out of the content.
    size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) return web::MakeError("multipart: unterminated part");
    // With head_end at 50 and next at 60 the content starts at 54 and is 6 bytes long.
    std::string_view content = body.substr(head_end + 4, next - head_end - 4);
    std::string name;
    bool has_filename = false;
    size_t line_start = 0;
    while (line_start <= head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      std::string_view line = head.substr(line_start, line_end - line_start);
      if (StartsNoCase(line, "Content-Disposition:")) {
        name = HeaderParam(line, "name");
        has_filename = line.find("filename=") != std::string_view::npos;
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    // Parts without a name and file parts are passed over without an error.
    if (!name.empty() && !has_filename) out.emplace_back(name, std::string(content));
    // Steps over the line break only, so that the next round starts on the delimiter itself.
    pos = next + 2;
  }
}

}  // namespace

bool IsForm(std::string_view content_type) {
  return StartsNoCase(content_type, kUrlencoded) || StartsNoCase(content_type, kMultipart);
}

web::Result<FormFields> ReadForm(std::string_view content_type, std::string_view body) {
  if (StartsNoCase(content_type, kUrlencoded)) return ParseUrlencoded(body);
  // A content type without a boundary parameter passes an empty boundary, which ParseMultipart
  // refuses.
  if (StartsNoCase(content_type, kMultipart)) return ParseMultipart(body, HeaderParam(content_type, "boundary"));
  return web::MakeError("Unsupported Media Type");
}

}  // namespace tarvolo::handler
