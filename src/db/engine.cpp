#include <soci/mysql/soci-mysql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "db/engine_internal.h"
#include "log/log.h"
#include "utils/host_port.h"

namespace tarvolo::db {
namespace internal {

void LogStatement(Shared& sh, const std::string& sql, const Params& params) {
  if (!sh.opts.show_sql || !sh.opts.log) return;
  std::string line = "[SQL] [INFO] " + log::LocalDateTime(std::chrono::system_clock::now(), true) + " " + log::EscapeControl(sql);
  if (!params.empty()) {
    line += " [";
    for (size_t i = 0; i < params.size(); ++i) {
      if (i) line += ' ';
      const Value& v = params[i];
      if (v.secret) line += "***";
      else if (v.IsNull()) line += "NULL";
      else if (v.IsInt()) line += std::to_string(v.Int());
      else line += log::Quote(v.Text());
    }
    line += "]";
  }
  sh.opts.log->Write(line + "\n");
}

void LogWarning(Shared& sh, const std::string& text) {
  if (sh.opts.log) sh.opts.log->Write("[SQL] [WARN] " + log::LocalDateTime(std::chrono::system_clock::now(), true) + " " + log::EscapeControl(text) + "\n");
}

std::string QuoteText(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

namespace {

// Per session; negative in the pragma means KiB rather than pages.
constexpr int kSQLiteCacheKiB = 256;
constexpr int kSQLiteBusyMillis = 10000;

// The addresses to try for a MySQL host. The client library takes the name "localhost" for its
// Unix socket and drops the port, so that name is resolved here and reached over TCP like any other.
std::vector<std::string> TcpHosts(const std::string& host) {
  if (::strcasecmp(host.c_str(), "localhost") != 0) return {host};
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[NI_MAXHOST];
      if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
  }
  if (out.empty()) out = {"127.0.0.1", "::1"};
  return out;
}

// SOCI's own logger keeps a copy of every statement text it prepares; ours is LogStatement.
class NoQueryLog final : public soci::logger_impl {
 public:
  void start_query(std::string const&) override {}

 private:
  soci::logger_impl* do_clone() const override { return new NoQueryLog; }
};

void ConnectMySQL(const Options& o, Conn& c) {
  const std::vector<std::string> hosts = TcpHosts(o.host);
  for (size_t i = 0; i < hosts.size(); ++i) {
    std::string cs = "host=" + QuoteText(hosts[i]) + " port=" + std::to_string(o.port) + " user=" + QuoteText(o.user) +
                     " password=" + QuoteText(o.password) + " db=" + QuoteText(o.database) + " charset=utf8mb4";
    try {
      c.session.open(soci::mysql, cs);
      break;
    } catch (const soci::soci_error&) {
      if (i + 1 == hosts.size()) throw;  // the last address's failure is the one reported
    }
  }
  c.session.once << "SET NAMES utf8mb4";
}

void Connect(const Options& o, Conn& c) {
  c.session.set_logger(soci::logger(new NoQueryLog));
  if (o.type == DBType::MySQL) return ConnectMySQL(o, c);
  std::string path = o.path;
  std::string cs = path.find_first_of(" \"=") == std::string::npos ? "db=" + path : "db=\"" + path + "\"";
  c.session.open(soci::sqlite3, cs);
  // The busy timeout first, so that switching to WAL waits for other connections too.
  c.session.once << "PRAGMA busy_timeout = " << kSQLiteBusyMillis;
  std::string mode;
  c.session.once << "PRAGMA journal_mode = WAL", soci::into(mode);
  c.session.once << "PRAGMA synchronous = NORMAL";
  // Each of the pool's sessions keeps a page cache of its own, so the default 2 MiB each was most
  // of the server's memory under load. Pages it drops are still in the kernel's file cache.
  c.session.once << "PRAGMA cache_size = " << -kSQLiteCacheKiB;
}
}  // namespace

Shared::~Shared() = default;

web::Result<std::unique_ptr<Conn>> Shared::Acquire() {
  if (max > 0) slots.Acquire();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!idle.empty()) {
      auto c = std::move(idle.back());
      idle.pop_back();
      return c;
    }
    ++open;
  }
  auto failed = [this](const std::string& what) -> web::ErrorPtr {
    {
      std::lock_guard<std::mutex> lock(mu);
      --open;
    }
    if (max > 0) slots.Release();
    return DBError(what, {Secret(opts.password)});
  };
  auto c = std::make_unique<Conn>();
  c->type = opts.type;
  try {
    Connect(opts, *c);
    return c;
  } catch (const soci::soci_error& e) {
    return failed(e.get_error_message());
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

std::unique_lock<std::timed_mutex> Shared::LockWriter() {
  std::unique_lock<std::timed_mutex> held(writer, std::defer_lock);
  if (opts.type == DBType::SQLite) (void)held.try_lock_for(std::chrono::milliseconds(kSQLiteBusyMillis));
  return held;
}

void Shared::Release(std::unique_ptr<Conn> c) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (c->broken) {
      --open;
    } else {
      idle.push_back(std::move(c));
    }
  }
  if (max > 0) slots.Release();
}

