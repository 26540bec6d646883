/*
 * Encodes JSON answers and builds the errors that carry a status. Values are dumped, then escaped
 * for HTML, and end with one line feed. EncodeJSONArray repeats by hand the layout that dump gives
 * a whole array, so a change of indent in Dump must be made there too.
 */
#include "http/answer.h"

namespace tarvolo::routes {

namespace {

// Outside of strings a JSON document holds none of these bytes, so the whole text can be
// rewritten without tracking string boundaries.
void EscapeForHTML(const std::string& dumped, std::string& out) {
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9. The other two bytes are skipped by
      // hand, the first by the loop.
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

template <class J>
std::string Dump(const J& value, bool pretty) {
  // The replace handler keeps dump from throwing on invalid UTF-8. Non-ASCII text stays as raw
  // bytes, which the byte match in EscapeForHTML depends on.
  return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class J>
std::string Encode(const J& value, bool pretty) {
  const std::string dumped = Dump(value, pretty);
  std::string out;
  out.reserve(dumped.size() + 2);
  EscapeForHTML(dumped, out);
  out += '\n';
  return out;
}

}  // namespace

std::string EncodeJSON(const nlohmann::ordered_json& value, bool pretty) { return Encode(value, pretty); }
std::string EncodeJSON(const nlohmann::json& value, bool pretty) { return Encode(value, pretty); }

std::string EncodeJSONArray(std::size_t n, const std::function<nlohmann::ordered_json(std::size_t)>& item, bool pretty) {
  if (n == 0) return "[]\n";
  std::string out = pretty ? "[\n" : "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += pretty ? ",\n" : ",";
    const std::string dumped = Dump(item(i), pretty);
    if (!pretty) {
      EscapeForHTML(dumped, out);
      continue;
    }
    // An item one level down: every line of it indented once more.
    std::string indented = "  ";
    // Line feeds inside strings are already escaped by dump, so only layout breaks are indented.
    for (char c : dumped) {
      indented += c;
      if (c == '\n') indented += "  ";
    }
    EscapeForHTML(indented, out);
  }
  out += pretty ? "\n]\n" : "]\n";
  return out;
}

nlohmann::ordered_json StatusError::Body() const {
  if (const auto* text = std::get_if<std::string>(&message_)) {
    return {{"message", *text}};
  }
  return std::get<nlohmann::ordered_json>(message_);
}

std::string StatusError::Message() const {
  if (const auto* text = std::get_if<std::string>(&message_)) {
    return *text;
  }
  return std::get<nlohmann::ordered_json>(message_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

web::ErrorPtr NewHTTPError(int status, std::string text) {
  return std::make_shared<StatusError>(status, std::move(text));
}

// A literal converts equally well to std::string and to ordered_json; without this overload such a
// call would be ambiguous.
web::ErrorPtr NewHTTPError(int status, const char* text) { return NewHTTPError(status, std::string(text)); }

web::ErrorPtr NewHTTPError(int status, nlohmann::ordered_json record) {
  return std::make_shared<StatusError>(status, std::move(record));
}

}  // namespace tarvolo::routes
