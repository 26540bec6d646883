// Inside the server: its state, which the connections' sessions share, and the sessions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/server.h"
#include "utils/worker_pool.h"

namespace tarvolo::routes {

namespace internal {

using tcp = boost::asio::ip::tcp;

// One connection: reads its requests, hands them to the router and writes the answers.
class Session;
// Starts serving an accepted connection; the session keeps itself alive while it is open.
void StartSession(Server::Impl& server, tcp::socket socket);
// Closes the connection on its own thread; idle_only: only when no request is in progress.
void CloseSession(const std::shared_ptr<Session>& session, bool idle_only);

}  // namespace internal

class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options);
  ~Impl();

  web::ErrorPtr Start();
  web::ErrorPtr Shutdown(std::chrono::milliseconds deadline);
  std::string Address() const { return address_; }
  uint16_t Port() const { return port_; }

  // For sessions.
  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(); }
  // Queues a request on the request workers, or on the CPU-heavy pool; false when that queue is full.
  bool Post(bool cpu_heavy, std::function<void()> fn);
  // Whether one more connection fits under the cap; Accept registers each admitted one before it
  // asks again.
  bool Admit();
  uint64_t Register(const std::shared_ptr<internal::Session>& s);
  void Unregister(uint64_t id);

 private:
  web::ErrorPtr Listen();
  void Accept();
  void CloseAll(bool idle_only);
  std::size_t QueueLimit(const utils::WorkerPool& pool) const;

  // Declared first so that sessions destroyed with the I/O context can still unregister.
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, std::weak_ptr<internal::Session>> sessions_;
  uint64_t next_id_ = 1;
  bool at_cap_ = false;

  const Router& router_;
  ServerOptions options_;
  std::size_t max_connections_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  std::string address_;
  uint16_t port_ = 0;
  // One context per I/O thread, each run by that thread alone: a connection lives on one of
  // them, so its handlers need no strand, and no completion wakes another I/O thread.
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::size_t next_context_ = 0;  // on the acceptor's thread
  utils::WorkerPool workers_;
  // Shared with the rest of the process, so the server counts its own tasks there and waits for
  // them before it goes away.
  utils::WorkerPool& cpu_heavy_;
  int cpu_heavy_tasks_ = 0;  // under mu_
  internal::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> io_threads_;
};

}  // namespace tarvolo::routes
