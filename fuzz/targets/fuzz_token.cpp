// The token verifier, directly and through the token step of a request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/request.h"
#include "http/token.h"

using namespace tarvolo;

// The target aborts when a verified payload is not a JSON object, or when the token step breaks
// its contract with the handler behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kKey = "fuzz-secret";
  std::string text(reinterpret_cast<const char*>(data), size);
  // The last argument is a constant, not a clock reading, so an input gives the same result on
  // every run.
  auto verified = routes::VerifyToken(text, kKey, 1700000000);
  if (verified.ok() && !verified.value.is_object()) std::abort();

  static const routes::Middleware step = routes::TokenStep(kKey);
  routes::Request req("GET", "/api/v1/user", {{"Authorization", text}}, "", "127.0.0.1");
  bool reached = false;
  auto err = step(req, [&](routes::Request&) -> web::ErrorPtr {
    reached = true;
    return nullptr;
  });
  // A refused token never sets reached and passes here.
  if (reached && (err || !req.Get(routes::kUserContextKey))) std::abort();
  return 0;
}
