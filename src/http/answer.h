// What a handler hands back: JSON encoding of answers and the error values that the central
// error handler turns into answers.
//
// JSON answers: content type "application/json; charset=UTF-8", one trailing line feed, the
// characters < > & and U+2028/U+2029 written as \u escapes (safe to embed in HTML), invalid
// UTF-8 replaced by U+FFFD, indented by two blanks when pretty. Encoding never throws.
//
// Error values (web::ErrorPtr) returned by handlers and middleware steps:
//   NewHTTPError(404, "Not Found")          -> 404 {"message":"Not Found"}
//   NewHTTPError(400, validation.ToJSON())  -> 400 with the record as the body
//   any other web::Error                    -> 500 {"message":"Internal Server Error"}
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "web/web.h"

namespace tarvolo::routes {

inline constexpr const char* kJSONContentType = "application/json; charset=UTF-8";

std::string EncodeJSON(const nlohmann::ordered_json& value, bool pretty = false);
std::string EncodeJSON(const nlohmann::json& value, bool pretty = false);
// The same text as EncodeJSON of an array of n items, built one item at a time, so that a long
// listing never holds the JSON tree of all its items at once.
std::string EncodeJSONArray(std::size_t n, const std::function<nlohmann::ordered_json(std::size_t)>& item,
                            bool pretty = false);

// An error with its own status; the message is a text or a record to write as JSON.
class StatusError final : public web::Error {
 public:
  StatusError(int status, std::string text) : status_(status), message_(std::move(text)) {}
  StatusError(int status, const char* text) : status_(status), message_(std::string(text)) {}
  StatusError(int status, nlohmann::ordered_json record) : status_(status), message_(std::move(record)) {}

  int Status() const { return status_; }
  // The answer body: {"message": text}, or the record itself.
  nlohmann::ordered_json Body() const;
  // For logs: the text, or the record's JSON.
  std::string Message() const override;

 private:
  int status_;
  std::variant<std::string, nlohmann::ordered_json> message_;
};

web::ErrorPtr NewHTTPError(int status, std::string text);
web::ErrorPtr NewHTTPError(int status, const char* text);
web::ErrorPtr NewHTTPError(int status, nlohmann::ordered_json record);

// The StatusError behind an error value, or null.
inline const StatusError* AsStatusError(const web::ErrorPtr& e) { return dynamic_cast<const StatusError*>(e.get()); }

}  // namespace tarvolo::routes
