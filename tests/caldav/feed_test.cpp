/*
 * Checks how dated tasks turn into calendar events and how those events read back once written as
 * an iCalendar document. The first test looks at the records straight from EventsFromTasks. The
 * feed tests go the whole way: FeedConfig and ParseEvents produce the text, ReadWithParser passes
 * it to a Python script, and the script's JSON is compared with the values that went in.
 */
#include "caldav/feed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/mail_sink.h"

namespace tarvolo::caldav {
namespace {

using nlohmann::json;

// Events keep the order of the tasks, not of their due dates, so 2000 comes before 1000 in the
// result. A due date of 0 means undated: task 4 gives no event although it has a reminder, and
// four tasks leave three events.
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
  EXPECT_EQ(e.EndUnix, 2000 + 3600);
  ASSERT_EQ(e.Alarms.size(), 2u);
  EXPECT_EQ(e.Alarms[0].TimeUnix, 1900);
  EXPECT_EQ(e.Alarms[1].TimeUnix, 2100);
  // The alarm text is still empty here. ParseEvents puts the event's summary in its place when it
  // writes the alarm.
  EXPECT_TRUE(e.Alarms[0].Description.empty());
  EXPECT_EQ(events[1].UID, "tarvolo-task-1");
  EXPECT_EQ(events[1].EndUnix, 1000 + 3600);
  EXPECT_TRUE(events[1].Alarms.empty());
  // Adding the usual 3600 seconds to INT64_MAX would overflow, so the end stays at the largest
  // value.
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
  // Without exceptions, unreadable output comes back as a discarded value, which the caller has to
  // test for before using the result.
  return json::parse(r.out, nullptr, false);
}

TEST(Feed, ParserSeesExactlyTheTasksAndAlarms) {
  const int64_t due = 1700000000;
  // Written raw, these line breaks would close the event and open a second one. Getting the whole
  // text back as one description shows that they were escaped.
  const std::string hostile = "notes\nEND:VEVENT\nBEGIN:VEVENT\nUID:evil\nSUMMARY:injected";
  // Backslash, semicolon and comma each need an escape in iCalendar text.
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

  // Task 3 has no date and is missing from both lists. Triggers are seconds relative to the start,
  // so a reminder at due - 5400 reads as -5400, and task 4's reminder at its own due time reads as
  // 0. The CRLF in task 4's text comes back as a single line feed.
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

TEST(Feed, ParserReadsTheEmptyCalendar) {
  json got = ReadWithParser(ParseEvents(FeedConfig("ann"), {}));
  EXPECT_EQ(got["components"], json({"VCALENDAR"}));
  EXPECT_EQ(got["calname"], "Tarvolo Calendar for ann");
  EXPECT_EQ(got["events"], json::array());
}

}  // namespace
}  // namespace tarvolo::caldav