namespace {
class DBFailure final : public Error {
 public:
  DBFailure(std::string text, Fault fault) : text_(std::move(text)), fault_(fault) {}
  std::string Message() const override { return text_; }
  Fault fault() const { return fault_; }

 private:
  std::string text_;
  Fault fault_;
};
}  // namespace

web::ErrorPtr DBError(const std::string& what, const Params& params, Fault fault) {
  std::string text = what;
  for (const Value& v : params) {
    if (!v.secret || !v.IsText() || v.Text().size() < 3) continue;
    for (size_t at; (at = text.find(v.Text())) != std::string::npos;) text.replace(at, v.Text().size(), "***");
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (fault == Fault::Other) return web::MakeError(text);
  return std::make_shared<DBFailure>(std::move(text), fault);
}

Fault Classify(const soci::soci_error& e) {
  constexpr unsigned kDuplicateEntry = 1062, kLockWaitTimeout = 1205, kDeadlock = 1213;
  if (const auto* my = dynamic_cast<const soci::mysql_soci_error*>(&e)) {
    if (my->err_num_ == kDuplicateEntry) return Fault::DuplicateKey;
    if (my->err_num_ == kDeadlock || my->err_num_ == kLockWaitTimeout) return Fault::Deadlock;
    return Fault::Other;
  }
  if (const auto* lite = dynamic_cast<const soci::sqlite3_soci_error*>(&e)) {
    // The primary result code; the text tells a unique key from the other constraints.
    if ((lite->result() & 0xff) == SQLITE_CONSTRAINT &&
        e.get_error_message().find("UNIQUE constraint failed") != std::string::npos) {
      return Fault::DuplicateKey;
    }
  }
  return Fault::Other;
}

web::Result<int64_t> LastInsertID(Shared& sh, Conn& c) {
  std::vector<Row> rows;
  const char* sql = c.type == DBType::MySQL ? "SELECT LAST_INSERT_ID()" : "SELECT last_insert_rowid()";
  static const std::vector<Col> kInt = {Col::Int};
  if (auto err = Run(sh, c, sql, {}, &kInt, &rows)) return err;
  if (rows.empty()) return web::MakeError("no inserted id");
  return rows[0][0].Int();
}

}  // namespace internal

namespace {
web::ErrorPtr RunTransaction(const std::shared_ptr<internal::Shared>& sh, internal::Conn& c,
                             const std::function<web::ErrorPtr(Executor& tx)>& fn);

// A Tx borrows the session of Engine::Transaction (in_tx) or of Engine::Pinned.
class Tx final : public Executor {
 public:
  Tx(std::shared_ptr<internal::Shared> sh, internal::Conn& c, bool in_tx)
      : Executor(std::move(sh)), c_(c), in_tx_(in_tx) {}
  web::ErrorPtr Transaction(const std::function<web::ErrorPtr(Executor& tx)>& fn) override {
    return in_tx_ ? fn(*this) : RunTransaction(shared_, c_, fn);
  }

 protected:
  web::ErrorPtr With(const std::function<web::ErrorPtr(internal::Conn&)>& fn) override { return fn(c_); }
  bool InTransaction() const override { return true; }

