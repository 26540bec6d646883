/*
 * Pins the exact bytes that ParseEvents writes, along with the two helpers that format times and
 * alarm triggers. One golden document fixes the order of lines, the escaping and the folding; the
 * later tests each vary one thing, such as text length, control characters or a time at the edge
 * of the allowed years. ParseEvents also writes to its input: an event that arrives without a UID
 * gets a derived one stored in the caller's vector, so several tests inspect the events again
 * after rendering.
 */
#include "caldav/caldav.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/ical_lines.h"
#include "utils/digest.h"

namespace tarvolo::caldav {
namespace {

// Ends every line with CRLF, the last one included, since the document itself ends that way.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto l : lines) (out += l) += "\r\n";
  return out;
}

// Mixes characters of one to four UTF-8 bytes, 173 bytes in all, so that a fold counted in
// characters or cut at a fixed byte would give different lines from those expected below.
const std::string kLongText = "Übergabe: " + [] {
  std::string s;
  for (int i = 0; i < 50; ++i) s += "€";
  return s;
}() + " 🎉 fertig";

// The first event has a given UID and text that needs escaping; the second has no UID and a long
// summary that needs folding. Both \n and \r\n are written as the two characters \n. An alarm
// without a description takes its event's summary, escaped and folded anew.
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
  // The event's timestamp in UTC basic form followed by the digest of its summary. It is spelled
  // out so that a change in the derivation shows, because a calendar program would take a changed
  // UID for a different event.
  const std::string derived_uid = "20010909T014640Z5c5fc7ba4d56a392188a27cc0f029eb3e0b9721598f7b";
  // Folding goes by octets. "SUMMARY:Übergabe: " takes 19, so 18 euro signs of 3 bytes reach 73
  // and one more would make 76. A continuation line spends 1 octet on its leading space and holds
  // 24 signs, again 73. "DESCRIPTION:" is 4 octets longer than "SUMMARY:", so its first line has
  // room for only 17.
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
  // ParseEvents has written the derived UID into the caller's event, not just into the document.
  EXPECT_EQ(events[1].UID, derived_uid);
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
  // One character for each UTF-8 length, from 1 to 4 bytes.
  const std::string chars[] = {"a", "ß", "€", "🎉"};
  for (const auto& c : chars) {
    // "SUMMARY:" takes 8 octets, so 67 one-byte letters fill a line to exactly 75 and 68 force the
    // first fold. The counts 150 and 400 need several continuation lines.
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
        // A last line without its CRLF would fail here, before npos is used as a length.
        ASSERT_NE(end, std::string::npos);
        std::string_view line(doc.data() + pos, end - pos);
        EXPECT_LE(line.size(), 75u) << c << n;
        ASSERT_FALSE(line.empty());
        // A leading space marks a continuation, and dropping it joins the piece to the line
        // before. Any other line starts a new logical line, marked with \n so that the search
        // below matches a whole property and not part of one.
        if (line[0] == ' ') {
          line.remove_prefix(1);
          ASSERT_FALSE(line.empty());
          // A byte of the form 10xxxxxx is the inside of a UTF-8 character; finding one at the
          // start of a line would mean that the fold had split a character.
          EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80) << c << n;
        } else {
          unfolded += '\n';
        }
        unfolded += line;
        pos = end + 2;
      }
      EXPECT_NE(unfolded.find("\nSUMMARY:" + text + "\n"), std::string::npos) << c << n;
    }
  }
}

// The table covers a time before 1970, a leap day in a century year, and the first and last
// seconds of the four-digit years.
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
  // Beyond the four-digit years a time gives the nearer end, never a longer or signed year.
  for (int64_t t : {INT64_MIN, kFirstCalendarUnix - 1, int64_t{-378691200000}}) {
    EXPECT_EQ(makeCalDavTimeFromUnixTime(t), "00000101T000000Z") << t;
  }
  for (int64_t t : {INT64_MAX, kLastCalendarUnix + 1, int64_t{3621405436800}}) {
    EXPECT_EQ(makeCalDavTimeFromUnixTime(t), "99991231T235959Z") << t;
  }
}

