#include "utils/random.h"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvolo::utils {
namespace {
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int letterIdxBits = 6;
constexpr uint64_t letterIdxMask = (1u << letterIdxBits) - 1;
constexpr int letterIdxMax = 63 / letterIdxBits;

uint64_t Random63() {
  unsigned char buf[8];
  if (RAND_bytes(buf, sizeof buf) != 1) {
    // Tokens made without a working random source would be guessable; nothing sane can go on.
    std::fputs("fatal: the system random source failed\n", stderr);
    std::abort();
  }
  uint64_t v;
  std::memcpy(&v, buf, sizeof v);
  return v & ((uint64_t{1} << 63) - 1);
}
}  // namespace

std::string MakeRandomString(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  uint64_t cache = Random63();
  int remain = letterIdxMax;
  for (std::size_t i = n; i > 0;) {
    if (remain == 0) {
      cache = Random63();
      remain = letterIdxMax;
    }
    uint64_t idx = cache & letterIdxMask;
    cache >>= letterIdxBits;
    --remain;
    // 52..63 would bias the letters; such a value is thrown away.
    if (idx < kLetters.size()) out[--i] = kLetters[idx];
  }
  return out;
}

}  // namespace tarvolo::utils
