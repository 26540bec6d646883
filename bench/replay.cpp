// Replays the SQL statements that one request made, as the server's statement log recorded them (with
// their bound values), straight on the database in a loop: the ceiling of that request's figure.
// BEGIN/COMMIT lines are replayed too, so a request the server runs as one transaction repeats as
// one. Every statement is prepared once per thread and every row of a SELECT is fetched. Given
// several logs (the same request on different records), each thread goes round them.
//
//   bench_replay --sqlite FILE --log FILE [--log FILE...] [--threads N] [--seconds S]
//   bench_replay --mysql HOST:PORT --user U --database D --log FILE ...   (password: MYSQL_PWD)
//
// A request that inserts a row and then names it (reads it back, locks it) logs that row's id
// as a plain value. With --inserted-id N, every integer N bound after the statement that asks
// for the inserted id is bound to the id that statement answers in each round instead, so each
// round goes on with its own new row, as the server does, not with the one the logged request made.
//
// Prints "requests=<n> statements=<per request> rows=<per request> failed=<n> seconds=<s>
// rate=<requests/s>". A request whose statement fails (a lock conflict between threads on MySQL)
// is rolled back, counted as failed and not in the rate.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "target.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Value {
  bool null = false;
  bool is_int = false;
  long long i = 0;
  std::string text;
};

struct Statement {
  std::string sql;  // with :pN placeholders
  std::vector<Value> values;
  bool select = false;
  bool asks_inserted_id = false;
  std::vector<bool> is_inserted_id;  // per value
};

size_t Placeholders(const std::string& sql, std::string* converted) {
  char quote = 0;
  size_t n = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?') {
      if (converted) *converted += ":p" + std::to_string(n);
      ++n;
      continue;
    }
    if (converted) *converted += c;
  }
  return n;
}

// One value of the log's list at `at`, in the log's form: NULL, an integer, a quoted text, or ***
// for a secret, which cannot be replayed.
std::optional<Value> ParseValue(const std::string& s, size_t& at) {
  Value v;
  if (s.compare(at, 4, "NULL") == 0) {
    v.null = true;
    at += 4;
    return v;
  }
  if (s.compare(at, 3, "***") == 0) throw std::runtime_error("a secret value (***) cannot be replayed");
  if (at < s.size() && s[at] == '"') {
    for (++at; at < s.size(); ++at) {
      char c = s[at];
      if (c == '"') {
        ++at;
        return v;
      }
      if (c != '\\') {
        v.text += c;
        continue;
      }
      if (++at >= s.size()) return std::nullopt;
      switch (s[at]) {
        case 'a': v.text += '\a'; break;
        case 'b': v.text += '\b'; break;
        case 'f': v.text += '\f'; break;
        case 'n': v.text += '\n'; break;
        case 'r': v.text += '\r'; break;
        case 't': v.text += '\t'; break;
        case 'v': v.text += '\v'; break;
        case 'x':
          if (at + 2 >= s.size()) return std::nullopt;
          v.text += static_cast<char>(std::stoi(s.substr(at + 1, 2), nullptr, 16));
          at += 2;
          break;
        default: v.text += s[at];
      }
    }
    return std::nullopt;
  }
  size_t end = at;
  if (end < s.size() && s[end] == '-') ++end;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  if (end == at) return std::nullopt;
  v.is_int = true;
  v.i = std::stoll(s.substr(at, end - at));
  at = end;
  return v;
}

// "[v v ...]" holding exactly n values up to the end of the line.
std::optional<std::vector<Value>> ParseValues(const std::string& s, size_t at, size_t n) {
  std::vector<Value> out;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      if (at >= s.size() || s[at] != ' ') return std::nullopt;
      ++at;
    }
    auto v = ParseValue(s, at);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  if (at + 1 != s.size() || s[at] != ']') return std::nullopt;
  return out;
}

// A log line: "[SQL] [INFO] DATE TIME SQL [values]"; other lines (warnings) are not statements.
std::optional<Statement> ParseLine(const std::string& line) {
  const std::string prefix = "[SQL] [INFO] ";
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  size_t at = line.find(' ', prefix.size());
  if (at != std::string::npos) at = line.find(' ', at + 1);
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = line.substr(at + 1);
  Statement st;
  if (Placeholders(rest, nullptr) == 0) {
    st.sql = rest;
  } else {
    for (size_t pos = rest.find(" ["); pos != std::string::npos && st.sql.empty(); pos = rest.find(" [", pos + 1)) {
      std::string sql = rest.substr(0, pos);
      size_t n = Placeholders(sql, nullptr);
      if (n == 0) continue;
      if (auto values = ParseValues(rest, pos + 2, n)) {
        st.sql = sql;
        st.values = std::move(*values);
      }
    }
    if (st.sql.empty()) throw std::runtime_error("cannot read the values of: " + line);
  }
  std::string converted;
  Placeholders(st.sql, &converted);
  st.sql = converted;
  st.select = st.sql.compare(0, 6, "SELECT") == 0;
  return st;
}

std::vector<Statement> ReadLog(const std::string& path, long long inserted_id) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Statement> out;
  bool after_insert = false;
  for (std::string line; std::getline(in, line);) {
    auto st = ParseLine(line);
    if (!st) continue;
    st->asks_inserted_id = st->sql == "SELECT LAST_INSERT_ID()" || st->sql == "SELECT last_insert_rowid()";
    for (const Value& v : st->values) {
      st->is_inserted_id.push_back(after_insert && inserted_id > 0 && v.is_int && v.i == inserted_id);
    }
    after_insert = after_insert || st->asks_inserted_id;
    out.push_back(std::move(*st));
  }
  if (out.empty()) throw std::runtime_error("no statements in " + path);
  return out;
}