// A writer may store any bytes in a task; no control character but tab reaches a TEXT value,
// wherever the text is written. The derived UID still digests the text as stored.
TEST(ParseEvents, ControlCharactersLeftOutOfEveryText) {
  using namespace std::string_literals;
  // In the first row the literal is split before "b", because b is a hex digit and \x08b would be
  // read as one escape. A line feed is not dropped like the other controls: it is written as an
  // escaped \n, while a lone carriage return disappears.
  struct Case {
    std::string stored, written;
  } cases[] = {
      {"a\x01\x02\x03\x04\x05\x06\x07\x08" "b", "ab"},
      {"tab\tkept", "tab\tkept"},
      {"\x0b\x0c\x0e\x0f\x10\x1a\x1f", ""},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"del\x7f", "del"},
      {"nul\0inside"s, "nulinside"},
      {"cr\rlf\n", "crlf\\n"},
      {"\xe2\x82\xac\x1f\xe2\x82\xac \xc3\x9f", "\xe2\x82\xac\xe2\x82\xac \xc3\x9f"},  // € € ß, a control between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stored));
    Config config{.Name = c.stored, .ProdID = c.stored};
    // The first event carries the stored text in every text field, its UID included. The second
    // leaves the UID empty, so that it is derived, and the descriptions empty.
    std::vector<Event> events{
        {.Summary = c.stored, .Description = c.stored, .UID = c.stored,
         .Alarms = {{.TimeUnix = 1700000000, .Description = c.stored}},
         .TimestampUnix = 1000000000, .StartUnix = 1700000000, .EndUnix = 1700003600},
        {.Summary = c.stored, .Description = "", .UID = "", .Alarms = {{.TimeUnix = 1700000000, .Description = ""}},
         .TimestampUnix = 1000000000, .StartUnix = 1700000000, .EndUnix = 1700003600},
    };
    const std::string doc = ParseEvents(config, events);
    EXPECT_EQ(testing::IcalLineFault(doc), "");
    const std::string w = c.written;
    // Each line is searched with its CRLF on both sides, so a stray control character at either
    // end of the value makes the match fail.
    for (const std::string& line : {"X-WR-CALNAME:" + w, "PRODID:-//" + w + "//EN", "UID:" + w, "SUMMARY:" + w,
                                    "DESCRIPTION:" + w}) {
      EXPECT_NE(doc.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << doc;
    }
    // The digest is taken before the control characters are removed, so "del\x7f" and "del" get
    // different UIDs although both are written as "del".
    EXPECT_EQ(events[1].UID, "20010909T014640Z" + utils::Sha256(c.stored));
  }
}

// One absurd date must not cost a reader the whole calendar: an event with any time outside the
// four-digit years is left out (its UID not derived), the events around it stay.
TEST(ParseEvents, EventsWithTimesOutsideTheYearsLeftOut) {
  const int64_t far_future = 3621405436800;  // +116730-02-12, as a task route accepts it
  const int64_t far_past = -378691200000;    // -10031
  enum Field { kStamp, kStart, kEnd, kAlarm };
  // Each row puts one time into one field of an otherwise valid event. The limits themselves are
  // kept, and one second beyond is not. Only the range counts, not the order: an end at the first
  // calendar second, long before the start, still leaves the event in.
  struct Case {
    Field field;
    int64_t time;
    bool kept;
  } cases[] = {
      {kStamp, kFirstCalendarUnix, true},      {kStamp, kFirstCalendarUnix - 1, false},
      {kStamp, kLastCalendarUnix, true},       {kStamp, kLastCalendarUnix + 1, false},
      {kStart, kLastCalendarUnix, true},       {kStart, far_future, false},
      {kStart, INT64_MIN, false},              {kEnd, kLastCalendarUnix + 1, false},
      {kEnd, INT64_MAX, false},                {kEnd, far_past, false},
      {kEnd, kFirstCalendarUnix, true},        {kAlarm, kFirstCalendarUnix - 1, false},
      {kAlarm, far_future, false},             {kAlarm, INT64_MIN, false},
      {kAlarm, kLastCalendarUnix, true},       {kAlarm, 253402214400 + 3600, true},  // 9999-12-31T01:00:00Z
  };
  auto plain = [](std::string uid) {
    return Event{.Summary = "plain", .Description = "", .UID = std::move(uid),
                 .Alarms = {{.TimeUnix = 1700000000 - 600, .Description = ""}},
                 .TimestampUnix = 1000000000, .StartUnix = 1700000000, .EndUnix = 1700003600};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "field " << c.field << " at " << c.time);
    // The middle event starts without a UID, so an empty one after rendering shows that it was
    // skipped before derivation. Its neighbours have fixed UIDs to search for.
    std::vector<Event> events{plain("before"), plain(""), plain("after")};
    Event& e = events[1];
    e.Summary = "probe";
    if (c.field == kStamp) e.TimestampUnix = c.time;
    if (c.field == kStart) e.StartUnix = c.time;
    if (c.field == kEnd) e.EndUnix = c.time;
    // Added beside the valid alarm, so these rows show that a single alarm out of range removes
    // the whole event, not just that alarm.
    if (c.field == kAlarm) e.Alarms.push_back({.TimeUnix = c.time, .Description = "late"});
    const std::string doc = ParseEvents({.Name = "n", .ProdID = "p"}, events);
    EXPECT_EQ(testing::IcalLineFault(doc), "") << doc;
    EXPECT_NE(doc.find("\r\nUID:before\r\n"), std::string::npos);
    EXPECT_NE(doc.find("\r\nUID:after\r\n"), std::string::npos);
    EXPECT_EQ(doc.find("\r\nSUMMARY:probe\r\n") != std::string::npos, c.kept) << doc;
    EXPECT_EQ(e.UID.empty(), !c.kept);
  }
}

// The minutes are cut towards zero, but the sign follows the order of the two times: 30 seconds
// early gives "-PT0M", while equal times give "PT0M". In the extreme rows the distance is 2^64 - 1
// seconds, which int64_t cannot hold, so a plain signed subtraction would overflow; divided by 60
// it gives 307445734561825860 whole minutes.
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
