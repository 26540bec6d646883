// Hexadecimal digests of texts. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvolo::utils {

// The first 45 of the 64 lower-case hex digits of SHA-256 over the text's bytes
// (calendar entry identifiers).
std::string Sha256(std::string_view cleartext);

// The 32 lower-case hex digits of MD5 over the text's bytes (the token's avatar digest).
std::string Md5(std::string_view text);

}  // namespace tarvolo::utils
