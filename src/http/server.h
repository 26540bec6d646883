// The HTTP/1.1 server: asynchronous accept, read and write on a few I/O threads. A request is
// handed to the router on a worker pool, because handlers block (database, Redis, the mail
// queue, bcrypt), unless the router resolves it to a chain that never blocks
// (Resolved::Inline): that one is answered on the I/O thread that read it. Connections are kept
// alive between requests and get TCP keep-alive probes.
//
// Use, from one thread:
//   routes::Server server(router, {.address = config::GetString("service.interface")});
//   if (auto err = server.Start()) { ... CRITICAL + exit 1 ... }
//   routes::WaitForStopSignal();
//   if (auto err = server.Shutdown(std::chrono::seconds(10))) router.Logger().Fatal(err->Message());
//
// Start() listens (":3456" = every address, IPv6 and IPv4 on one socket, IPv4 alone where IPv6
// is missing), writes "⇨ http server started on <address>\n" to the framework log's output and
// returns; serving runs on threads of its own. A body over body_limit answers 413
// {"message":"Request Entity Too Large"}; a request that finds queue_limit requests already
// waiting for a worker answers 503 {"message":"Service Unavailable"} at once. These answers, made
// before routing, carry the headers the router-wide steps put on every answer.
//
// Connection limits, so that slow or idle clients cannot use up the file descriptors: a new
// connection must deliver its first request head within head_timeout; a kept-alive connection
// waits idle_timeout for the next request to begin, then head_timeout for the rest of its head.
// The whole body must follow within body_timeout of the end of its head. An answer the client
// takes nothing of for write_timeout closes the connection; a slow reader that keeps taking is
// served to the end.
// Past max_connections open connections, a new one is closed as soon as it is accepted. Routes marked
// CpuHeavy wait on the CPU-heavy pool instead of the workers, under the same bound. The router
// must outlive the server. Destroying a server that was not shut down closes every connection
// at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"
#include "utils/worker_pool.h"
#include "web/web.h"

namespace tarvolo::routes {

struct ServerOptions {
  std::string address = ":3456";            // "host:port", "[v6]:port" or ":port"
  int io_threads = 0;                       // 0: one per two cores, at least 2
  int worker_threads = 0;                   // 0: four per core, at least 16
  std::size_t queue_limit = 0;              // requests waiting per pool; 0: 16 per thread of it
  utils::WorkerPool* cpu_heavy_pool = nullptr;  // null: utils::CpuHeavyPool()
  std::size_t body_limit = 8 * 1024 * 1024;  // bytes
  std::chrono::seconds tcp_keepalive{180};
  std::chrono::milliseconds head_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(75);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  std::size_t max_connections = 0;  // 0: ConnectionCap of the process's descriptor limit
};

// Descriptors kept free of connections for the database pool, Redis, mail, log files and the
// server's own event loops.
inline constexpr uint64_t kReservedDescriptors = 256;
inline constexpr std::size_t kMinConnections = 32;
// The connection cap for a soft RLIMIT_NOFILE of `descriptor_limit`: the limit minus
// kReservedDescriptors, never below kMinConnections.
std::size_t ConnectionCap(uint64_t descriptor_limit);

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and starts serving. An error when the address is malformed, taken or not allowed.
  web::ErrorPtr Start();
  // The bound address, "[::]:3456" or "127.0.0.1:3456"; port 0 in the options shows the real one.
  std::string Address() const;
  uint16_t Port() const;

  // Stops accepting, closes idle connections and waits for requests in progress to be answered.
  // An error when that takes longer than `deadline` (connections still busy then stay open until
  // the server is destroyed).
  web::ErrorPtr Shutdown(std::chrono::milliseconds deadline);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Catches SIGINT and SIGTERM from now on (idempotent). Call before threads that must not see the
// signals' default effect start; WaitForStopSignal calls it too.
void CatchStopSignals();
// Blocks until SIGINT or SIGTERM arrives and returns its number. Later signals are swallowed, so a
// second interrupt during the stop changes nothing.
int WaitForStopSignal();

}  // namespace tarvolo::routes
