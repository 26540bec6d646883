/*
 * Builds HS256 tokens, checks them, and wraps the check as a request step. SignToken joins the
 * encoded header and claims with a dot and appends the MAC of that text; VerifyToken splits at the
 * dots and goes through header, signature and claims in that order, so no claim is parsed before
 * the MAC has matched. Both get their MAC from Hmac, which keeps one keyed context per thread and
 * therefore needs no lock. TokenStep takes the token out of the request, supplies the clock, and
 * stores the claims before it calls the next handler.
 */
#include "http/token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <limits>

#include "http/answer.h"
#include "http/base64.h"
#include "utils/digest.h"

namespace tarvolo::routes {

namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// A one-shot HMAC call makes OpenSSL look the algorithm up and key a new context each time, which
// cost more than the hash of a token; each thread keeps one keyed context and only restarts it.
class KeyedMac {
 public:
  ~KeyedMac() { EVP_MAC_CTX_free(ctx_); }

  // Ready begins a fresh message on every call, so a context left half way by a failed update or
  // final is restarted by the next Sign.
  std::optional<std::string> Sign(std::string_view key, std::string_view data) {
    if (!Ready(key) || !EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
      return std::nullopt;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (!EVP_MAC_final(ctx_, out, &len, sizeof out)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), len);
  }

 private:
  bool Ready(std::string_view key) {
    // A null key makes EVP_MAC_init restart with the key and digest already set. The null test on
    // ctx_ is needed as well: before the first set-up key_ is empty and would equal an empty key.
    if (ctx_ != nullptr && key == key_) return EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1;
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX_free(ctx_);
    // Cleared before the new set-up and filled again only once it succeeds, so key_ never names a
    // key that ctx_ does not hold.
    key_.clear();
    ctx_ = hmac == nullptr ? nullptr : EVP_MAC_CTX_new(hmac);
    if (ctx_ == nullptr) return false;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    // A null key would mean "keep the last one": an empty key still needs an address.
    static const unsigned char kNoKey = 0;
    const unsigned char* k = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(ctx_, k, key.size(), params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
      return false;
    }
    key_ = key;
    return true;
  }

  EVP_MAC_CTX* ctx_ = nullptr;
  std::string key_;
};

std::optional<std::string> Hmac(std::string_view key, std::string_view data) {
  thread_local KeyedMac mac;
  return mac.Sign(key, data);
}

web::ErrorPtr Invalid(std::string why) { return web::MakeError("token: " + std::move(why)); }

// Missing text, bad JSON (parse gives a discarded value instead of throwing) and JSON that is not
// an object all come back as null, so callers need only is_object().
nlohmann::json ParseObject(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json();
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  return j.is_object() ? j : nlohmann::json();
}

// Our own tokens carry one header, met by comparing its text; any other is read as JSON.
bool HeaderIsHS256(std::string_view encoded) {
  static const std::string ours = Base64URLEncode(kHeader);
  if (encoded == ours) return true;
  nlohmann::json header = ParseObject(Base64URLDecode(encoded));
  auto alg = header.is_object() ? header.find("alg") : header.end();
  return header.is_object() && alg != header.end() && *alg == "HS256";
}

// A time claim that must be a number; `ok` says whether now lies on its good side.
web::ErrorPtr CheckTime(const nlohmann::json& claims, const char* name, bool must_be_past, int64_t now) {
  auto it = claims.find(name);
  if (it == claims.end()) return nullptr;
  if (!it->is_number()) return Invalid(std::string(name) + " is not a number");
  double t = it->get<double>();
  double n = static_cast<double>(now);
  // Both bounds include the moment itself: with now = 1000 an exp of 1000 passes and 999 fails, an
  // nbf of 1000 passes and 1001 fails.
  bool ok = must_be_past ? n >= t : n <= t;
  return ok ? nullptr : Invalid(std::string(name) + " rules the token out now");
}

web::ErrorPtr CheckText(const nlohmann::json& claims, const char* name, bool required) {
  auto it = claims.find(name);
  if (it == claims.end()) return required ? Invalid(std::string(name) + " is missing") : nullptr;
  return it->is_string() ? nullptr : Invalid(std::string(name) + " is not a text");
}

}  // namespace

nlohmann::ordered_json LoginClaims(std::string_view username, std::string_view email, int64_t id, int64_t now_unix) {
  return {{"username", username},
          {"email", email},
          {"id", id},
          {"exp", now_unix + kTokenLifetimeSeconds},
          {"avatar", utils::Md5(email)}};
}

web::Result<std::string> SignToken(const nlohmann::ordered_json& claims, std::string_view key) {
  // Invalid UTF-8 in a claim is replaced on output; the default error handler would throw.
  std::string signing_input = Base64URLEncode(kHeader) + "." +
                              Base64URLEncode(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto mac = Hmac(key, signing_input);
  if (!mac) return web::MakeError("token: signing failed");
  return signing_input + "." + Base64URLEncode(*mac);
}

web::Result<nlohmann::json> VerifyToken(std::string_view token, std::string_view key, int64_t now_unix) {
  auto first = token.find('.');
  // Without a first dot second is npos too, so one test covers both. For "a.b.c" first is 1 and
  // second 3, and the claims are the 3 - 1 - 1 = 1 byte after the first dot.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Invalid("not three parts");
  }
  if (!HeaderIsHS256(token.substr(0, first))) return Invalid("algorithm is not HS256");

  auto given = Base64URLDecode(token.substr(second + 1));
  auto expected = Hmac(key, token.substr(0, second));
  // Sizes are compared first because CRYPTO_memcmp reads expected->size() bytes from both buffers.
  if (!given || !expected || given->size() != expected->size() ||
      CRYPTO_memcmp(given->data(), expected->data(), expected->size()) != 0) {
    return Invalid("signature does not match");
  }

  nlohmann::json claims = ParseObject(Base64URLDecode(token.substr(first + 1, second - first - 1)));
  if (!claims.is_object()) return Invalid("claims are not an object");
  if (auto err = CheckTime(claims, "exp", false, now_unix)) return err;
  if (auto err = CheckTime(claims, "iat", true, now_unix)) return err;
  if (auto err = CheckTime(claims, "nbf", true, now_unix)) return err;
  auto id = claims.find("id");
  // is_number_integer() also holds for unsigned values, and one above 9223372036854775807 would
  // not fit int64_t; 1.0 is refused as a float.
  if (id == claims.end() || !id->is_number_integer() ||
      (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    return Invalid("id is not an integer");
  }
  for (auto [name, required] : {std::pair{"username", true}, {"email", false}, {"avatar", false}}) {
    if (auto err = CheckText(claims, name, required)) return err;
  }
  return claims;
}

Middleware TokenStep(std::string key) {
  return [key = std::move(key)](Request& req, const Handler& next) -> web::ErrorPtr {
    constexpr std::string_view kScheme = "Bearer";
    std::string auth = req.Header("Authorization");
    if (auth.size() <= kScheme.size() + 1 || auth.compare(0, kScheme.size(), kScheme) != 0) {
      return NewHTTPError(400, "missing or malformed jwt");
    }
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto claims = VerifyToken(std::string_view(auth).substr(kScheme.size() + 1), key, now);
    // The reason VerifyToken gives is dropped here: the client gets the same 401 whatever failed.
    if (!claims.ok()) return NewHTTPError(401, "invalid or expired jwt");
    req.Set(kUserContextKey, std::move(claims.value));
    return next(req);
  };
}

}  // namespace tarvolo::routes
