#include "http/answer.h"

namespace tarvolo::routes {

namespace {

// Outside of strings a JSON document holds none of these bytes, so the whole text can be
// rewritten without tracking string boundaries.
std::string EscapeForHTML(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size() + 2);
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
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

template <class J>
std::string Encode(const J& value, bool pretty) {
  return EscapeForHTML(value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::string EncodeJSON(const nlohmann::ordered_json& value, bool pretty) { return Encode(value, pretty); }
std::string EncodeJSON(const nlohmann::json& value, bool pretty) { return Encode(value, pretty); }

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

web::ErrorPtr NewHTTPError(int status, const char* text) { return NewHTTPError(status, std::string(text)); }

web::ErrorPtr NewHTTPError(int status, nlohmann::ordered_json record) {
  return std::make_shared<StatusError>(status, std::move(record));
}

}  // namespace tarvolo::routes
