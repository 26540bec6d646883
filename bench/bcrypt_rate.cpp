// The raw bcrypt rate of libcrypt on this machine, the ceiling of the login figure; and the
// one-off hash that bench/run seeds its users with.
//
//   bench_bcrypt hash PASSWORD [--cost 14]          prints a "$2b$" hash of PASSWORD
//   bench_bcrypt rate [--threads N] [--seconds S]   checks a cost-14 hash in N threads for S
//                                                   seconds; prints "hashes=<n> seconds=<s>
//                                                   rate=<n/s> op_seconds=<mean time of one check>"
//
// The rate counts, like wrk does, only the checks that finished inside the window, so both
// figures carry the same rounding (a check takes over a second: bench/run picks the window from
// op_seconds so that the rounding cannot tip the ratio).
#include <crypt.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool Hash(const std::string& password, int cost, std::string& out) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  const char* h = crypt_r(password.c_str(), setting, data.get());
  if (h == nullptr || h[0] == '*') return false;
  out = h;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"bcrypt reference rate"};
  app.require_subcommand(1);
  std::string password;
  int cost = 14;
  CLI::App* hash = app.add_subcommand("hash", "print a bcrypt hash");
  hash->add_option("password", password)->required();
  hash->add_option("--cost", cost)->check(CLI::Range(4, 31));
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double seconds = 10;
  CLI::App* rate = app.add_subcommand("rate", "measure checks per second");
  rate->add_option("--threads", threads)->check(CLI::PositiveNumber);
  rate->add_option("--seconds", seconds)->check(CLI::PositiveNumber);
  rate->add_option("--cost", cost)->check(CLI::Range(4, 31));
  CLI11_PARSE(app, argc, argv);

  if (*hash) {
    std::string h;
    if (!Hash(password, cost, h)) {
      std::fprintf(stderr, "bcrypt failed\n");
      return 1;
    }
    std::printf("%s\n", h.c_str());
    return 0;
  }

  // The same work as a login: one check of a password against a stored hash.
  const std::string pw = "bench-password";
  std::string stored;
  if (!Hash(pw, cost, stored)) {
    std::fprintf(stderr, "bcrypt failed\n");
    return 1;
  }
  std::atomic<long> done{0};
  std::atomic<long long> busy_ns{0}, ops{0};
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      auto data = std::make_unique<crypt_data>();
      long n = 0;
      auto last = start;
      while (Clock::now() < until) {
        const char* h = crypt_r(pw.c_str(), stored.c_str(), data.get());
        if (h == nullptr || stored != h) std::abort();
        last = Clock::now();
        ++n;
        if (last <= until) done.fetch_add(1);
      }
      busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(last - start).count();
      ops += n;
    });
  }
  for (auto& t : pool) t.join();
  std::printf("hashes=%ld seconds=%.3f rate=%.2f op_seconds=%.4f\n", done.load(), seconds, done.load() / seconds,
              ops ? busy_ns.load() / 1e9 / static_cast<double>(ops.load()) : 0.0);
  return 0;
}
