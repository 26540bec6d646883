/*
 * Checks where log lines go and how they look by running the logger in child processes and
 * comparing each child's standard output, standard error, exit status and log files with expected
 * text or patterns. LogInChild fixes the order the logger needs: settings into the environment,
 * configuration loaded, logger reset, InitLogger, then the test's own calls. MainLine builds the
 * pattern of one formatted line, so the expectations hold at whatever time the tests run. The
 * naming, time and quoting helpers are tested as plain functions, with a child process only where
 * the time zone has to change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "config/config_internal.h"
#include "log/log.h"
#include "log/log_internal.h"
#include "support/child_process.h"

namespace tarvolo::log {
namespace {

using testing::ChildResult;
using testing::TempDir;
namespace fs = std::filesystem;

// In a child: a store with the given TARVOLO_* settings and no file, InitLogger, then `body`.
ChildResult LogInChild(const TempDir& dir, const std::map<std::string, std::string>& env,
                       const std::function<void()>& body) {
  return testing::RunInChild([&] {
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      if (v.starts_with("TARVOLO_")) unsetenv(v.substr(0, v.find('=')).c_str());
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    config::internal::Load({.executable_dir = dir.path().string(),
                            .system_dir = (dir.path() / "etc").string(),
                            .home = "",
                            .working_dir = dir.path().string()});
    // The configuration must be loaded first because InitLogger takes the channel settings from
    // it. The reset gives each child a count that starts at 001, which the expected lines rely on.
    internal::ResetLogger();
    InitLogger();
    body();
    // Reached only when the body returns. A body or an InitLogger that ends the process gives
    // status 1 instead, and the tests tell the two apart by that.
    return 0;
  });
}

// The fraction is optional and must end in a non-zero digit after at most eight others: .5 and
// .000000001 match, .50 does not. The zone is Z or a signed offset.
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))";

// The arguments go into the pattern unescaped, so a colour is passed as regex text and a message
// must hold no special characters. The name log/TestBody is this file's folder plus the method
// that gtest generates for a test. The reset code is expected even when the colour is empty, as
// for INFO.
std::string MainLine(const std::string& colour, const std::string& level, const std::string& seq,
                     const std::string& msg) {
  return colour + kTime + ": " + level + "\t\u25b6 log/TestBody " + seq + R"(\x1b\[0m )" + msg + "\n";
}

TEST(LogChannels, DefaultsWriteEveryLevelFormattedAndWarningsAgainBare) {
  TempDir dir;
  auto r = LogInChild(dir, {}, [] {
    Critical("c {}", 1);
    Error("e");
    Warning("w {}", "x");
    Notice("n");
    // Width 3 pads the 7 to two blanks and a digit, hence the three blanks in the expected "i
    // 7".
    Info("i {:>3}", 7);
    Debug("d");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Both channels write to standard output here. The bare copy follows its formatted line directly
  // and takes no number of its own: WARNING is 003 and NOTICE is 004, with "w x" in between.
  std::string want = MainLine(R"(\x1b\[35m)", "CRITICAL", "001", "c 1") + "c 1\n" +
                     MainLine(R"(\x1b\[31m)", "ERROR", "002", "e") + "e\n" +
                     MainLine(R"(\x1b\[33m)", "WARNING", "003", "w x") + "w x\n" +
                     MainLine(R"(\x1b\[32m)", "NOTICE", "004", "n") + MainLine("", "INFO", "005", "i   7") +
                     MainLine(R"(\x1b\[36m)", "DEBUG", "006", "d");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(want))) << r.out;
}

// The misspelt "stdot" must behave like standard output, and in the last row the general switch
// must win over a channel that is set explicitly.
TEST(LogChannels, DestinationsPerSetting) {
  struct Case {
    std::map<std::string, std::string> env;
    bool formatted_on_out, formatted_on_err, bare_on_out, bare_on_err;
  } cases[] = {
      {{{"TARVOLO_LOG_STANDARD", "off"}, {"TARVOLO_LOG_ERRORS", "stderr"}}, false, false, false, true},
      {{{"TARVOLO_LOG_STANDARD", "stderr"}, {"TARVOLO_LOG_ERRORS", "off"}}, false, true, false, false},
      {{{"TARVOLO_LOG_STANDARD", "stdot"}, {"TARVOLO_LOG_ERRORS", "off"}}, true, false, false, false},
      {{{"TARVOLO_LOG_STANDARD", "off"}, {"TARVOLO_LOG_ERRORS", "off"}}, false, false, false, false},
      {{{"TARVOLO_LOG_ENABLED", "false"}, {"TARVOLO_LOG_STANDARD", "stderr"}}, false, false, false, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = LogInChild(dir, c.env, [] {
      Info("quiet");
      Error("loud");
    });
    // The map is sorted by key, so the label shows the ERRORS setting for the first four cases and
    // ENABLED for the last.
    std::string label = c.env.begin()->first + "=" + c.env.begin()->second;
    // The level name appears only in formatted lines, so INFO reveals the standard channel
    // wherever it is written.
    EXPECT_EQ(r.out.find("INFO") != std::string::npos, c.formatted_on_out) << label << "\n" << r.out;
    EXPECT_EQ(r.err.find("INFO") != std::string::npos, c.formatted_on_err) << label << "\n" << r.err;
    // A bare message fills a whole line. In a formatted line "loud" follows a blank, so neither
    // test mistakes it for the bare one.
    EXPECT_EQ(r.out.find("\nloud\n") != std::string::npos || r.out.starts_with("loud\n"), c.bare_on_out) << label;
    EXPECT_EQ(r.err == "loud\n", c.bare_on_err) << label << "\n" << r.err;
  }
}

TEST(LogChannels, DisabledLoggingSwitchesEveryChannelOffAndFatalStillExits) {
  TempDir dir;
  auto r = LogInChild(dir, {{"TARVOLO_LOG_ENABLED", "0"}, {"TARVOLO_LOG_DATABASE", "file"}}, [] {
    // A channel that is still on prints its key and so breaks the check for empty output below.
    // The database channel is the telling one, as the environment asks for a file.
    for (auto key : {"log.errors", "log.standard", "log.database", "log.http", "log.framework"}) {
      if (config::GetString(key) != "off") std::printf("%s not off\n", key);
    }
    Fatal("the end");
  });
  // The body would return 0, so status 1 can only come from Fatal, which has to exit even though
  // its message goes nowhere.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(LogChannels, FilesAreCreatedInTheNewFolderAndAppendedAcrossStarts) {
  ::umask(022);
  TempDir dir;
  std::map<std::string, std::string> env = {{"TARVOLO_LOG_STANDARD", "file"},
                                            {"TARVOLO_LOG_ERRORS", "file"},
                                            {"TARVOLO_LOG_PATH", (dir.path() / "logs").string()}};
  // The second child stands for a restart: it finds the folder and both files already there and
  // must add to them.
  for (int run = 0; run < 2; ++run) {
    auto r = LogInChild(dir, env, [] { Warning("w"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "logs").c_str(), &st), 0);
  // The umask takes nothing away here: 022 clears write permission for group and others, which
  // 0744 does not grant, so 0744 remains.
  EXPECT_EQ(st.st_mode & 0777, 0744 & ~0022u);  // umask 022 of the test run
  EXPECT_EQ(testing::ReadFile(dir.path() / "logs/errors.log"), "w\nw\n");
  std::string main = testing::ReadFile(dir.path() / "logs/standard.log");
  // Both lines carry 001 because the count belongs to the process and starts again with the second
  // child.
  EXPECT_TRUE(std::regex_match(main, std::regex(MainLine(R"(\x1b\[33m)", "WARNING", "001", "w") +
                                                MainLine(R"(\x1b\[33m)", "WARNING", "001", "w"))))
      << main;
}

TEST(LogChannels, OtherChannelWritersAndTheirFailures) {
  TempDir dir;
  std::string logs = (dir.path() / "logs").string();
  // The unknown value "offf" does not switch the channel off; its writer goes to standard output.
  auto r = LogInChild(dir, {{"TARVOLO_LOG_HTTP", "stderr"}, {"TARVOLO_LOG_DATABASE", "offf"}}, [] {
    GetLogWriter("http")->Write("to err\n");
    GetLogWriter("database")->Write("to out\n");
  });
  EXPECT_EQ(r.err, "to err\n");
  EXPECT_EQ(r.out, "to out\n");

  // the folder is made only for the main and error channels
  r = LogInChild(dir, {{"TARVOLO_LOG_HTTP", "file"}, {"TARVOLO_LOG_PATH", logs}}, [] { GetLogWriter("http"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(logs + "/http.log"), std::string::npos) << r.err;

  // A regular file in the middle of the path makes creating the folder fail for every user, root
  // included. The error comes out in the dated form used before the logger is set up.
  dir.Write("blocker", "a file where the folder should be");
  r = LogInChild(dir, {{"TARVOLO_LOG_STANDARD", "file"}, {"TARVOLO_LOG_PATH", (dir.path() / "blocker/x").string()}},
                 [] {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Could not create log folder: )")))
      << r.err;
}

TEST(LogChannels, InitialFormOnStandardErrorCountsTowardsTheSequence) {
  // LogInChild would set the logger up too early for this test, which has to log first and load
  // the configuration afterwards.
  auto r = testing::RunInChild([] {
    internal::ResetLogger();
    Info("before {}", 1);
    Warning("also before");
    TempDir dir;
    setenv("TARVOLO_LOG_ERRORS", "off", 1);
    config::internal::Load({.executable_dir = dir.path().string(), .home = "", .working_dir = dir.path().string()});
    InitLogger();
    Info("after");
    return 0;
  });
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d before 1\n)"
                                                 R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d also before\n)")))
      << r.err;
  // The two early messages show no number but use up 001 and 002, so the first formatted line is
  // 003.
  EXPECT_TRUE(std::regex_match(r.out, std::regex(MainLine("", "INFO", "003", "after")))) << r.out;
}

TEST(LogChannels, ControlCharactersInMessagesAreEscaped) {
  TempDir dir;
  std::string hostile = "user\n2024-01-01T00:00:00Z: CRITICAL forged\r\x1b[31mred\x7f\xc2\x9b\t";
  auto r = LogInChild(dir, {}, [&] { Warning("login {}", hostile); });
  std::string escaped = R"(user\n2024-01-01T00:00:00Z: CRITICAL forged\r\x1b[31mred\x7f\u009b\t)";
  EXPECT_EQ(EscapeControl(hostile), escaped);
  EXPECT_NE(r.out.find(" login " + escaped + "\nlogin " + escaped + "\n"), std::string::npos) << r.out;
  // One newline ends the formatted line and one the bare copy; a third would have come from the
  // message.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);

  auto initial = testing::RunInChild([&] {
    internal::ResetLogger();
    Info("{}", hostile);
    return 0;
  });
  EXPECT_NE(initial.err.find(" " + escaped + "\n"), std::string::npos) << initial.err;
}

TEST(LogChannels, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  auto r = LogInChild(dir, {{"TARVOLO_LOG_ERRORS", "off"}}, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) Info("{}", std::string(8000, static_cast<char>('a' + t)));
      });
    }
    for (auto& th : threads) th.join();
  });
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    // The calls sit in lambdas inside the test, yet the name logged is that of the enclosing
    // function.
    auto head = line.find("INFO\t\u25b6 log/TestBody ");
    auto body = line.find("\x1b[0m ");
    ASSERT_TRUE(head != std::string::npos && body != std::string::npos) << line.substr(0, 120);
    // The reset code and its blank are five bytes, so the message starts right after them.
    std::string msg = line.substr(body + 5);
    // Each thread repeats one letter, so a single foreign character shows that two writes were
    // mixed.
    ASSERT_EQ(msg, std::string(8000, msg[0])) << line.substr(0, 120);
  }
  EXPECT_EQ(n, 800);
}

TEST(LogNames, ModuleAndFunctionFromTheSourceLocation) {
  EXPECT_EQ(internal::ShortModuleName("/work/main/src/models/user.cpp"), "models");
  EXPECT_EQ(internal::ShortModuleName("user.cpp"), "");
  // The scopes, brackets and blanks in return types, parameters, template arguments and the
  // trailing "with" part must not be taken for the name. A lambda is reported under the function
  // that holds it, however deeply nested.
  struct Case {
    const char* pretty;
    const char* want;
  } cases[] = {
      {"void tarvolo::models::CreateUser(const tarvolo::models::User&)", "CreateUser"},
      {"int main(int, char**)", "main"},
      {"tarvolo::a::X::X()", "X"},
      {"tarvolo::a::X::~X()", "~X"},
      {"void tarvolo::a::X::m() const", "m"},
      {"bool a::b::X::operator<(const a::b::X&) const", "operator<"},
      {"a::b::X::operator bool() const", "operator bool"},
      {"auto a::b::F::operator()(int) const", "operator()"},
      {"std::vector<T> a::b::X::tm(T) [with T = int]", "tm"},
      {"static void a::b::Y<T>::s() [with T = std::__cxx11::basic_string<char>]", "s"},
      {"std::vector<std::pair<int, int> > a::b::f(T, int (*)(int)) [with T = int]", "f"},
      {"a::b::g()::<lambda(int)>", "g"},
      {"a::b::g()::<lambda()>::<lambda()>", "g"},
      {"tarvolo::web::ErrorPtr tarvolo::models::ns::Get<tarvolo::models::List>(long int)", "Get"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::ShortFunctionName(c.pretty), c.want) << c.pretty;
}

// POSIX zone strings count hours west of Greenwich, so XXX-02 is +02:00 and XXX+05:30 is -05:30.
// Trailing zeros of the fraction are dropped: 10 ns is .000000010 and prints as .00000001. One
// nanosecond before the epoch must round down to second 59 of the previous day, not towards zero.
TEST(LogNames, Rfc3339TimeInTheLocalZone) {
  struct Case {
    const char* tz;
    int64_t ns;
    const char* want;
  } cases[] = {
      {"UTC0", 0, "1970-01-01T00:00:00Z"},
      {"UTC0", 1'500'000'000, "1970-01-01T00:00:01.5Z"},
      {"XXX-02", 123'456'789, "1970-01-01T02:00:00.123456789+02:00"},
      {"XXX+05:30", 10, "1969-12-31T18:30:00.00000001-05:30"},
      {"UTC0", -1, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    auto r = testing::RunInChild([&] {
      setenv("TZ", c.tz, 1);
      tzset();
      std::printf("%s", Rfc3339(std::chrono::system_clock::time_point(std::chrono::nanoseconds(c.ns))).c_str());
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << c.tz << " " << c.ns;
  }
}

TEST(LogNames, QuoteEscapesLikeAFormatVerb) {
  EXPECT_EQ(Quote("config"), "\"config\"");
  // Newline and tab have short escapes, while other control bytes become \x and two digits. The
  // expected text is a raw string, so its backslashes are literal.
  EXPECT_EQ(Quote("a\"b\\c\nd\te\x01\x7f"), R"("a\"b\\c\nd\te\x01\x7f")");
  EXPECT_EQ(Quote("[/etc/tarvolo /h]"), "\"[/etc/tarvolo /h]\"");
}

}  // namespace
}  // namespace tarvolo::log
