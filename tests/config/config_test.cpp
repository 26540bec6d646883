/*
 * Checks how settings are found, parsed, ranked and read back as typed values. Most tests write
 * config files into temporary directories, call Load() with those places and then read the
 * process-wide store through GetString() and its typed siblings. The fixture keeps TARVOLO_
 * variables of the surrounding shell out of the results and puts them back afterwards. Two parser
 * tests work on text alone, and the last test runs the real binary to check its exit status and
 * output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "config/config.h"
#include "config/config_internal.h"
#include "support/child_process.h"

namespace tarvolo::config {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A store filled from directories of the test's own: the executable's, the system one, HOME
// and the working directory are all temporary.
class ConfigTest : public ::testing::Test {
 protected:
  // Names are collected first and unset in a second loop, because unsetenv changes the environ
  // array that the first loop walks.
  void SetUp() override {
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      if (v.starts_with("TARVOLO_")) stripped_.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    }
    for (const auto& [name, value] : stripped_) unsetenv(name.c_str());
  }
  // The order matters for a name that is in both lists: it is unset first and then gets its
  // inherited value back.
  void TearDown() override {
    for (const auto& name : set_) unsetenv(name.c_str());
    for (const auto& [name, value] : stripped_) setenv(name.c_str(), value.c_str(), 1);
  }
  // Remembers the name for TearDown(). A name recorded twice, or already unset by the test, does
  // no harm, since unsetting an absent variable is not an error.
  void Env(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }
  // Only builds the paths. A test makes a place count by writing a config file below it.
  internal::Places Places() const {
    return {.executable_dir = (tmp_.path() / "bin").string(),
            .system_dir = (tmp_.path() / "etc").string(),
            .home = (tmp_.path() / "home").string(),
            .working_dir = (tmp_.path() / "work").string()};
  }
  // The result carries the chosen file and the error text; the values themselves go to the store
  // that the getters read.
  internal::LoadResult Load() { return internal::Load(Places()); }

  TempDir tmp_;
  std::vector<std::pair<std::string, std::string>> stripped_;
  std::vector<std::string> set_;
};

TEST_F(ConfigTest, DefaultsWithoutAnyFile) {
  auto r = Load();
  EXPECT_TRUE(r.file.empty());
  // Two defaults depend on the executable's directory: service.rootpath is that directory and
  // log.path is its logs folder.
  const std::string bin = (tmp_.path() / "bin").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"service.interface", ":3456"},     {"service.frontendurl", ""},     {"service.rootpath", bin},
      {"service.pagecount", "50"},        {"service.enablemetrics", "false"},
      {"database.type", "sqlite"},        {"database.host", "localhost"},  {"database.user", "tarvolo"},
      {"database.password", ""},          {"database.database", "tarvolo"},
      {"database.path", "./tarvolo.db"},  {"database.openconnections", "100"},
      {"cache.enabled", "false"},         {"cache.type", "memory"},        {"cache.maxelementsize", "1000"},
      {"mailer.enabled", "false"},        {"mailer.host", ""},             {"mailer.port", "587"},
      {"mailer.username", ""},            {"mailer.password", ""},         {"mailer.skiptlsverify", "false"},
      {"mailer.fromemail", "tarvolo@localhost"}, {"mailer.queuelength", "100"},
      {"mailer.queuetimeout", "30"},      {"redis.enabled", "false"},      {"redis.host", "localhost:6379"},
      {"redis.password", ""},             {"redis.db", "0"},               {"log.enabled", "true"},
      {"log.errors", "stdout"},           {"log.standard", "stdout"},      {"log.database", "off"},
      {"log.http", "stdout"},             {"log.framework", "off"},        {"log.path", bin + "/logs"},
      {"no.such.key", ""},
  };
  // Numbers and booleans are also compared as text here, and an unknown key reads as an empty
  // string.
  for (const auto& [key, want] : cases) EXPECT_EQ(GetString(key), want) << key;
  EXPECT_EQ(GetInt("service.pagecount"), 50);
  EXPECT_TRUE(GetBool("log.enabled"));
  EXPECT_EQ(GetSeconds("mailer.queuetimeout"), std::chrono::seconds(30));

  std::string secret = GetString("service.JWTSecret");
  // 64 upper-case hex digits, which is 32 bytes.
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9A-F]{64}"))) << secret;
  Load();
  // The key is spelled in another case than above, so the comparison also relies on lookups
  // ignoring case.
  EXPECT_NE(GetString("service.jwtsecret"), secret) << "each start makes a new secret";
}

TEST_F(ConfigTest, SearchPathIsAbsoluteCleanAndWithoutRepeats) {
  // /a/b/../c/ cleans to /a/c, which is also the working directory, so it is listed once, at its
  // first position. An empty home adds no entry.
  internal::Places p{.executable_dir = "/a/b/../c/", .system_dir = "/etc/tarvolo/", .home = "", .working_dir = "/a/c"};
  EXPECT_EQ(internal::SearchPath(p, p.executable_dir), (std::vector<std::string>{"/a/c", "/etc/tarvolo"}));
  p.home = "/h";
  // A relative root is resolved against the working directory, so rel/dir becomes /a/c/rel/dir.
  // The order is root, system, home, working directory.
  EXPECT_EQ(internal::SearchPath(p, "rel/dir"),
            (std::vector<std::string>{"/a/c/rel/dir", "/etc/tarvolo", "/h/.config/tarvolo", "/a/c"}));
}

TEST_F(ConfigTest, EnvironmentOverFileOverDefault) {
  tmp_.Write("work/config.yaml", "database:\n  type: sqlite\n  host: filehost\n");
  struct Case {
    const char* key;
    const char* env_name;
    const char* env_value;  // nullptr: not set
    const char* want;
  } cases[] = {
      {"database.type", "TARVOLO_DATABASE_TYPE", "mysql", "mysql"},
      {"database.type", "TARVOLO_DATABASE_TYPE", "", "sqlite"},  // empty counts as not set
      {"database.host", "TARVOLO_DATABASE_HOST", nullptr, "filehost"},
      {"database.user", "TARVOLO_DATABASE_USER", nullptr, "tarvolo"},
      {"service.JWTSecret", "TARVOLO_SERVICE_JWTSECRET", "s3cret", "s3cret"},
      {"mailer.username", "TARVOLO_MAILER_USERNAME", "smtp-user", "smtp-user"},  // no default, still overridable
  };
  for (const auto& c : cases) {
    // A null env_value leaves the variable unset, while an empty string really sets it; both have
    // to fall through to the file or the default.
    if (c.env_value) Env(c.env_name, c.env_value);
    auto r = Load();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(GetString(c.key), c.want) << c.key << " with " << c.env_name;
    // Cleared at once, so that a case cannot see the variable of the one before.
    unsetenv(c.env_name);
  }
}

TEST_F(ConfigTest, RunTimeValueOutranksEnvironment) {
  Env("TARVOLO_LOG_HTTP", "stderr");
  Load();
  // Written after Load() and in mixed case, yet read back in lower case.
  Set("Log.HTTP", "off");
  EXPECT_EQ(GetString("log.http"), "off");
}

TEST_F(ConfigTest, DirectoriesAreSearchedBeforeExtensions) {
  // The system directory comes before the working directory, so its yml wins although the other
  // file is json.
  tmp_.Write("etc/config.yml", "service:\n  interface: from-etc-yml\n");
  tmp_.Write("work/config.json", R"({"service": {"interface": "from-work-json"}})");
  auto r = Load();
  EXPECT_EQ(r.file, (tmp_.path() / "etc/config.yml").string());
  EXPECT_EQ(GetString("service.interface"), "from-etc-yml");

  // within one directory the extension order decides: json before yaml
  tmp_.Write("etc/config.json", R"({"service": {"interface": "from-etc-json"}})");
  // config.yml is still in the same directory, so only the extension order can change the answer.
  Load();
  EXPECT_EQ(GetString("service.interface"), "from-etc-json");
}

TEST_F(ConfigTest, RootPathFromEnvironmentMovesTheSearchButNotTheLogFolder) {
  // The rootpath inside the file cannot steer the search, because the file has to be found before
  // it can be read.
  tmp_.Write("elsewhere/config.toml", "[service]\ninterface = \"from-root\"\nrootpath = \"/ignored/for/search\"\n");
  tmp_.Write("home/.config/tarvolo/config.json", R"({"service": {"interface": "from-home"}})");
  Env("TARVOLO_SERVICE_ROOTPATH", (tmp_.path() / "elsewhere").string());
  Load();
  EXPECT_EQ(GetString("service.interface"), "from-root");
  // log.path still hangs on the executable's directory, not on the root from the environment.
  EXPECT_EQ(GetString("log.path"), (tmp_.path() / "bin/logs").string());

  // Without the variable the search starts at the executable's directory, which holds no file
  // here, so the one under home is reached.
  unsetenv("TARVOLO_SERVICE_ROOTPATH");
  Load();
  EXPECT_EQ(GetString("service.interface"), "from-home");
}

// Each text holds the same three settings in its own syntax, so one set of expectations serves
// them all. A new format needs only another row.
TEST_F(ConfigTest, EveryFormatWithNestedSectionsAndAnyKeyCase) {
  struct Case {
    const char* ext;
    const char* text;
  } cases[] = {
      {"json", R"({"Service": {"Interface": ":9000", "PageCount": 7}, "mailer": {"enabled": true}})"},
      {"toml", "[Service]\nInterface = \":9000\"\nPageCount = 7\n[mailer]\nenabled = true\n"},
      {"yaml", "Service:\n  Interface: \":9000\"\n  PageCount: 7\nmailer:\n  enabled: true\n"},
      {"yml", "service: {interface: \":9000\", pagecount: 7}\nmailer: {Enabled: yes}\n"},
      {"properties", "# comment\nService.Interface = :9000\nservice.pagecount: 7\nmailer.enabled true\n"},
      {"props", "service.interface=:9000\nservice.pagecount=7\nmailer.enabled=true\n"},
      {"prop", "! comment\nservice.interface \\:9000\nservice.pagecount 7\nmailer.enabled=1\n"},
      {"hcl", "# c\nService {\n  Interface = \":9000\" // c\n  pagecount = 7\n}\n/* c */ mailer { enabled = true }\n"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each format; with a shared one, files from earlier rows could win by
    // extension order.
    TempDir dir;
    dir.Write(std::string("config.") + c.ext, c.text);
    auto places = Places();
    places.working_dir = dir.path().string();
    auto r = internal::Load(places);
    EXPECT_EQ(r.error, "") << c.ext;
    EXPECT_EQ(GetString("service.interface"), ":9000") << c.ext;
    EXPECT_EQ(GetInt("SERVICE.PAGECOUNT"), 7) << c.ext;
    // The rows spell the value as true, yes or 1, and GetBool() has to accept each of them.
    EXPECT_TRUE(GetBool("mailer.enabled")) << c.ext;
    EXPECT_EQ(GetString("database.type"), "sqlite") << c.ext << ": untouched keys keep their default";
  }
}

