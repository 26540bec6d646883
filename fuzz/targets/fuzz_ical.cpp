// The iCalendar renderer from fuzzed events; its output must read back as content lines: each
// ends in CRLF, holds no other CR or LF, and is at most 75 octets.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "caldav/caldav.h"

using namespace tarvolo;

// Renders up to four fuzzed events and walks the resulting text one content line at a time. A
// broken rule ends in Fail, which prints the line and aborts, because the fuzzer notices a finding
// when the process dies. CheckLines relies on Fail not returning: after a failed search it would
// otherwise go on with an invalid end position. The explicit length in the format is needed
// because a string_view has no terminating zero.
static void Fail(const char* why, std::string_view line) {
  std::fprintf(stderr, "bad iCalendar line (%s): %.*s\n", why, static_cast<int>(line.size()), line.data());
  std::abort();
}

static void CheckLines(std::string_view doc) {
  if (doc.substr(0, 17) != "BEGIN:VCALENDAR\r\n") Fail("no calendar begin", doc.substr(0, 40));
  size_t at = 0;
  std::string_view last;
  while (at < doc.size()) {
    // For the opening line at is 0 and end is 15, so the next line starts at 17.
    size_t end = doc.find("\r\n", at);
    if (end == std::string_view::npos) Fail("no CRLF at the end", doc.substr(at));
    std::string_view line = doc.substr(at, end - at);
    // The search stopped at the first CRLF pair, so what is caught here is a CR or LF on its own.
    if (line.find_first_of("\r\n") != std::string_view::npos) Fail("bare CR or LF", line);
    if (line.size() > 75) Fail("over 75 octets", line);
    if (line.empty()) Fail("empty line", line);
    last = line;
    at = end + 2;
  }
  if (last != "END:VCALENDAR") Fail("no calendar end", last);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  caldav::Config config{in.ConsumeRandomLengthString(100), in.ConsumeRandomLengthString(100)};
  std::vector<caldav::Event> events(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (auto& e : events) {
    e.Summary = in.ConsumeRandomLengthString(300);
    e.Description = in.ConsumeRandomLengthString(300);
    e.UID = in.ConsumeRandomLengthString(60);
    // Times span the whole int64 range, so negative values and an end before the start occur.
    e.TimestampUnix = in.ConsumeIntegral<int64_t>();
    e.StartUnix = in.ConsumeIntegral<int64_t>();
    e.EndUnix = in.ConsumeIntegral<int64_t>();
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n) {
      e.Alarms.push_back({in.ConsumeIntegral<int64_t>(), in.ConsumeRandomLengthString(100)});
    }
  }
  CheckLines(caldav::ParseEvents(config, events));
  return 0;
}
