// Base64 in its standard and its URL-safe alphabet. Decoding is strict: an unknown character or
// an impossible length is a failure, never skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvolo::routes {

// URL-safe alphabet, no padding (token parts).
std::string Base64URLEncode(std::string_view bytes);
std::optional<std::string> Base64URLDecode(std::string_view text);
// Standard alphabet with padding (HTTP basic authentication).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tarvolo::routes
