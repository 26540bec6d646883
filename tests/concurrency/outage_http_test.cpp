// A MariaDB of the test's own that stops in the middle of a run and comes back: 500s while it is
// gone, full service after, from the same server process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

#include "http/token.h"
#include "support/mail_sink.h"
#include "support/rights_matrix.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tarvolo::testing {
namespace {

// Runs a database server from a temporary directory through the repository's service script. A
// failed start leaves env_ empty, so Up() has to be checked before Get(), whose at() throws for a
// missing key.
class PrivateMariaDB {
 public:
  PrivateMariaDB() {
    script_ = (SourceDir() / "scripts/services/mariadb").string();
    if (std::system((script_ + " start " + dir_.path().string() + " >/dev/null").c_str()) != 0) return;
    std::ifstream in(dir_.path() / "mariadb.env");
    for (std::string line; std::getline(in, line);) {
      // Only the first '=' splits the line, so A=b=c gives key A and value b=c. Lines without one
      // are skipped.
      const auto eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    home_ = (dir_.path() / "mariadb").string();
  }
  // The destructor body runs before dir_ is destroyed, so the script still finds the directory it
  // has to clean up after.
  ~PrivateMariaDB() { (void)std::system((script_ + " stop " + dir_.path().string()).c_str()); }

  bool Up() const { return !env_.empty(); }
  std::string Get(const std::string& key) const { return env_.at("TARVOLO_TEST_MYSQL_" + key); }
  bool Ping() const { return Admin("ping") == 0; }
  void Stop() const { (void)Admin("shutdown"); }
  // The same server again: same data, port and socket.
  bool Start() const {
    const std::string port = Get("HOST").substr(Get("HOST").rfind(':') + 1);
    // The trailing & makes the shell return at once, so a zero status does not mean that the
    // server accepts connections. As root, mariadbd refuses to start without an explicit --user.
    const std::string cmd = "nohup mariadbd --no-defaults " + std::string(::getuid() == 0 ? "--user=root " : "") +
                            "--datadir=" + home_ + "/data --socket=" + home_ + "/mysqld.sock --pid-file=" + home_ +
                            "/mysqld.pid --bind-address=127.0.0.1 --port=" + port +
                            " --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=16M "
                            "--skip-log-bin --max-connections=500 --character-set-server=utf8mb4 "
                            "--collation-server=utf8mb4_general_ci --log-error=" + home_ +
                            "/error.log >/dev/null 2>&1 & echo $! >" + home_ + "/launcher.pid";
    if (std::system(cmd.c_str()) != 0) return false;
    // At most 300 tries with 100 ms between them, so about 30 seconds plus the time the pings
    // take.
    for (int i = 0; i < 300; ++i) {
      if (Ping()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  // Goes through the socket in home_, so it reaches this server and not another one on the
  // machine. Zero means that the command succeeded.
  int Admin(const std::string& what) const {
    return std::system(("mariadb-admin --no-defaults --socket=" + home_ + "/mysqld.sock -uroot " + what +
                        " >/dev/null 2>&1").c_str());
  }
  TempDir dir_{"tarvolo-outage"};
  std::string script_, home_;
  std::map<std::string, std::string> env_;
};

TEST(DatabaseOutage, AnswersFiveHundredWhileGoneAndServesAfter) {
  // Skips before the constructor below starts a server for nothing.
  if (TestDatabaseType() != "mysql") GTEST_SKIP() << "the outage is a MariaDB one";
  PrivateMariaDB maria;
  ASSERT_TRUE(maria.Up());
  db::Options o;
  o.type = db::DBType::MySQL;
  const utils::HostPort address = utils::ParseHostPort(maria.Get("HOST"), 3306).value;
  o.host = address.host;
  o.port = address.port;
  o.user = maria.Get("USER");
  o.password = maria.Get("PASSWORD");
  o.database = maria.Get("DATABASE");
  auto server = ServerOn({{"TARVOLO_DATABASE_TYPE", "mysql"},
                          {"TARVOLO_DATABASE_HOST", maria.Get("HOST")},
                          {"TARVOLO_DATABASE_USER", o.user},
                          {"TARVOLO_DATABASE_PASSWORD", o.password},
                          {"TARVOLO_DATABASE_DATABASE", o.database}});
  ASSERT_TRUE(server->Ready()) << server->Stderr() << server->Stdout();
  models::User user;
  {
    // The test's own engine is only needed to insert the user; its scope ends before the database
    // is stopped.
    auto engine = db::Engine::Open(o).value;
    user = matrix_detail::AddPerson(*engine, "outage");
  }
  // Signing the token here with the server's secret avoids a login request.
  const std::string token =
      routes::SignToken(routes::LoginClaims(user.Username, "", user.ID, std::time(nullptr)), kServerJWTSecret).value;
  const HttpHeaders auth{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  auto create = [&](const std::string& title) {
    // The title goes into the JSON unescaped, so it must not contain quotes or backslashes.
    return server->Request("PUT", "/api/v1/labels", R"({"title":")" + title + R"("})", auth);
  };
  // Keep a few pooled connections busy so that the pool holds more than one when the server goes.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(create("before " + std::to_string(i)).status, 201);

  maria.Stop();
  // Stop() discards its result, so this check proves the outage before any 500 is expected.
  ASSERT_FALSE(maria.Ping());
  for (int i = 0; i < 4; ++i) {
    HttpResponse r = create("gone " + std::to_string(i));
    EXPECT_EQ(r.status, 500) << r.body << r.error;
    EXPECT_EQ(server->Request("GET", "/api/v1/labels", "", auth).status, 500);
  }

  ASSERT_TRUE(maria.Start());
  // Each request has to succeed at the first attempt; a stale pooled connection must not surface
  // as an error.
  for (int i = 0; i < 8; ++i) {
    HttpResponse r = create("after " + std::to_string(i));
    EXPECT_EQ(r.status, 201) << r.body << r.error;
  }
  HttpResponse all = server->Request("GET", "/api/v1/labels", "", auth);
  ASSERT_EQ(all.status, 200) << all.body;
  // 4 labels from before plus 8 from after make 12, so none of the four refused writes may have
  // been stored.
  EXPECT_EQ(all.Json().size(), 12u);
  EXPECT_TRUE(server->Running());
}

}  // namespace
}  // namespace tarvolo::testing