TEST_F(ConfigTest, BrokenFileIsReportedAndNoneOfItsValuesApply) {
  // Several rows set interface to :1 before the faulty part, so a parser that applied values as it
  // went would show :1 instead of the default.
  struct Case {
    const char* ext;
    const char* text;
  } cases[] = {
      {"json", "{\"service\": {\"interface\": \":1\"}, \n"},
      {"json", "[1, 2]"},
      {"toml", "[service]\ninterface = \":1\"\npagecount = = 3\n"},
      {"yaml", "service:\n  interface: \":1\"\n bad: [\n"},
      {"yml", "just a text"},
      {"properties", "service.interface=:1\nservice.pagecount=\\u12\n"},
      {"hcl", "service {\n  interface = \":1\"\n"},
      {"hcl", "service.interface = \":1\"\nservice.pagecount = [1]\n"},
      {"hcl", "service { interface = \":1\nx = 2 }\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.Write(std::string("config.") + c.ext, c.text);
    auto places = Places();
    places.working_dir = dir.path().string();
    auto r = internal::Load(places);
    // The file is named even when parsing fails, so that the error can be tied to it.
    EXPECT_EQ(r.file, file.string());
    EXPECT_NE(r.error, "") << c.ext << ": " << c.text;
    EXPECT_EQ(GetString("service.interface"), ":3456") << c.ext << ": " << c.text;
  }
  TempDir dir;
  // The folder must neither be opened as a config file nor end the search with an error.
  fs::create_directories(dir.path() / "config.json");  // a folder of that name is no file
  dir.Write("config.toml", "[service]\ninterface = \"toml\"\n");
  auto places = Places();
  places.working_dir = dir.path().string();
  EXPECT_EQ(internal::Load(places).error, "");
  EXPECT_EQ(GetString("service.interface"), "toml");
}

TEST(ConfigFormats, PropertiesSyntax) {
  internal::Values v;
  // A backslash at a line's end joins the next line without its indentation, giving "one two". The
  // line for f ends in two backslashes, which are one escaped backslash and no continuation. For h
  // the tab is the separator, so the later colon and equals sign belong to the value.
  ASSERT_EQ(internal::ParseProperties("  a.b = one \\\n    two\r\n"
                                      "c\\=d : x\\ty\\u00e9\n"
                                      "e\n"
                                      "f=ends in backslash\\\\\n"
                                      "g=\\#not a comment\n"
                                      "   # indented comment\n"
                                      "h\tvalue:with=seps\n",
                                      v),
            std::nullopt);
  // The whole map is compared, so a comment line that slipped in as a key would fail the test. A
  // key without a separator, like e, gets an empty value.
  EXPECT_EQ(v, (internal::Values{{"a.b", "one two"},
                                 {"c=d", "x\ty\u00e9"},
                                 {"e", ""},
                                 {"f", "ends in backslash\\"},
                                 {"g", "#not a comment"},
                                 {"h", "value:with=seps"}}));
}

TEST(ConfigFormats, HclSubset) {
  internal::Values v;
  // Blocks, labels, objects and dotted names all flatten to dotted keys: ratio inside nested
  // "label" inside service becomes service.nested.label.ratio.
  ASSERT_EQ(internal::ParseHcl("service {\n"
                               "  interface = \"a\\\"b\\n\"\n"
                               "  pagecount = -3\n"
                               "  nested \"label\" { ratio = 1.5, on = false }\n"
                               "}\n"
                               "/* multi\n line */\n"
                               "log = { path = \"/var/log\" }\n"
                               "mailer.port = 0x1F\n",
                               v),
            std::nullopt);
  // Numbers keep their spelling as text, so 0x1F stays 0x1F and is not turned into 31.
  EXPECT_EQ(v, (internal::Values{{"service.interface", "a\"b\n"},
                                 {"service.pagecount", "-3"},
                                 {"service.nested.label.ratio", "1.5"},
                                 {"service.nested.label.on", "false"},
                                 {"log.path", "/var/log"},
                                 {"mailer.port", "0x1F"}}));
  auto err = internal::ParseHcl("a = 1\n\nb = yes\n", v);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("line 3"), std::string::npos) << *err;
}

