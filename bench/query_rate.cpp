// The user search of GET /api/v1/users run straight on the database, in a loop: the ceiling of
// the server's search figure. Same statement, same bound pattern, every column read.
//
//   bench_query --sqlite FILE --search TEXT [--threads N] [--seconds S]
//   bench_query --mysql HOST:PORT --user U --database D --search TEXT ...   (password: MYSQL_PWD)
//
// Prints "queries=<n> rows=<rows per query> seconds=<s> rate=<n/s>".
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "target.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSearch =
    "SELECT `users`.`id`,`users`.`username`,`users`.`password`,`users`.`email`,`users`.`is_active`,"
    "`users`.`password_reset_token`,`users`.`email_confirm_token`,`users`.`created`,`users`.`updated` "
    "FROM `users` WHERE `username` LIKE :p0";

void Open(soci::session& s, const Target& t) {
  if (!t.sqlite.empty()) {
    s.open(*soci::factory_sqlite3(), "db=" + t.sqlite + " timeout=5");
    return;
  }
  OpenMySQL(s, t);
}

// Runs the search until `until`; returns the number of finished queries and the rows of one.
long Loop(const Target& t, const std::string& pattern, Clock::time_point until, long& rows) {
  soci::session s;
  Open(s, t);
  long long id = 0, created = 0, updated = 0;
  int active = 0;
  std::string name, password, email, reset, confirm;
  soci::indicator ind[9];
  std::string bound = pattern;
  soci::statement st = (s.prepare << kSearch, soci::use(bound), soci::into(id, ind[0]), soci::into(name, ind[1]),
                        soci::into(password, ind[2]), soci::into(email, ind[3]), soci::into(active, ind[4]),
                        soci::into(reset, ind[5]), soci::into(confirm, ind[6]), soci::into(created, ind[7]),
                        soci::into(updated, ind[8]));
  long done = 0;
  while (Clock::now() < until) {
    long n = 0;
    st.execute();
    while (st.fetch()) ++n;
    rows = n;
    if (Clock::now() <= until) ++done;
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"user search reference rate"};
  Target t;
  std::string search;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double seconds = 8;
  AddTargetOptions(app, t);
  app.add_option("--search", search)->required();
  app.add_option("--threads", threads)->check(CLI::PositiveNumber);
  app.add_option("--seconds", seconds)->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!TargetGiven(t)) return 2;

  const std::string pattern = "%" + search + "%";
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::atomic<long> done{0}, rows{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      try {
        long r = 0;
        done += Loop(t, pattern, until, r);
        rows = r;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "query failed: %s\n", e.what());
        failed = true;
      }
    });
  }
  for (auto& th : pool) th.join();
  if (failed) return 1;
  std::printf("queries=%ld rows=%ld seconds=%.3f rate=%.2f\n", done.load(), rows.load(), seconds, done / seconds);
  return 0;
}
