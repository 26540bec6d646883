// The calendar feed over HTTP against the built binary: the credentials it refuses, the date
// window, tasks of a list shared through a team, feeds read by an independent iCalendar parser,
// and what a writer of a shared list cannot do to its readers' feeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "caldav/feed.h"
#include "models/tables/tables.h"
#include "support/accounts_fixture.h"
#include "support/bearer.h"
#include "support/ical_lines.h"
#include "support/mail_sink.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

constexpr int64_t kDay = 86400;

std::string Basic(const std::string& name, const std::string& password) { return BasicAuthorization(name, password); }

std::string UTC(int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Ann owns a list with tasks dated around the window; Bob reads it through a team; Carl has not
// confirmed his address; Dora has nothing.
class CaldavOverHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    server_ = ServerOn(db_.ProgramEnv());
    ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    ann_ = AddUser("ann", true);
    bob_ = AddUser("bob", true);
    AddUser("carl", false);
    AddUser("dora", true);
    models::Namespace ns;
    ns.Name = "anns-space";
    ns.OwnerID = ann_.ID;
    ASSERT_EQ(db().Insert(ns), nullptr);
    models::List l;
    l.Title = "anns-list";
    l.OwnerID = ann_.ID;
    l.NamespaceID = ns.ID;
    ASSERT_EQ(db().Insert(l), nullptr);
    list_ = l.ID;
    models::Team team;
    team.Name = "readers";
    team.CreatedByID = ann_.ID;
    ASSERT_EQ(db().Insert(team), nullptr);
    models::TeamMember m;
    m.TeamID = team.ID;
    m.UserID = bob_.ID;
    ASSERT_EQ(db().Insert(m), nullptr);
    models::TeamList share;
    share.SubjectID = team.ID;
    share.ObjectID = l.ID;
    share.Right = models::RightRead;
    ASSERT_EQ(db().Insert(share), nullptr);
  }

  db::Engine& db() { return db_.engine(); }

  models::User AddUser(const std::string& name, bool confirmed) {
    models::User u;
    u.Username = name;
    u.Password = FixtureHash();
    u.Email = name + "@example.com";
    u.IsActive = confirmed;
    EXPECT_EQ(db().Insert(u), nullptr);
    return u;
  }

  models::ListTask AddTask(const std::string& text, int64_t due, int64_t start = 0, int64_t parent = 0,
                           std::vector<int64_t> reminders = {}, const std::string& description = "") {
    models::ListTask t;
    t.Text = text;
    t.Description = description;
    t.ListID = list_;
    t.CreatedByID = ann_.ID;
    t.DueDateUnix = due;
    t.StartDateUnix = start;
    t.ParentTaskID = parent;
    if (!reminders.empty()) t.RemindersUnix = reminders;
    EXPECT_EQ(db().Insert(t), nullptr);
    return t;
  }

  HttpResponse Feed(const std::string& authorization) {
    HttpHeaders h;
    if (!authorization.empty()) h.emplace_back("Authorization", authorization);
    return server_->Request("GET", "/api/v1/tasks/caldav", "", h);
  }

  // What an independent iCalendar parser makes of a feed.
  static json ReadWithParser(const std::string& document) {
    TempDir dir;
    auto file = dir.Write("feed.ics", document);
    std::string script = (SourceDir() / "tests/caldav/read_calendar.py").string();
    auto r = RunProgram({"/usr/bin/python3", script, file.string()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }

  static std::vector<std::string> Summaries(const json& calendar) {
    std::vector<std::string> out;
    for (const json& e : calendar["events"]) out.push_back(e["summary"]);
    return out;
  }

  DataTestDB db_;
  std::unique_ptr<ServerProcess> server_;
  models::User ann_, bob_;
  int64_t list_ = 0;
};

TEST_F(CaldavOverHTTP, EveryRefusalIsTheSameChallenge) {
  const std::string pw = kFixturePassword;
  struct Case {
    std::string label, authorization;
  } cases[] = {
      {"no header", ""},
      {"not base64", "Basic !!!"},
      {"no colon", "Basic " + Basic("ann", pw).substr(6, 4)},
      {"bearer scheme", "Bearer " + Basic("ann", pw).substr(6)},
      {"empty name", Basic("", pw)},
      {"empty password", Basic("ann", "")},
      {"wrong password", Basic("ann", pw + "x")},
      {"unknown name", Basic("nobody", pw)},
      {"unconfirmed account", Basic("carl", pw)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpResponse r = Feed(c.authorization);
    EXPECT_EQ(r.status, 401) << r.error;
    EXPECT_EQ(r.Header("WWW-Authenticate"), caldav::kFeedChallenge);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(r.body, caldav::kFeedUnauthorizedText);
  }
}

TEST_F(CaldavOverHTTP, AnAccountWithoutDatedTasksGetsTheEmptyCalendar) {
  AddTask("undated", 0);
  HttpResponse r = Feed(Basic("dora", kFixturePassword));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_TRUE(r.Header("WWW-Authenticate").empty());
  EXPECT_EQ(r.body,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\nX-PUBLISHED-TTL:PT4H\r\n"
            "X-WR-CALNAME:Tarvolo Calendar for dora\r\nPRODID:-//Tarvolo Todo App//EN\r\nEND:VCALENDAR\r\n");
}

// The window runs 356 days from now over due, start and end dates; only dated top-level tasks
// become events, each at its real due date. A team's read share brings them to its members.
TEST_F(CaldavOverHTTP, TheWindowAndTheSharedListAsAParserReadsThem) {
  const int64_t now = std::time(nullptr);
  const std::string hostile = "notes\nEND:VEVENT\nBEGIN:VEVENT\nUID:evil";
  const int64_t due = now + 300 * kDay;
  models::ListTask in = AddTask("due in 300 days", due, 0, 0, {due - 5400, due + 7200}, hostile);
  AddTask("due in 360 days", now + 360 * kDay);
  AddTask("starts soon, no due date", 0, now + 10 * kDay);
  models::ListTask late = AddTask("due late, starts soon", now + 400 * kDay, now + 10 * kDay, 0, {},
                                  "C:\\Temp; a, b");
  AddTask("subtask due soon", now + 10 * kDay, now + 5 * kDay, in.ID, {now + 9 * kDay});
  AddTask("past", now - 2 * kDay);

  auto event = [](const models::ListTask& t, json alarms) {
    return json{{"uid", "tarvolo-task-" + std::to_string(t.ID)},
                {"summary", t.Text},
                {"description", t.Description},
                {"dtstamp", UTC(t.Updated)},
                {"dtstart", UTC(t.DueDateUnix)},
                {"dtend", UTC(t.DueDateUnix + 3600)},
                {"alarms", std::move(alarms)}};
  };
  const json alarms = json::array({{{"trigger_seconds", -5400}, {"action", "DISPLAY"}, {"description", in.Text}},
                                   {{"trigger_seconds", 7200}, {"action", "DISPLAY"}, {"description", in.Text}}});
  const json want_events = json::array({event(in, alarms), event(late, json::array())});

  struct Case {
    std::string name;
  } readers[] = {{"ann"}, {"bob"}};
  for (const Case& c : readers) {
    SCOPED_TRACE(c.name);
    HttpResponse r = Feed(Basic(c.name, kFixturePassword));
    ASSERT_EQ(r.status, 200) << r.body;
    json got = ReadWithParser(r.body);
    ASSERT_FALSE(got.is_discarded()) << r.body;
    EXPECT_EQ(got["components"], json({"VCALENDAR", "VEVENT", "VALARM", "VALARM", "VEVENT"})) << r.body;
    EXPECT_EQ(got["calname"], "Tarvolo Calendar for " + c.name);
    EXPECT_EQ(got["prodid"], "-//Tarvolo Todo App//EN");
    // The query gives no order; the events are compared as a set.
    json events = got["events"];
    if (events.size() == 2 && events[0]["uid"] != want_events[0]["uid"]) std::swap(events[0], events[1]);
    EXPECT_EQ(events, want_events) << r.body;
  }
}

// Control characters in a task and reminders beyond the four-digit years, stored by the list's
// owner, leave Bob's feed valid: the texts are cleaned and only the task with the absurd reminder is
// left out.
TEST_F(CaldavOverHTTP, AHostileWriterCannotBreakTheReadersFeed) {
  const int64_t now = std::time(nullptr);
  const int64_t due = now + 10 * kDay;
  AddTask("Pay\x07 rent\x1b[0m", due, 0, 0, {due - 600}, "notes\x01\x7f\tend");
  AddTask("reminder far ahead", now + 20 * kDay, 0, 0, {due, 3621405436800000});
  AddTask("reminder far back", now + 30 * kDay, 0, 0, {INT64_MIN});
  HttpResponse r = Feed(Basic("bob", kFixturePassword));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(IcalLineFault(r.body), "");
  json got = ReadWithParser(r.body);
  ASSERT_FALSE(got.is_discarded()) << r.body;
  EXPECT_EQ(Summaries(got), std::vector<std::string>{"Pay rent[0m"}) << r.body;
  ASSERT_EQ(got["events"].size(), 1u);
  EXPECT_EQ(got["events"][0]["description"], "notes\tend");
  EXPECT_EQ(got["events"][0]["dtstart"], UTC(due));
}

}  // namespace
}  // namespace tarvolo::testing
