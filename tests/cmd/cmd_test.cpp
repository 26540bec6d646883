// The command line through the built program: streams, texts and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "version.h"

namespace tarvolo::cmd {
namespace {

using testing::TempDir;

// Compared byte for byte, including the column spacing. The part from the first "Usage:" onwards
// is reused as the expected error text for an unknown flag, so that word must not appear earlier
// in the help.
const std::string kRootHelp =
    "Tarvolo\n"
    "The to-do app to organize your life.\n"
    "\n"
    "Tarvolo is a self-hosted To-Do list application with a web app and mobile apps for all platforms.\n"
    "\n"
    "Usage:\n"
    "  tarvolo [flags]\n"
    "  tarvolo [command]\n"
    "\n"
    "Available Commands:\n"
    "  help        Help about any command\n"
    "  migrate     Run all database migrations which didn't already run.\n"
    "  version     Print the version number of Tarvolo\n"
    "  web         Starts the rest api web server\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for tarvolo\n"
    "\n"
    "Use \"tarvolo [command] --help\" for more information about a command.\n";

// Kept apart from the command's description because the help prints it after that description,
// while the flag errors print it after an "Error:" line and add one more line break.
const std::string kRollbackUsage =
    "Usage:\n"
    "  tarvolo migrate rollback [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for rollback\n"
    "  -n, --name string   The id of the migration you want to roll back until.\n";

// Expected from both "migrate --help" and "help migrate", which differ only in whether the
// configuration is loaded.
const std::string kMigrateHelp =
    "Run all database migrations which didn't already run.\n"
    "\n"
    "Usage:\n"
    "  tarvolo migrate [flags]\n"
    "  tarvolo migrate [command]\n"
    "\n"
    "Available Commands:\n"
    "  list        Show a list with all database migrations.\n"
    "  rollback    Roll migrations back until a certain point.\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for migrate\n"
    "\n"
    "Use \"tarvolo migrate [command] --help\" for more information about a command.\n";

// What the configuration load leaves on standard error when no file exists.
bool LoadedConfig(const std::string& err) { return err.find(" Using defaults.\n") != std::string::npos; }

// Standard error after the lines of the configuration load.
std::string AfterConfig(const std::string& err) {
  // The marker is 17 characters long, counting its leading space and line break. If it is absent
  // the whole text is returned, so a command that loads no configuration has its complete standard
  // error compared.
  auto at = err.find(" Using defaults.\n");
  return at == std::string::npos ? err : err.substr(at + 17);
}

// A refusal is reported twice: the bare message on standard output, and on standard error the same
// message after "Error: " with a usage hint or the full usage. The rows also fix when the
// configuration is read. Unknown commands, unknown flags and a flag without its value are refused
// before that, but a missing required flag is noticed only afterwards.
TEST(CommandLine, HelpVersionAndRefusals) {
  const std::string version = std::string("Tarvolo api version ") + kVersion + "\n";
  struct Case {
    // Arguments without the program's own path, which the loop puts in front. At least one is
    // needed, as the label reads the first.
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // after the configuration's lines
    bool loads_config;
  } cases[] = {
      {{"--help"}, 0, kRootHelp, "", false},
      {{"-h", "web"}, 0, "Starts the rest api web server\n\nUsage:\n  tarvolo web [flags]\n\nFlags:\n  -h, --help   help for web\n",
       "", false},
      {{"migrate", "--help"}, 0, kMigrateHelp, "", false},
      {{"migrate", "rollback", "-h"}, 0, "Roll migrations back until a certain point.\n\n" + kRollbackUsage, "", false},
      {{"help", "migrate"}, 0, kMigrateHelp, "", true},
      {{"version"}, 0, version, "", true},
      {{"version", "extra", "words"}, 0, version, "", true},
      {{"nope"}, 1, "unknown command \"nope\" for \"tarvolo\"\n",
       "Error: unknown command \"nope\" for \"tarvolo\"\nRun 'tarvolo --help' for usage.\n", false},
      {{"wbe"}, 1, "unknown command \"wbe\" for \"tarvolo\"\n\nDid you mean this?\n\tweb\n\n",
       "Error: unknown command \"wbe\" for \"tarvolo\"\n\nDid you mean this?\n\tweb\n\nRun 'tarvolo --help' for usage.\n",
       false},
      {{"--version"}, 1, "unknown flag: --version\n", "Error: unknown flag: --version\n" + kRootHelp.substr(kRootHelp.find("Usage:")) + "\n",
       false},
      {{"migrate", "rollback"}, 1, "required flag(s) \"name\" not set\n",
       "Error: required flag(s) \"name\" not set\n" + kRollbackUsage + "\n", true},
      {{"migrate", "rollback", "-n"}, 1, "flag needs an argument: 'n' in -n\n",
       "Error: flag needs an argument: 'n' in -n\n" + kRollbackUsage + "\n", false},
      {{"migrate", "list", "-n", "x"}, 1, "unknown shorthand flag: 'n' in -n\n",
       "Error: unknown shorthand flag: 'n' in -n\nUsage:\n  tarvolo migrate list [flags]\n\nFlags:\n"
       "  -h, --help   help for list\n\n",
       false},
  };
  for (const auto& c : cases) {
    // A new directory for each row keeps files left by one run out of the next.
    TempDir dir;
    std::vector<std::string> argv = {testing::TarvoloBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testing::RunProgram(argv, dir.path());
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(AfterConfig(r.err), c.err) << label;
    // The first text comparison cuts the configuration's lines away, so their presence or absence
    // is checked separately here.
    EXPECT_EQ(LoadedConfig(r.err), c.loads_config) << label << "\n" << r.err;
  }
}

// An empty key would sign tokens anyone can forge; an empty variable does not hide the file's value.
TEST(CommandLine, WebStopsOnAnEmptyTokenSecret) {
  const std::string message = "service.JWTSecret is set but empty; set it to a long random text or remove it\n";
  // The same setting in two file formats. The properties file spells the key in lower case, yet
  // the message is expected to name service.JWTSecret for both. Port 0 lets the system pick a free
  // port, so the run does not depend on a fixed one.
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"config.yaml", "service:\n  interface: \"127.0.0.1:0\"\n  JWTSecret: \"\"\n"},
      {"config.properties", "service.interface=127.0.0.1:0\nservice.jwtsecret=\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program starts.
    std::ofstream(dir.path() / c.file) << c.text;
    // Bounded, so a server that starts after all fails the test instead of holding it.
    auto r = testing::RunProgram({"/usr/bin/timeout", "20", testing::TarvoloBinary(), "web"}, dir.path(),
                                 {{"TARVOLO_SERVICE_ROOTPATH", dir.path().string()}, {"TARVOLO_SERVICE_JWTSECRET", ""}});
    // When the time runs out, timeout exits with 124, so a status of 1 also tells a refusal from a
    // server that kept running.
    EXPECT_EQ(r.status, 1) << c.file;
    auto at = r.out.find("CRITICAL");
    ASSERT_NE(at, std::string::npos) << c.file << "\n" << r.out;
    // The search starts at "CRITICAL", so the message must follow that word and not merely appear
    // somewhere in the output.
    EXPECT_NE(r.out.find(message, at), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("http server started"), std::string::npos) << r.out;
    // A missing database file shows that the program stopped before it touched any storage, not
    // just before it began to listen.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tarvolo.db")) << "migrated before the check";
  }
}

}  // namespace
}  // namespace tarvolo::cmd
