// The calendar feed over HTTP against the built binary: the credentials it refuses, the date
// window, tasks of a list shared through a team, feeds read by an independent iCalendar parser,
// what a writer of a shared list cannot do to its readers' feeds, and dates up to the year 9999
// from creation to the feed.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "caldav/feed.h"
#include "models/tables/tables.h"
#include "support/accounts_fixture.h"
#include "support/bearer.h"
#include "support/ical_lines.h"
#include "support/legacy_tasks.h"
#include "support/mail_sink.h"
#include "support/server_process.h"

namespace tarvolo::testing {
namespace {

using nlohmann::json;

// Checks the calendar feed by storing rows directly in the database and reading them back through
// a running server. The fixture builds a new database, server process and set of accounts for each
// test, so no test sees another's tasks. Feed sends the request, ReadWithParser hands the answer
// to a Python script, and the tests compare the JSON it prints with values worked out from the
// stored rows. Only the far-dates test creates its tasks through the API, because there the routes
// and the column widths are what is tested.
constexpr int64_t kDay = 86400;

// Gives expected times in the same form the parser script prints, so they compare as plain
// strings: 2208988800 becomes "2040-01-01T00:00:00Z". That is 20 characters for a four-digit year,
// well within the buffer.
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
  // The server is up before the first row goes in, so the feed has to find everything in the
  // database at request time. The order of the inserts matters: each row takes the ID that the
  // previous Insert filled in. A failed ASSERT here makes gtest skip the test body.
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
    // The team gets a share of the list alone and not of the namespace. Bob's feed therefore
    // depends on the path from member to team to list.
    models::TeamList share;
    share.SubjectID = team.ID;
    share.ObjectID = l.ID;
    share.Right = models::RightRead;
    ASSERT_EQ(db().Insert(share), nullptr);
  }

  db::Engine& db() { return db_.engine(); }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // The confirmed flag changes only IsActive, so Carl differs from the others in nothing but that.
  models::User AddUser(const std::string& name, bool confirmed) {
    models::User u;
    u.Username = name;
    u.Password = FixtureHash();
    u.Email = name + "@example.com";
    u.IsActive = confirmed;
    EXPECT_EQ(db().Insert(u), nullptr);
    return u;
  }

  // Inserts through the engine and not through a route, so a test can store times and characters
  // without passing request validation. A due or start of 0 means the date is not set. The
  // returned copy carries the ID and Updated stamp from Insert, which the expected events are
  // built from.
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

  // An empty argument sends no Authorization header at all, which is a different case from a
  // header with a bad value.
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
    // With exceptions turned off, output that is not JSON comes back as a discarded value. Callers
    // test is_discarded() before they look inside.
    return json::parse(r.out, nullptr, false);
  }

  static std::vector<std::string> Summaries(const json& calendar) {
    std::vector<std::string> out;
    for (const json& e : calendar["events"]) out.push_back(e["summary"]);
    return out;
  }

  // Declared before server_ because members are destroyed in reverse order: the server process
  // goes first and the database it uses afterwards.
  DataTestDB db_;
  std::unique_ptr<ServerProcess> server_;
  models::User ann_, bob_;
  int64_t list_ = 0;
};

