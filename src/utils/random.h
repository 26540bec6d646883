// Random letters for tokens and mail boundaries. Thread-safe: draws from OpenSSL's CSPRNG.
#pragma once

#include <cstddef>
#include <string>

namespace tarvolo::utils {

// n letters from a-z and A-Z, each equally likely in every position (no modulo bias).
std::string MakeRandomString(std::size_t n);

}  // namespace tarvolo::utils