TEST_F(ConfigTest, TypedReadsOfText) {
  // Integers must use up the whole text apart from outer spaces: 12abc gives 0, not 12. Fractions
  // are cut, so 2.9 gives 2. Seconds also take a unit: 2m is 120, and 1500ms is cut to 1.
  struct Case {
    const char* value;
    int64_t as_int;
    bool as_bool;
    int64_t as_seconds;
  } cases[] = {
      {"42", 42, true, 42},    {" 7 ", 7, true, 7},      {"2.9", 2, true, 2},     {"-5", -5, true, -5},
      {"abc", 0, false, 0},    {"12abc", 0, false, 0},   {"TRUE", 0, true, 0},    {"yes", 0, true, 0},
      {"0", 0, false, 0},      {"false", 0, false, 0},   {"2m", 0, false, 120},   {"1500ms", 0, false, 1},
      {"1h", 0, false, 3600},  {"", 0, false, 0},
  };
  Load();
  for (const auto& c : cases) {
    // Replaces the value of the previous row; the getters convert the stored text when they are
    // asked.
    Set("test.value", c.value);
    EXPECT_EQ(GetInt("test.value"), c.as_int) << c.value;
    EXPECT_EQ(GetBool("test.value"), c.as_bool) << c.value;
    EXPECT_EQ(GetSeconds("test.value").count(), c.as_seconds) << c.value;
  }
}

