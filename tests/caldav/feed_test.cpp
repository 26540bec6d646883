/*
 * Follows stored tasks through to what a calendar reader gets: tasks become events, an account
 * name becomes the calendar's settings, and both are rendered to text. The first two tests look at
 * the structs directly. The others write the rendered text to a temporary file, run a Python
 * script over it and compare the JSON it prints, so escaping and folding are judged by a parser
 * other than the program's own code. Expected values there are decoded ones, with times in ISO
 * form and triggers in seconds.
 */
#include "caldav/feed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/ical_lines.h"
#include "support/mail_sink.h"

namespace tarvolo::caldav {
namespace {

using nlohmann::json;

// Events keep the order of the input, not of the due dates: 2000 comes before 1000. A due date of
// 0 means undated, and such a task gives no event even when it has a reminder, so four tasks leave
// three events.
TEST(EventsFromTasks, DatedTasksInOrderWithTheirReminders) {
  std::vector<FeedTask> tasks{
      {.ID = 3, .Text = "later", .Description = "d", .DueDateUnix = 2000, .RemindersUnix = {1900, 2100}, .Updated = 10},
      {.ID = 4, .Text = "undated", .Description = "", .DueDateUnix = 0, .RemindersUnix = {500}, .Updated = 11},
      {.ID = 1, .Text = "earlier", .Description = "", .DueDateUnix = 1000, .RemindersUnix = {}, .Updated = 12},
      {.ID = 9, .Text = "edge", .Description = "", .DueDateUnix = INT64_MAX, .RemindersUnix = {}, .Updated = 13},
  };
  auto events = EventsFromTasks(tasks);
  ASSERT_EQ(events.size(), 3u);
  const Event& e = events[0];
  EXPECT_EQ(e.Summary, "later");
  EXPECT_EQ(e.Description, "d");
  EXPECT_EQ(e.UID, "tarvolo-task-3");
  EXPECT_EQ(e.TimestampUnix, 10);
  EXPECT_EQ(e.StartUnix, 2000);
  // A task has a due date but no length, so its event lasts one hour: 2000 ends at 5600.
  EXPECT_EQ(e.EndUnix, 2000 + 3600);
  ASSERT_EQ(e.Alarms.size(), 2u);
  EXPECT_EQ(e.Alarms[0].TimeUnix, 1900);
  EXPECT_EQ(e.Alarms[1].TimeUnix, 2100);
  // The description stays empty at this stage; the renderer fills in the event's summary, as the
  // parser test below sees.
  EXPECT_TRUE(e.Alarms[0].Description.empty());
  EXPECT_EQ(events[1].UID, "tarvolo-task-1");
  EXPECT_EQ(events[1].EndUnix, 1000 + 3600);
  EXPECT_TRUE(events[1].Alarms.empty());
  // INT64_MAX + 3600 would overflow a signed integer, so the end stays at the largest value. The
  // event still exists here; it is ParseEvents that drops it for lying outside the calendar's
  // years.
  EXPECT_EQ(events[2].EndUnix, INT64_MAX);
}

TEST(FeedConfig, NamesTheAccount) {
  Config c = FeedConfig("Ann");
  EXPECT_EQ(c.Name, "Tarvolo Calendar for Ann");
  EXPECT_EQ(c.ProdID, "Tarvolo Todo App");
}

// What an independent iCalendar parser makes of a rendered document.
json ReadWithParser(const std::string& document) {
  testing::TempDir dir;
  auto file = dir.Write("feed.ics", document);
  std::string script = (testing::SourceDir() / "tests/caldav/read_calendar.py").string();
  auto r = testing::RunProgram({"/usr/bin/python3", script, file.string()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // With exceptions turned off, output that is not JSON gives a discarded value instead of a
  // throw, which a caller can detect with is_discarded().
  return json::parse(r.out, nullptr, false);
}

TEST(Feed, ParserSeesExactlyTheTasksAndAlarms) {
  const int64_t due = 1700000000;
  // Written with raw line breaks, this text would close its event early and open a second one with
  // the UID "evil". Escaped, it comes back whole as one description.
  const std::string hostile = "notes\nEND:VEVENT\nBEGIN:VEVENT\nUID:evil\nSUMMARY:injected";
  const std::string path = "C:\\Program Files\\Tarvolo\\data; backup, old";
  std::vector<FeedTask> tasks{
      {.ID = 1, .Text = "Same text", .Description = hostile, .DueDateUnix = due, .RemindersUnix = {due - 5400, due + 7200},
       .Updated = 1000000000},
      {.ID = 2, .Text = "Same text", .Description = path, .DueDateUnix = due + 86400, .RemindersUnix = {},
       .Updated = 1000000000},
      {.ID = 3, .Text = "no date", .Description = "", .DueDateUnix = 0, .RemindersUnix = {due}, .Updated = 5},
      {.ID = 4, .Text = "BEGIN:VALARM\r\nTRIGGER:PT0M, a; b", .Description = "Ünïcødé " + std::string(200, 'x') + " ✓",
       .DueDateUnix = due - 30, .RemindersUnix = {due - 30}, .Updated = 1},
  };
  auto events = EventsFromTasks(tasks);
  json got = ReadWithParser(ParseEvents(FeedConfig("ann, the; \"tester\""), events));
  ASSERT_FALSE(got.is_discarded());

  // Components are listed in document order, so an injected VEVENT or VALARM would show up as an
  // extra entry. Task 3 is absent because it has no date, and the \r\n stored in task 4 reads back
  // as \n. An empty alarm list has to be json::array(), since {} would make a null.
  json want = {
      {"components", {"VCALENDAR", "VEVENT", "VALARM", "VALARM", "VEVENT", "VEVENT", "VALARM"}},
      {"calname", "Tarvolo Calendar for ann, the; \"tester\""},
      {"prodid", "-//Tarvolo Todo App//EN"},
      {"events",
       {{{"uid", "tarvolo-task-1"},
         {"summary", "Same text"},
         {"description", hostile},
         {"dtstamp", "2001-09-09T01:46:40Z"},
         {"dtstart", "2023-11-14T22:13:20Z"},
         {"dtend", "2023-11-14T23:13:20Z"},
         {"alarms",
          {{{"trigger_seconds", -5400}, {"action", "DISPLAY"}, {"description", "Same text"}},
           {{"trigger_seconds", 7200}, {"action", "DISPLAY"}, {"description", "Same text"}}}}},
        {{"uid", "tarvolo-task-2"},
         {"summary", "Same text"},
         {"description", path},
         {"dtstamp", "2001-09-09T01:46:40Z"},
         {"dtstart", "2023-11-15T22:13:20Z"},
         {"dtend", "2023-11-15T23:13:20Z"},
         {"alarms", json::array()}},
        {{"uid", "tarvolo-task-4"},
         {"summary", "BEGIN:VALARM\nTRIGGER:PT0M, a; b"},
         {"description", "Ünïcødé " + std::string(200, 'x') + " ✓"},
         {"dtstamp", "1970-01-01T00:00:01Z"},
         {"dtstart", "2023-11-14T22:12:50Z"},
         {"dtend", "2023-11-14T23:12:50Z"},
         {"alarms",
          {{{"trigger_seconds", 0}, {"action", "DISPLAY"}, {"description", "BEGIN:VALARM\nTRIGGER:PT0M, a; b"}}}}}}},
  };
  EXPECT_EQ(got, want) << got.dump(1);
}

// What a writer of a shared list can store, through to what a reader's calendar program decodes:
// texts lose their control characters, tasks with a time outside the years 0000-9999 drop out and
// the others stay, each with DTSTART and DTEND decoded (year 0000 is left to the byte-exact tests:
// this parser cannot hold it).
TEST(Feed, ParserDecodesEveryEventThatHostileTasksLeave) {
  using namespace std::string_literals;
  const int64_t due = 1700000000;
  const int64_t year_9999 = 253402214400;  // 9999-12-31T00:00:00Z
  const int64_t year_1 = -62135596800;     // 0001-01-01T00:00:00Z
  const int64_t year_114760815 = 3621405436800000;
  auto task = [](int64_t id, std::string text, int64_t due_date, std::vector<int64_t> reminders = {}) {
    return FeedTask{.ID = id, .Text = std::move(text), .Description = "", .DueDateUnix = due_date,
                    .RemindersUnix = std::move(reminders), .Updated = 1000000000};
  };
  // Tasks 3 and 4 sit on either side of the upper limit: due 3600 seconds before the last second,
  // the one-hour event ends exactly on it and stays; due 3599 before, it ends one second past and
  // drops out. Task 9 has one good reminder, yet the far one removes the whole event.
  std::vector<FeedTask> tasks{
      task(1, "Rent\x07 due\x1b[0m", due, {due - 600}),
      task(2, "last day", year_9999),
      task(3, "last hour", kLastCalendarUnix - 3600),
      task(4, "ends after the last second", kLastCalendarUnix - 3599),
      task(5, "end overflows", INT64_MAX),
      task(6, "first year", year_1),
      task(7, "before year 0", kFirstCalendarUnix - 1),
      task(8, "far due", year_114760815),
      task(9, "far reminder", due, {due - 600, year_114760815}),
      task(10, "reminder before year 0", due, {INT64_MIN}),
  };
  // The s suffix keeps the full length; a plain literal would end at the NUL and leave the later
  // bytes untested. Only the tab survives among the control characters, giving "ab\tc".
  tasks[0].Description = "a\0b\tc\x7f\x01\x1f"s;
  auto events = EventsFromTasks(tasks);
  const std::string doc = ParseEvents(FeedConfig("ann\x08"), events);
  EXPECT_EQ(testing::IcalLineFault(doc), "");
  json got = ReadWithParser(doc);
  ASSERT_FALSE(got.is_discarded()) << doc;
  EXPECT_EQ(got["calname"], "Tarvolo Calendar for ann");
  json seen = json::array();
  for (const json& e : got["events"]) {
    seen.push_back({e["uid"], e["summary"], e["description"], e["dtstart"], e["dtend"], e["alarms"].size()});
  }
  // Only the escape byte itself goes, so the printable "[0m" after it remains in the first
  // summary.
  EXPECT_EQ(seen, json::parse(R"([
    ["tarvolo-task-1", "Rent due[0m", "ab\tc", "2023-11-14T22:13:20Z", "2023-11-14T23:13:20Z", 1],
    ["tarvolo-task-2", "last day", "", "9999-12-31T00:00:00Z", "9999-12-31T01:00:00Z", 0],
    ["tarvolo-task-3", "last hour", "", "9999-12-31T22:59:59Z", "9999-12-31T23:59:59Z", 0],
    ["tarvolo-task-6", "first year", "", "0001-01-01T00:00:00Z", "0001-01-01T01:00:00Z", 0]
  ])")) << doc;
}

TEST(Feed, ParserReadsTheEmptyCalendar) {
  json got = ReadWithParser(ParseEvents(FeedConfig("ann"), {}));
  EXPECT_EQ(got["components"], json({"VCALENDAR"}));
  EXPECT_EQ(got["calname"], "Tarvolo Calendar for ann");
  EXPECT_EQ(got["events"], json::array());
}

}  // namespace
}  // namespace tarvolo::caldav
