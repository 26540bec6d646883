/*
 * Turns a raw request target and header list into lookups, and collects the answer in memory. The
 * constructor splits the target once, so the query methods only scan a list that is already
 * decoded. The answer helpers with a body all end in Blob, which fills the Response and marks it
 * committed; NoContent does the same without a body. That flag is what HandleError checks before
 * it writes an error answer.
 */
#include "http/request.h"

#include <strings.h>

#include "http/answer.h"
#include "http/base64.h"

namespace tarvolo::routes {

namespace {

// The sizes are compared first because views need not end in a NUL and strncasecmp would accept a
// mere prefix.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its key or value.
// "a=1&&b&c=x=y" gives a="1", b="" and c="x=y": empty pairs are skipped and only the first '='
// separates.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    out.emplace_back(PercentDecode(key, true), PercentDecode(value, true));
  }
  return out;
}

}  // namespace

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return &v;
  }
  return nullptr;
}

std::string PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must exist and be valid, else the '%' is copied as it stands. "%2F" gives 2 * 16
    // + 15 = 47, a slash. Output is not scanned again, so "%2541" becomes "%41" and not "A".
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

Request::Request(std::string method, std::string target, Headers headers, std::string body, std::string remote_address)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      body_(std::move(body)),
      remote_address_(std::move(remote_address)) {
  // "/lists?a=1#top" gives the path "/lists" and the single parameter a="1"; target_ itself keeps
  // the whole text. Without a '?', find returns npos and substr takes everything.
  auto qmark = target_.find('?');
  path_ = target_.substr(0, qmark);
  if (qmark != std::string::npos) {
    std::string_view q(target_);
    q.remove_prefix(qmark + 1);
    query_ = ParseQuery(q.substr(0, q.find('#')));
  }
}

std::string Request::Header(std::string_view name) const {
  const std::string* v = FindHeader(headers_, name);
  return v ? *v : std::string();
}

std::string Request::RealIP() const {
  std::string forwarded = Header("X-Forwarded-For");
  if (!forwarded.empty()) return forwarded.substr(0, forwarded.find(", "));
  std::string real = Header("X-Real-IP");
  if (!real.empty()) return real;
  return remote_address_;
}

// The scheme is matched without regard to case, its blank included, and something must follow it.
// The split is at the first colon, so "user:a:b" has the password "a:b"; either part may come back
// empty.
std::optional<BasicCredentials> Request::BasicAuth() const {
  constexpr std::string_view kScheme = "basic ";
  std::string value = Header("Authorization");
  if (value.size() <= kScheme.size() || !SameName(std::string_view(value).substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  auto decoded = Base64Decode(std::string_view(value).substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::string Request::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

// A missing name and an empty value both give ""; HasQuery tells them apart.
std::string Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query_) {
    if (k == name) return v;
  }
  return {};
}

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query_) {
    if (k == name) out.push_back(v);
  }
  return out;
}

bool Request::HasQuery(std::string_view name) const {
  for (const auto& [k, v] : query_) {
    if (k == name) return true;
  }
  return false;
}

// The pointer leads into store_, so it lives no longer than the request, and a later Set on the
// same key changes the value behind it.
const nlohmann::json* Request::Get(std::string_view key) const {
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : &it->second;
}

// Does not look at committed, so a second call replaces status, content type and body of the
// first. Other headers stay.
web::ErrorPtr Request::Blob(int status, std::string content_type, std::string body) {
  answer_.status = status;
  SetHeader("Content-Type", std::move(content_type));
  answer_.body = std::move(body);
  answer_.committed = true;
  return nullptr;
}

// This overload writes keys in insertion order; the nlohmann::json one below has them sorted.
web::ErrorPtr Request::JSON(int status, const nlohmann::ordered_json& value) {
  return Blob(status, kJSONContentType, EncodeJSON(value, HasQuery("pretty")));
}

web::ErrorPtr Request::JSON(int status, const nlohmann::json& value) {
  return Blob(status, kJSONContentType, EncodeJSON(value, HasQuery("pretty")));
}

web::ErrorPtr Request::JSONArray(int status, std::size_t n,
                                 const std::function<nlohmann::ordered_json(std::size_t)>& item) {
  return Blob(status, kJSONContentType, EncodeJSONArray(n, item, HasQuery("pretty")));
}

web::ErrorPtr Request::String(int status, std::string text) {
  return Blob(status, "text/plain; charset=UTF-8", std::move(text));
}

web::ErrorPtr Request::HTML(int status, std::string html) {
  return Blob(status, "text/html; charset=UTF-8", std::move(html));
}

// Drops a body written earlier but leaves the headers as they are.
web::ErrorPtr Request::NoContent(int status) {
  answer_.status = status;
  answer_.body.clear();
  answer_.committed = true;
  return nullptr;
}

web::ErrorPtr Request::Unauthorized(std::string challenge, std::string message) {
  SetHeader("WWW-Authenticate", std::move(challenge));
  return JSON(401, nlohmann::ordered_json{{"message", std::move(message)}});
}

void Request::SetHeader(std::string_view name, std::string value) {
  // Removes every repeat of the name in any case; erase returns the next position, so the iterator
  // advances only when nothing was removed. The new value goes to the end of the list.
  for (auto it = answer_.headers.begin(); it != answer_.headers.end();) {
    it = SameName(it->first, name) ? answer_.headers.erase(it) : it + 1;
  }
  answer_.headers.emplace_back(std::string(name), std::move(value));
}

void Request::AddHeader(std::string name, std::string value) {
  answer_.headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace tarvolo::routes
