// A fresh, empty database of the engine this run uses, for one test: a SQLite file in a temp
// folder, or a uniquely named MySQL database (dropped again at the end). Header-only; programs
// that include it link tarvolo_db.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "db/engine.h"
#include "log/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tarvolo::testing {

class DataTestDB {
 public:
  DataTestDB() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    const std::string unique = std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
    if (TestDatabaseType() == "mysql") {
      options_.type = db::DBType::MySQL;
      host_ = Env("TARVOLO_TEST_MYSQL_HOST", "127.0.0.1:3306");
      const utils::HostPort address = MySQLTestAddress();
      options_.host = address.host;
      options_.port = address.port;
      options_.user = Env("TARVOLO_TEST_MYSQL_USER");
      options_.password = Env("TARVOLO_TEST_MYSQL_PASSWORD");
      options_.database = "tvt_" + unique;
      db::Options admin = options_;
      admin.database = "";
      admin_ = db::Engine::Open(admin).value;
      auto r = admin_->Exec("CREATE DATABASE `" + options_.database + "` CHARACTER SET utf8mb4");
      if (!r.ok()) error_ = r.err->Message();
    } else {
      options_.type = db::DBType::SQLite;
      options_.path = (dir_.path() / "test.db").string();
    }
    engine_ = db::Engine::Open(options_).value;
  }
  ~DataTestDB() {
    engine_.reset();
    if (admin_) (void)admin_->Exec("DROP DATABASE IF EXISTS `" + options_.database + "`");
  }
  DataTestDB(const DataTestDB&) = delete;
  DataTestDB& operator=(const DataTestDB&) = delete;

  db::Engine& engine() { return *engine_; }
  std::shared_ptr<db::Engine> shared() { return engine_; }
  const db::Options& options() const { return options_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Non-empty when the MySQL database could not be made.
  const std::string& error() const { return error_; }
  bool mysql() const { return options_.type == db::DBType::MySQL; }
  // Another engine on the same database.
  std::shared_ptr<db::Engine> Another() const { return db::Engine::Open(options_).value; }
  // Another engine on the same database whose statement log goes to `log`.
  std::shared_ptr<db::Engine> Logged(std::shared_ptr<log::Writer> log) const {
    db::Options o = options_;
    o.show_sql = true;
    o.log = std::move(log);
    return db::Engine::Open(o).value;
  }

  // The TARVOLO_* settings that point the program at this database.
  std::map<std::string, std::string> ProgramEnv() const {
    std::map<std::string, std::string> env;
    if (mysql()) {
      env["TARVOLO_DATABASE_TYPE"] = "mysql";
      env["TARVOLO_DATABASE_HOST"] = host_;
      env["TARVOLO_DATABASE_USER"] = options_.user;
      env["TARVOLO_DATABASE_PASSWORD"] = options_.password;
      env["TARVOLO_DATABASE_DATABASE"] = options_.database;
    } else {
      env["TARVOLO_DATABASE_TYPE"] = "sqlite";
      env["TARVOLO_DATABASE_PATH"] = options_.path;
    }
    return env;
  }

 private:
  TempDir dir_{"tarvolo-data"};
  db::Options options_;
  std::string host_;
  std::shared_ptr<db::Engine> engine_, admin_;
  std::string error_;
};

}  // namespace tarvolo::testing
