// The query string and form decoders: percent-decoding, the query of a request target, and
// both form bodies (the multipart boundary comes from the input too).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "handler/form.h"
#include "http/request.h"

using namespace tarvolo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string boundary = in.ConsumeRandomLengthString(72);
  std::string rest = in.ConsumeRemainingBytesAsString();

  for (bool plus : {false, true}) {
    std::string decoded = routes::PercentDecode(rest, plus);
    if (decoded.size() > rest.size()) std::abort();
  }
  routes::Request req("GET", "/x?" + rest, {}, "", "127.0.0.1");
  for (const auto& [name, value] : req.QueryParams()) (void)req.QueryValues(name), (void)req.HasQuery(value);

  (void)handler::ReadForm("application/x-www-form-urlencoded", rest);
  (void)handler::ReadForm("multipart/form-data; boundary=" + boundary, rest);
  (void)handler::ReadForm("multipart/form-data; boundary=\"" + boundary + "\"", rest);
  return 0;
}
