// The framework logger's lines and the text forms shared with the access log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

using namespace std::chrono;

// With the level at Off, Error writes nothing while Fatal and Raw still do, hence exactly two
// lines.
TEST(FrameworkLogger, OffStillLetsFatalThroughAndEscapesMessages) {
  auto out = std::make_shared<LogCapture>();
  FrameworkLogger logger(out, FrameworkLevel::Off, false);
  logger.Error("dropped");
  logger.Write(FrameworkLevel::Fatal, "line\nbreak\x07 and \\ kept");
  logger.Raw("raw line\n");
  auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::string rest = WithoutTime(lines[0]);
  // Stops before the source line number, so edits that move the call do not break the test;
  // renaming this file would.
  const std::string head = "FATAL \t\u25B6 framework framework_log_test.cpp:";
  EXPECT_EQ(rest.substr(0, head.size()), head) << lines[0];
  // Searching from the end of the head skips the digits of the line number and lands on the blank
  // before the message.
  EXPECT_EQ(rest.substr(rest.find(' ', head.size())), " line\\nbreak\\x07 and \\\\ kept\n") << lines[0];
  EXPECT_EQ(lines[1], "raw line\n");

  FrameworkLogger coloured(out, FrameworkLevel::Error, true);
  coloured.Error("x");
  EXPECT_NE(out->Lines().back().find(": \x1b[31mERROR\x1b[0m \t"), std::string::npos);
}

TEST(Rfc3339, TrimsTheFractionAndWritesTheZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  auto at = [](int64_t secs, int64_t nanos) { return system_clock::time_point(seconds(secs)) + duration_cast<system_clock::duration>(nanoseconds(nanos)); };
  // POSIX zone strings count westward, so "XYZ-2" is two hours ahead of UTC: 01:46:40 becomes
  // 03:46:40+02:00. "XYZ+3:30" falls back to 22:16:40 on the day before.
  const std::tuple<const char*, int64_t, int64_t, const char*> cases[] = {
      {"UTC", 1'000'000'000, 0, "2001-09-09T01:46:40Z"},
      {"UTC", 1'000'000'000, 120'000'000, "2001-09-09T01:46:40.12Z"},
      {"UTC", 1'000'000'000, 123'456'789, "2001-09-09T01:46:40.123456789Z"},
      {"XYZ-2", 1'000'000'000, 500'000'000, "2001-09-09T03:46:40.5+02:00"},
      {"XYZ+3:30", 1'000'000'000, 0, "2001-09-08T22:16:40-03:30"},
  };
  for (const auto& [tz, secs, nanos, want] : cases) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    EXPECT_EQ(log::Rfc3339(at(secs, nanos)), want) << tz;
  }
  // TZ belongs to the whole process, so later tests would otherwise run in the last zone. A
  // variable that was unset is removed, not set to empty.
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

// Trailing zeros of a fraction are dropped, but smaller units are kept once minutes or hours
// appear: 62500ms is "1m2.5s" and 3600s is "1h0m0s".
TEST(HumanDuration, PicksTheUnit) {
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {850ns, "850ns"},
      {1500ns, "1.5\u00B5s"},
      {12'345'678ns, "12.345678ms"},
      {2500ms, "2.5s"},
      {62500ms, "1m2.5s"},
      {3600s, "1h0m0s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(HumanDuration(d), want);
}

TEST(EscapeControl, LeavesPrintableAndUTF8AloneAndEscapesTheRest) {
  // Tab and carriage return get their short escapes, DEL a hex one, and the two bytes of é pass
  // unchanged.
  EXPECT_EQ(EscapeControl("a\tb\r\x7f\xC3\xA9"), "a\\tb\\r\\x7f\xC3\xA9");
  // A literal "\n" must not read like an escaped line break; C1 controls drive some terminals.
  EXPECT_EQ(EscapeControl("a\\n\xC2\x9B[31m"), "a\\\\n\\u009b[31m");
}

}  // namespace
}  // namespace tarvolo::routes::test
