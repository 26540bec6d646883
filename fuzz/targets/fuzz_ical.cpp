// The iCalendar renderer from fuzzed events; its output must read back as content lines (the rules
// of tests/support/ical_lines.h), and hold exactly the events whose times all fit the years
// 0000-9999.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "caldav/caldav.h"
#include "support/ical_lines.h"

using namespace tarvolo;

static void Fail(const std::string& why) {
  std::fprintf(stderr, "bad iCalendar document: %s\n", why.c_str());
  std::abort();
}

static bool Writable(const caldav::Event& e) {
  auto in = [](int64_t t) { return t >= caldav::kFirstCalendarUnix && t <= caldav::kLastCalendarUnix; };
  return in(e.TimestampUnix) && in(e.StartUnix) && in(e.EndUnix) &&
         std::all_of(e.Alarms.begin(), e.Alarms.end(), [&](const caldav::Alarm& a) { return in(a.TimeUnix); });
}

// Mostly times near or inside the writable range, where the edges are; now and then any 64-bit value.
static int64_t ConsumeTime(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeIntegral<int64_t>();
  return in.ConsumeIntegralInRange<int64_t>(caldav::kFirstCalendarUnix - 100000, caldav::kLastCalendarUnix + 100000);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  caldav::Config config{in.ConsumeRandomLengthString(100), in.ConsumeRandomLengthString(100)};
  std::vector<caldav::Event> events(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (auto& e : events) {
    e.Summary = in.ConsumeRandomLengthString(300);
    e.Description = in.ConsumeRandomLengthString(300);
    e.UID = in.ConsumeRandomLengthString(60);
    e.TimestampUnix = ConsumeTime(in);
    e.StartUnix = ConsumeTime(in);
    e.EndUnix = ConsumeTime(in);
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n) {
      const int64_t at = ConsumeTime(in);
      e.Alarms.push_back({at, in.ConsumeRandomLengthString(100)});
    }
  }
  const auto want = static_cast<size_t>(std::count_if(events.begin(), events.end(), Writable));
  const std::string doc = caldav::ParseEvents(config, events);
  if (std::string fault = testing::IcalLineFault(doc); !fault.empty()) Fail(fault);
  size_t got = 0;
  for (size_t at = doc.find("\r\nBEGIN:VEVENT\r\n"); at != std::string::npos; at = doc.find("\r\nBEGIN:VEVENT\r\n", at + 1)) {
    ++got;
  }
  if (got != want) Fail("expected " + std::to_string(want) + " events, found " + std::to_string(got));
  return 0;
}
