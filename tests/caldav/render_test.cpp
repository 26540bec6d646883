/*
 * Pins the exact text that ParseEvents writes and the two helpers behind its time and trigger
 * values. Whole documents are compared byte for byte, first with two events and then with none. A
 * separate test undoes the line folding for characters of different byte lengths and looks for the
 * original summary. The last two tests feed makeCalDavTimeFromUnixTime and
 * calcAlarmDateFromReminder ordinary values and the limits of int64_t.
 */
#include "caldav/caldav.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "utils/digest.h"

namespace tarvolo::caldav {
namespace {

// The last line gets its CRLF too, so a document without a final line break does not match.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto l : lines) (out += l) += "\r\n";
  return out;
}

// Mixes characters of one, two, three and four bytes, 173 bytes in all, so that folds fall among
// multi-byte characters.
const std::string kLongText = "Übergabe: " + [] {
  std::string s;
  for (int i = 0; i < 50; ++i) s += "€";
  return s;
}() + " 🎉 fertig";

// The summary line folds after 18 euro signs: 8 bytes of name, 11 of "Übergabe: " and 54 of signs
// make 73, and one more sign would make 76. A continuation line holds 24, as its leading space
// counts as well. The alarm's longer property name leaves room for only 17. In the first event,
// the backslash before "new" must be doubled, or a reader would take it for a line break.
TEST(ParseEvents, GoldenDocument) {
  Config config{.Name = "Tarvolo Calendar for ann, the; tester", .ProdID = "Tarvolo Todo App"};
  std::vector<Event> events{
      {.Summary = "Pay rent, gas; water",
       .Description = "Line one\nLine two\r\nC:\\new\\folder",
       .UID = "tarvolo-task-7",
       .Alarms = {{.TimeUnix = 1700000000 - 5400, .Description = ""},
                  {.TimeUnix = 1700000000 + 7200, .Description = "Call the landlord"}},
       .TimestampUnix = 1000000000,
       .StartUnix = 1700000000,
       .EndUnix = 1700003600},
      {.Summary = kLongText,
       .Description = "",
       .UID = "",
       .Alarms = {{.TimeUnix = 1700086400 - 30, .Description = ""}},
       .TimestampUnix = 1000000000,
       .StartUnix = 1700086400,
       .EndUnix = 1700090000},
  };
  const std::string derived_uid = "20010909T014640Z5c5fc7ba4d56a392188a27cc0f029eb3e0b9721598f7b";
  EXPECT_EQ(ParseEvents(config, events),
            Lines({"BEGIN:VCALENDAR",
                   "VERSION:2.0",
                   "METHOD:PUBLISH",
                   "X-PUBLISHED-TTL:PT4H",
                   R"(X-WR-CALNAME:Tarvolo Calendar for ann\, the\; tester)",
                   "PRODID:-//Tarvolo Todo App//EN",
                   "BEGIN:VEVENT",
                   "UID:tarvolo-task-7",
                   R"(SUMMARY:Pay rent\, gas\; water)",
                   R"(DESCRIPTION:Line one\nLine two\nC:\\new\\folder)",
                   "DTSTAMP:20010909T014640Z",
                   "DTSTART:20231114T221320Z",
                   "DTEND:20231114T231320Z",
                   "BEGIN:VALARM",
                   "TRIGGER:-PT90M",
                   "ACTION:DISPLAY",
                   "DESCRIPTION:Pay rent\\, gas\\; water",
                   "END:VALARM",
                   "BEGIN:VALARM",
                   "TRIGGER:PT120M",
                   "ACTION:DISPLAY",
                   "DESCRIPTION:Call the landlord",
                   "END:VALARM",
                   "END:VEVENT",
                   "BEGIN:VEVENT",
                   "UID:" + derived_uid,
                   "SUMMARY:Übergabe: €€€€€€€€€€€€€€€€€€",
                   " €€€€€€€€€€€€€€€€€€€€€€€€",
                   " €€€€€€€€ 🎉 fertig",
                   "DESCRIPTION:",
                   "DTSTAMP:20010909T014640Z",
                   "DTSTART:20231115T221320Z",
                   "DTEND:20231115T231320Z",
                   "BEGIN:VALARM",
                   "TRIGGER:-PT0M",
                   "ACTION:DISPLAY",
                   "DESCRIPTION:Übergabe: €€€€€€€€€€€€€€€€€",
                   " €€€€€€€€€€€€€€€€€€€€€€€€",
                   " €€€€€€€€€ 🎉 fertig",
                   "END:VALARM",
                   "END:VEVENT",
                   "END:VCALENDAR"}));
  // The derived identifier is kept in the record; a given one is left alone.
  EXPECT_EQ(events[0].UID, "tarvolo-task-7");
  EXPECT_EQ(events[1].UID, derived_uid);
  // Ties the literal above to its parts, the event's timestamp in calendar form followed by the
  // digest text of its summary.
  EXPECT_EQ(derived_uid, "20010909T014640Z" + utils::Sha256(kLongText));
}

TEST(ParseEvents, EmptyCalendar) {
  Config config{.Name = "Tarvolo Calendar for ann", .ProdID = "Tarvolo Todo App"};
  EXPECT_EQ(ParseEvents(config, {}), Lines({"BEGIN:VCALENDAR", "VERSION:2.0", "METHOD:PUBLISH", "X-PUBLISHED-TTL:PT4H",
                                            "X-WR-CALNAME:Tarvolo Calendar for ann",
                                            "PRODID:-//Tarvolo Todo App//EN", "END:VCALENDAR"}));
}

// Every physical line stays within 75 octets, starts on a character, and unfolds to the value.
TEST(ParseEvents, FoldsWithinOctetsAndCharacters) {
  // One character for each UTF-8 length, from one byte to four.
  const std::string chars[] = {"a", "ß", "€", "🎉"};
  for (const auto& c : chars) {
    // "SUMMARY:" takes 8 bytes, so 67 one-byte characters fill a line to exactly 75 and 68 force
    // the first fold. The large counts need several continuation lines.
    for (int n : {60, 66, 67, 68, 69, 150, 400}) {
      std::string text;
      for (int i = 0; i < n; ++i) text += c;
      std::vector<Event> events(1);
      events[0].Summary = text;
      events[0].UID = "x";
      std::string doc = ParseEvents({}, events);
      std::string unfolded;
      size_t pos = 0;
      while (pos < doc.size()) {
        size_t end = doc.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string_view line(doc.data() + pos, end - pos);
        EXPECT_LE(line.size(), 75u) << c << n;
        ASSERT_FALSE(line.empty());
        // A leading space marks a continuation. Just that one space is dropped before the rest is
        // joined to the text so far.
        if (line[0] == ' ') {
          line.remove_prefix(1);
          ASSERT_FALSE(line.empty());
          // Bytes of the form 10xxxxxx sit inside a UTF-8 character. The euro sign is E2 82 AC, so
          // a cut after E2 would start this line with 82 and fail here.
          EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80) << c << n;
        } else {
          // A line feed before each unfolded property lets the search below match the summary from
          // its beginning to its end.
          unfolded += '\n';
        }
        unfolded += line;
        pos = end + 2;
      }
      EXPECT_NE(unfolded.find("\nSUMMARY:" + text + "\n"), std::string::npos) << c << n;
    }
  }
}