// Through the built program: the real search path with the working directory last.
TEST(ConfigProgram, BrokenFileStopsAndMissingFileRunsOnDefaults) {
  TempDir dir;
  // The child starts in an empty directory. The expected message also needs the other real search
  // directories to be without a config file.
  auto missing = testing::RunProgram({testing::TarvoloBinary(), "version"}, dir.path());
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.out.find("Tarvolo api version"), std::string::npos);
  // The temporary directory stands right before the closing bracket, so the working directory has
  // to be the last one searched. The warning goes to stderr and leaves the version on stdout
  // alone.
  EXPECT_TRUE(std::regex_search(missing.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Config File "config" Not Found in "\[.*)" +
                                                        dir.path().string() + R"(\]"\n.* Using defaults\.\n$)")))
      << missing.err;

  // Cut off after the colon, so the file is found but cannot be parsed.
  auto file = dir.Write("config.json", "{\"service\": ");
  auto broken = testing::RunProgram({testing::TarvoloBinary(), "version"}, dir.path());
  EXPECT_EQ(broken.status, 1);
  // Empty output shows that the program stops before it runs the version command.
  EXPECT_EQ(broken.out, "");
  EXPECT_NE(broken.err.find("\"" + file.string() + "\""), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("parse error"), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace tarvolo::config
