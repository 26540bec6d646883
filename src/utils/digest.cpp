/*
 * Turns a text into lower-case hex through OpenSSL's one-shot digest call.
 */
#include "utils/digest.h"

#include <openssl/evp.h>

namespace tarvolo::utils {
namespace {
std::string HexDigest(const EVP_MD* md, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string hex;
  // On failure the result is empty, which substr(0, 45) in Sha256 also accepts.
  if (EVP_Digest(text.data(), text.size(), digest, &len, md, nullptr) != 1) return hex;
  static constexpr char kHex[] = "0123456789abcdef";
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0xaf gives "af".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}
}  // namespace

std::string Sha256(std::string_view cleartext) { return HexDigest(EVP_sha256(), cleartext).substr(0, 45); }

std::string Md5(std::string_view text) { return HexDigest(EVP_md5(), text); }

}  // namespace tarvolo::utils