// The value -1 must fall on the previous day, which division rounding towards zero would get
// wrong. The other rows cover the leap day of 2000, year 0 and the last second of year 9999.
TEST(CalDavTime, UTCBasicForm) {
  struct Case {
    int64_t unix;
    const char* text;
  } cases[] = {
      {0, "19700101T000000Z"},           {1000000000, "20010909T014640Z"},   {-1, "19691231T235959Z"},
      {951782400, "20000229T000000Z"},   {253402300799, "99991231T235959Z"}, {-62167219200, "00000101T000000Z"},
      {1700003600, "20231114T231320Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(makeCalDavTimeFromUnixTime(c.unix), c.text) << c.unix;
  // The extremes of the range are formatted without overflow, whatever they read.
  EXPECT_FALSE(makeCalDavTimeFromUnixTime(INT64_MIN).empty());
  EXPECT_FALSE(makeCalDavTimeFromUnixTime(INT64_MAX).empty());
}

// The sign comes from the order of the two times, not from the rounded minutes: 30 seconds early
// gives "-PT0M", while equal times give "PT0M". Between the two int64_t limits the distance is
// 2^64 - 1 seconds, too large for a signed 64-bit value, and dividing it by 60 gives the long
// number expected here.
TEST(AlarmTrigger, WholeMinutesTowardsZero) {
  const int64_t s = 1700000000;
  struct Case {
    int64_t start, reminder;
    const char* trigger;
  } cases[] = {
      {s, s - 5400, "-PT90M"}, {s, s - 30, "-PT0M"},  {s, s - 59, "-PT0M"}, {s, s - 60, "-PT1M"},
      {s, s, "PT0M"},          {s, s + 61, "PT1M"},   {s, s + 7200, "PT120M"},
      {0, -86400, "-PT1440M"}, {INT64_MIN, INT64_MAX, "PT307445734561825860M"},
      {INT64_MAX, INT64_MIN, "-PT307445734561825860M"},
  };
  for (const auto& c : cases) EXPECT_EQ(calcAlarmDateFromReminder(c.start, c.reminder), c.trigger) << c.start << " " << c.reminder;
}

}  // namespace
}  // namespace tarvolo::caldav