TEST_F(CaldavOverHTTP, EveryRefusalIsTheSameChallenge) {
  const std::string pw = kFixturePassword;
  // The cases cut up a valid header. Skipping the 6 characters of "Basic " and keeping 4 of base64
  // leaves exactly the three bytes "ann", so the value decodes but has no colon. The bearer case
  // keeps the valid credentials whole and changes only the scheme.
  struct Case {
    std::string label, authorization;
  } cases[] = {
      {"no header", ""},
      {"not base64", "Basic !!!"},
      {"no colon", "Basic " + BasicAuthorization("ann", pw).substr(6, 4)},
      {"bearer scheme", "Bearer " + BasicAuthorization("ann", pw).substr(6)},
      {"empty name", BasicAuthorization("", pw)},
      {"empty password", BasicAuthorization("ann", "")},
      {"wrong password", BasicAuthorization("ann", pw + "x")},
      {"unknown name", BasicAuthorization("nobody", pw)},
      {"unconfirmed account", BasicAuthorization("carl", pw)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpResponse r = Feed(c.authorization);
    EXPECT_EQ(r.status, 401) << r.error;
    EXPECT_EQ(r.Header("WWW-Authenticate"), caldav::kFeedChallenge);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=UTF-8");
    // An unknown name, a wrong password and an unconfirmed account must all get this one text, so
    // that the answer does not tell a caller which accounts exist.
    EXPECT_EQ(r.body, caldav::kFeedUnauthorizedText);
  }
}

TEST_F(CaldavOverHTTP, AnAccountWithoutDatedTasksGetsTheEmptyCalendar) {
  // The task goes into Ann's list, which Dora neither owns nor reaches through the team.
  AddTask("undated", 0);
  HttpResponse r = Feed(BasicAuthorization("dora", kFixturePassword));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_TRUE(r.Header("WWW-Authenticate").empty());
  // Compared byte for byte: the lines end in CRLF, the calendar name carries the username, and no
  // VEVENT appears.
  EXPECT_EQ(r.body,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\nX-PUBLISHED-TTL:PT4H\r\n"
            "X-WR-CALNAME:Tarvolo Calendar for dora\r\nPRODID:-//Tarvolo Todo App//EN\r\nEND:VCALENDAR\r\n");
}

// The window runs 356 days from now over due, start and end dates; only dated top-level tasks
// become events, each at its real due date. A team's read share brings them to its members.
TEST_F(CaldavOverHTTP, TheWindowAndTheSharedListAsAParserReadsThem) {
  // Read once, so that stored dates and expected dates are derived from the same second.
  const int64_t now = std::time(nullptr);
  // If the line breaks went out raw, this description would close its event and open a forged one.
  // The parser must hand it back as one description, line breaks included.
  const std::string hostile = "notes\nEND:VEVENT\nBEGIN:VEVENT\nUID:evil";
  const int64_t due = now + 300 * kDay;
  models::ListTask in = AddTask("due in 300 days", due, 0, 0, {due - 5400, due + 7200}, hostile);
  // Four days past the end of the window and without another date to bring it in.
  AddTask("due in 360 days", now + 360 * kDay);
  // Its start lies in the window, but without a due date there is no time to place an event at.
  AddTask("starts soon, no due date", 0, now + 10 * kDay);
  // The due date is outside the window and the start date brings the task in, yet the event stands
  // at day 400. The description holds a backslash, a semicolon and a comma, which iCalendar text
  // must escape.
  models::ListTask late = AddTask("due late, starts soon", now + 400 * kDay, now + 10 * kDay, 0, {},
                                  "C:\\Temp; a, b");
  // Its dates are inside the window, so only the parent ID keeps it out.
  AddTask("subtask due soon", now + 10 * kDay, now + 5 * kDay, in.ID, {now + 9 * kDay});
  AddTask("past", now - 2 * kDay);

  // An event lasts one hour from the due date, whatever start date the task has.
  auto event = [](const models::ListTask& t, json alarms) {
    return json{{"uid", "tarvolo-task-" + std::to_string(t.ID)},
                {"summary", t.Text},
                {"description", t.Description},
                {"dtstamp", UTC(t.Updated)},
                {"dtstart", UTC(t.DueDateUnix)},
                {"dtend", UTC(t.DueDateUnix + 3600)},
                {"alarms", std::move(alarms)}};
  };
  // Triggers count seconds from the due date, negative before it: due - 5400 gives -5400, an hour
  // and a half early, and due + 7200 gives 7200. The alarm's description is the task's text, not
  // its description.
  const json alarms = json::array({{{"trigger_seconds", -5400}, {"action", "DISPLAY"}, {"description", in.Text}},
                                   {{"trigger_seconds", 7200}, {"action", "DISPLAY"}, {"description", in.Text}}});
  const json want_events = json::array({event(in, alarms), event(late, json::array())});

  struct Case {
    std::string name;
  } readers[] = {{"ann"}, {"bob"}};
  for (const Case& c : readers) {
    SCOPED_TRACE(c.name);
    HttpResponse r = Feed(BasicAuthorization(c.name, kFixturePassword));
    ASSERT_EQ(r.status, 200) << r.body;
    json got = ReadWithParser(r.body);
    ASSERT_FALSE(got.is_discarded()) << r.body;
    EXPECT_EQ(got["components"], json({"VCALENDAR", "VEVENT", "VALARM", "VALARM", "VEVENT"})) << r.body;
    EXPECT_EQ(got["calname"], "Tarvolo Calendar for " + c.name);
    EXPECT_EQ(got["prodid"], "-//Tarvolo Todo App//EN");
    // The query gives no order; the events are compared as a set.
    json events = got["events"];
    // Swaps only when there are exactly two events; with another count the comparison below fails
    // by itself.
    if (events.size() == 2 && events[0]["uid"] != want_events[0]["uid"]) std::swap(events[0], events[1]);
    EXPECT_EQ(events, want_events) << r.body;
  }
}

// Control characters in a task, and reminders and a due date beyond the four-digit years, stored by
// the list's owner, leave Bob's feed valid: the texts are cleaned and only the tasks with absurd
// times are left out.
TEST_F(CaldavOverHTTP, AHostileWriterCannotBreakTheReadersFeed) {
  const int64_t now = std::time(nullptr);
  const int64_t due = now + 10 * kDay;
  // The bytes 07, 1b, 01 and 7f must vanish while the tab stays. "[0m" also stays, since without
  // its escape byte it is ordinary printable text.
  AddTask("Pay\x07 rent\x1b[0m", due, 0, 0, {due - 600}, "notes\x01\x7f\tend");
  // One reminder is usable and one is not; the whole task is dropped, not just the bad reminder.
  AddTask("reminder far ahead", now + 20 * kDay, 0, 0, {due, 3621405436800000});
  // A trigger is the reminder minus the due date, and for INT64_MIN that difference does not fit
  // in 64 bits.
  AddTask("reminder far back", now + 30 * kDay, 0, 0, {INT64_MIN});
  // The start date tomorrow puts this task in the window, so it is the due date itself that must
  // exclude it.
  AddTask("due far ahead", 3621405436800000, now + kDay, 0, {});
  HttpResponse r = Feed(BasicAuthorization("bob", kFixturePassword));
  ASSERT_EQ(r.status, 200) << r.body;
  // Checks the raw lines as well, since a parser may accept lines that are not well formed.
  EXPECT_EQ(IcalLineFault(r.body), "");
  json got = ReadWithParser(r.body);
  ASSERT_FALSE(got.is_discarded()) << r.body;
  EXPECT_EQ(Summaries(got), std::vector<std::string>{"Pay rent[0m"}) << r.body;
  ASSERT_EQ(got["events"].size(), 1u);
  EXPECT_EQ(got["events"][0]["description"], "notes\tend");
  EXPECT_EQ(got["events"][0]["dtstart"], UTC(due));
}

// Dates after 2038 up to the last day of 9999, through the routes: created, read back, found by a
// date window and shown in the feed; on the schema as created and on one whose task columns were
// 32-bit (older MySQL tables), which the start-up migration widens.
TEST_F(CaldavOverHTTP, FarDatesOnTheSchemaAsCreatedAndOnAnOlderOne) {
  constexpr int64_t k2040 = 2208988800, k9999 = 253402214400;  // 2040-01-01 and 9999-12-31, 00:00 UTC
  // Due dates in 2040 and 9999 lie far beyond the feed's window, so a start date tomorrow is what
  // gets those tasks into it.
  const int64_t soon = std::time(nullptr) + kDay;
  struct Made {
    std::string text;
    int64_t due, start, end;
  };
  const std::vector<Made> made = {{"due 2040", k2040, soon, k2040 + kDay},
                                  {"due 9999", k9999, soon, k9999 + 6 * 3600},
                                  {"starts 2040", 0, k2040, k9999 + 6 * 3600}};
  struct Window {
    int64_t from, to;
    std::set<std::string> found;
  };
  // A task is found when one of its dates falls in the window. The second window ends at the last
  // second of 9999 and finds "starts 2040" by its end date at 06:00. The third lies inside that
  // task's span but contains none of its dates, so it finds nothing.
  const std::vector<Window> windows = {{k2040 - kDay, k2040 + kDay, {"due 2040", "starts 2040"}},
                                       {k9999 - kDay, k9999 + kDay - 1, {"due 9999", "starts 2040"}},
                                       {k2040 + 2 * kDay, k9999 - kDay, {}}};
  auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
    const std::string sent = body.is_null() ? "" : body.dump();
    return server_->Request(method, "/api/v1" + path, sent, BearerHeaders(ann_, !body.is_null()));
  };
  const std::string in_list = "/lists/" + std::to_string(list_);
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older schema" : "schema as created");
    if (older) {
      // The rows of the first pass must go: 2208988800 is above 2147483647, the largest signed
      // 32-bit value, and the second pass creates the same texts again.
      ASSERT_TRUE(db().Exec("DELETE FROM `tasks`").ok());
      // The server is stopped before the columns are narrowed and a new one started afterwards,
      // because the widening happens at start-up.
      server_.reset();
      ASSERT_EQ(MakeTaskIntegersNarrow(db()), "");
      server_ = ServerOn(db_.ProgramEnv());
      ASSERT_TRUE(server_->Ready()) << server_->Stderr() << server_->Stdout();
    }
    std::map<std::string, int64_t> ids;
    // Keyed by text, so the order in which the list returns its tasks does not matter.
    json want = json::object();
    for (const Made& m : made) {
      HttpResponse r = call("PUT", in_list, {{"text", m.text}, {"dueDate", m.due}, {"startDate", m.start}, {"endDate", m.end}});
      ASSERT_EQ(r.status, 201) << m.text << ": " << r.body;
      ids[m.text] = r.Json()["id"];
      want[m.text] = {m.due, m.start, m.end};
    }
    HttpResponse list = call("GET", in_list);
    ASSERT_EQ(list.status, 200) << list.body;
    const json tasks = list.Json()["tasks"];
    json read = json::object();
    for (const json& t : tasks) read[t["text"].get<std::string>()] = {t["dueDate"], t["startDate"], t["endDate"]};
    EXPECT_EQ(read, want);

    for (const Window& w : windows) {
      HttpResponse r = call("GET", "/tasks/all?startdate=" + std::to_string(w.from) + "&enddate=" + std::to_string(w.to));
      ASSERT_EQ(r.status, 200) << r.body;
      const json answer = r.Json();
      std::set<std::string> found;
      // A null answer counts as no tasks.
      for (const json& t : answer.is_null() ? json::array() : answer) found.insert(t["text"].get<std::string>());
      EXPECT_EQ(found, w.found) << w.from << ".." << w.to;
    }

    HttpResponse feed = Feed(BasicAuthorization("ann", kFixturePassword));
    ASSERT_EQ(feed.status, 200) << feed.body;
    json got = ReadWithParser(feed.body);
    ASSERT_FALSE(got.is_discarded()) << feed.body;
    std::map<std::string, std::pair<std::string, std::string>> events;
    for (const json& e : got["events"]) events[e["uid"]] = {e["dtstart"], e["dtend"]};
    // Each event ends one hour after the due date and not at the stored end date. "starts 2040" is
    // absent because it has no due date.
    const std::map<std::string, std::pair<std::string, std::string>> want_events = {
        {"tarvolo-task-" + std::to_string(ids["due 2040"]), {"2040-01-01T00:00:00Z", "2040-01-01T01:00:00Z"}},
        {"tarvolo-task-" + std::to_string(ids["due 9999"]), {"9999-12-31T00:00:00Z", "9999-12-31T01:00:00Z"}}};
    EXPECT_EQ(events, want_events) << feed.body;
  }
}

}  // namespace
}  // namespace tarvolo::testing