void Open(soci::session& s, const Target& t) {
  if (!t.sqlite.empty()) {
    s.open(*soci::factory_sqlite3(), "db=" + t.sqlite);
    // The server's settings of every session.
    s << "PRAGMA busy_timeout = 10000";
    s << "PRAGMA synchronous = NORMAL";
    return;
  }
  OpenMySQL(s, t);
}

// One statement prepared on a session with its values bound; holders outlive the statement.
struct Prepared {
  std::deque<long long> ints;
  std::deque<std::string> texts;
  std::deque<soci::indicator> inds;
  soci::row row;
  std::unique_ptr<soci::statement> st;
  bool select = false;
  bool asks_inserted_id = false;
  std::vector<long long*> inserted_id;  // the bound values to set to this round's new id
};

std::unique_ptr<Prepared> Prepare(soci::session& s, const Statement& in) {
  auto p = std::make_unique<Prepared>();
  p->select = in.select;
  p->asks_inserted_id = in.asks_inserted_id;
  p->st = std::make_unique<soci::statement>(s);
  for (size_t k = 0; k < in.values.size(); ++k) {
    const Value& v = in.values[k];
    p->inds.push_back(v.null ? soci::i_null : soci::i_ok);
    if (!v.null && !v.is_int) {
      p->texts.push_back(v.text);
      p->st->exchange(soci::use(p->texts.back(), p->inds.back()));
    } else {
      p->ints.push_back(v.i);
      p->st->exchange(soci::use(p->ints.back(), p->inds.back()));
      if (in.is_inserted_id[k]) p->inserted_id.push_back(&p->ints.back());
    }
  }
  if (in.select) p->st->exchange(soci::into(p->row));
  p->st->alloc();
  p->st->prepare(in.sql);
  p->st->define_and_bind();
  return p;
}

long long InsertedID(const soci::row& r) {
  switch (r.get_properties(0).get_data_type()) {
    case soci::dt_unsigned_long_long: return static_cast<long long>(r.get<unsigned long long>(0));
    case soci::dt_integer: return r.get<int>(0);
    case soci::dt_double: return static_cast<long long>(r.get<double>(0));
    case soci::dt_string: return std::stoll(r.get<std::string>(0));  // SQLite: a column without a type
    default: return r.get<long long>(0);
  }
}

struct Counts {
  long done = 0, failed = 0, rows = 0;
};

using Request = std::vector<Statement>;

Counts Loop(const Target& t, const std::vector<Request>& logs, size_t start, Clock::time_point until) {
  soci::session s;
  Open(s, t);
  std::vector<std::vector<std::unique_ptr<Prepared>>> requests;
  for (const auto& log : logs) {
    auto& sts = requests.emplace_back();
    for (const auto& st : log) sts.push_back(Prepare(s, st));
  }
  const bool in_tx =
      logs.front().front().sql.find("BEGIN") == 0 || logs.front().front().sql.find("START TRANSACTION") == 0;
  Counts c;
  for (size_t next = start; Clock::now() < until; ++next) {
    long rows = 0;
    try {
      long long inserted = 0;
      for (auto& p : requests[next % requests.size()]) {
        for (long long* v : p->inserted_id) *v = inserted;
        if (p->select) {
          p->st->execute(false);
          while (p->st->fetch()) {
            ++rows;
            if (p->asks_inserted_id) inserted = InsertedID(p->row);
          }
        } else {
          p->st->execute(true);
        }
      }
    } catch (const soci::soci_error& e) {
      if (in_tx) {
        try {
          s << "ROLLBACK";
        } catch (const soci::soci_error&) {
          // nothing was open
        }
      }
      if (++c.failed == 1) std::fprintf(stderr, "replay: %s\n", e.what());
      continue;
    }
    c.rows = rows;
    if (Clock::now() <= until) ++c.done;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"replay of one request's statements"};
  Target t;
  std::vector<std::string> log_paths;
  long long inserted_id = 0;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double seconds = 8;
  AddTargetOptions(app, t);
  app.add_option("--log", log_paths, "statement log of one request (repeatable)")->required();
  app.add_option("--inserted-id", inserted_id, "the id of the row the logged request inserted");
  app.add_option("--threads", threads)->check(CLI::PositiveNumber);
  app.add_option("--seconds", seconds)->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!TargetGiven(t)) return 2;
  std::vector<Request> logs;
  try {
    for (const auto& path : log_paths) logs.push_back(ReadLog(path, inserted_id));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 2;
  }

  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::atomic<long> done{0}, failed{0}, rows{0};
  std::atomic<bool> broken{false};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      try {
        Counts c = Loop(t, logs, static_cast<size_t>(i), until);
        done += c.done;
        failed += c.failed;
        rows = c.rows;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "replay failed: %s\n", e.what());
        broken = true;
      }
    });
  }
  for (auto& th : pool) th.join();
  if (broken) return 1;
  std::printf("requests=%ld statements=%zu rows=%ld failed=%ld seconds=%.3f rate=%.2f\n", done.load(), logs.front().size(),
              rows.load(), failed.load(), seconds, done / seconds);
  return 0;
}
