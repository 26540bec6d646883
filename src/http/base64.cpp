/*
 * Converts base64 by shifting input into an accumulator from the right and taking finished groups
 * off its left end, 6 bits to a character and 8 to a byte. Both alphabets share Decode, where a
 * failure gives nullopt and no partial output.
 */
#include "http/base64.h"

#include <array>
#include <cstdint>

namespace tarvolo::routes {

namespace {

constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::optional<std::string> Decode(std::string_view text, bool url) {
  static const auto table = [] {
    std::array<std::array<int8_t, 256>, 2> t{};
    for (auto& a : t) a.fill(-1);
    for (int i = 0; i < 64; ++i) {
      t[1][static_cast<unsigned char>(kURLAlphabet[i])] = static_cast<int8_t>(i);
      t[0][static_cast<unsigned char>(kURLAlphabet[i])] = static_cast<int8_t>(i);
    }
    // The standard map starts as a copy of the URL one and differs only in the characters for 62
    // and 63.
    t[0]['-'] = t[0]['_'] = -1;
    t[0]['+'] = 62;
    t[0]['/'] = 63;
    return t;
  }();
  const auto& map = table[url ? 1 : 0];
  if (!url) {
    if (text.size() % 4 != 0) return std::nullopt;
    int pad = 0;
    // At most two "=" are removed; a third is not in the map and fails below, as does any padding
    // in URL mode.
    while (pad < 2 && !text.empty() && text.back() == '=') {
      text.remove_suffix(1);
      ++pad;
    }
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = map[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of the 32, which does no harm: at most 12 are pending.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, so each text has exactly one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kURLAlphabet[(acc >> bits) & 0x3F];
    }
  }
  // The last bits are filled up with zeros on the right: the byte 0x41 gives "QQ".
  if (bits > 0) out += kURLAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

std::optional<std::string> Base64URLDecode(std::string_view text) { return Decode(text, true); }
std::optional<std::string> Base64Decode(std::string_view text) { return Decode(text, false); }

}  // namespace tarvolo::routes