 private:
  internal::Conn& c_;
  bool in_tx_;
};

web::ErrorPtr RunTransactionOnce(const std::shared_ptr<internal::Shared>& sh, internal::Conn& c,
                                 const std::function<web::ErrorPtr(Executor& tx)>& fn) {
  const char* begin = c.type == DBType::SQLite ? "BEGIN IMMEDIATE" : "START TRANSACTION";
  if (auto err = internal::Run(*sh, c, begin, {}, nullptr, nullptr)) return err;
  Tx tx(sh, c, true);
  web::ErrorPtr err = fn(tx);
  if (!err) err = internal::Run(*sh, c, "COMMIT", {}, nullptr, nullptr);
  if (err) {
    if (internal::Run(*sh, c, "ROLLBACK", {}, nullptr, nullptr)) c.broken = true;
  }
  // Entries read by others while the transaction was open may predate its changes.
  if (sh->cache) sh->cache->InvalidateAll();
  return err;
}

// MySQL picks one of two transactions that wait on each other's row locks and rolls it back; run
// again, it finds the rows the other one committed.
web::ErrorPtr RunTransaction(const std::shared_ptr<internal::Shared>& sh, internal::Conn& c,
                             const std::function<web::ErrorPtr(Executor& tx)>& fn) {
  constexpr int kAttempts = 4;
  web::ErrorPtr err;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    err = RunTransactionOnce(sh, c, fn);
    if (FaultOf(err) != Fault::Deadlock || c.broken || attempt == kAttempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
  }
  return err;
}
}  // namespace

Fault FaultOf(const web::ErrorPtr& err) {
  const auto* failure = dynamic_cast<const internal::DBFailure*>(err.get());
  return failure ? failure->fault() : Fault::Other;
}

DBType Executor::Type() const { return shared_->opts.type; }

std::string_view Executor::ForUpdate() const { return Type() == DBType::MySQL ? " FOR UPDATE" : ""; }

web::Result<std::shared_ptr<Engine>> Engine::Open(Options o) {
  auto sh = std::make_shared<internal::Shared>();
  if (o.type == DBType::SQLite) {
    // Memory statistics put one process-wide mutex around every allocation of SQLite, which
    // every concurrent statement then queued on. Only possible before SQLite starts; a refusal
    // (already started) just keeps them.
    static std::once_flag no_memstatus;
    std::call_once(no_memstatus, [] { sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    if (o.path.empty()) o.path = "./db.db";
    std::error_code ec;
    auto abs = std::filesystem::absolute(o.path, ec);
    sh->identity = "sqlite:" + (ec ? o.path : abs.lexically_normal().string());
    // WAL lets readers run beside one writer, so reads scale with the cores; writers queue on
    // the lock (busy timeout) whatever the count.
    sh->max = o.max_connections > 0 ? o.max_connections
                                    : static_cast<int>(std::max(8u, std::thread::hardware_concurrency()));
  } else {
    sh->identity = "mysql:" + utils::JoinHostPort(o.host, o.port) + "/" + o.database;
    sh->max = o.max_connections;
  }
  if (sh->max > 0) sh->slots.Release(static_cast<std::size_t>(sh->max));
  sh->opts = std::move(o);
  return std::shared_ptr<Engine>(new Engine(std::move(sh)));
}

Engine::~Engine() = default;

void Engine::SetCache(std::shared_ptr<Cache> cache) { shared_->cache = std::move(cache); }

std::string Engine::Identity() const { return shared_->identity; }

web::ErrorPtr Engine::With(const std::function<web::ErrorPtr(internal::Conn&)>& fn) {
  auto c = shared_->Acquire();
  if (!c.ok()) return c.err;
  internal::SessionGuard held(*shared_, std::move(c.value));
  return fn(held.conn());
}

web::ErrorPtr Engine::WithWrite(const std::function<web::ErrorPtr(internal::Conn&)>& fn) {
  auto writing = shared_->LockWriter();
  return With(fn);
}

web::ErrorPtr Engine::Transaction(const std::function<web::ErrorPtr(Executor& tx)>& fn) {
  // Every transaction counts as a writer: they begin IMMEDIATE, taking SQLite's write lock.
  return WithWrite([&](internal::Conn& c) { return RunTransaction(shared_, c, fn); });
}

web::ErrorPtr Engine::Pinned(const std::function<web::ErrorPtr(Executor& on)>& fn) {
  return With([&](internal::Conn& c) -> web::ErrorPtr {
    Tx on(shared_, c, false);
    return fn(on);
  });
}

}  // namespace tarvolo::db
