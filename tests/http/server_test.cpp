// The server's connection handling, limits, listening and orderly stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <boost/asio.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

using namespace std::chrono_literals;

// A route that holds its worker for `hold` and tells when it has begun.
struct SlowRoute {
  std::chrono::milliseconds hold;
  // Raised on a server thread and polled from the test thread, so it has to be atomic.
  std::atomic<int> started{0};

  // The /slow handler keeps a pointer to this object, so a SlowRoute must be declared before the
  // TestServer it is installed on and so outlive it.
  void Install(Router& r) {
    r.GET("/slow", [this](Request& req) {
      ++started;
      std::this_thread::sleep_for(hold);
      return req.String(200, "done");
    });
    r.GET("/fast", [](Request& req) { return req.String(200, "fast"); });
  }
  // Polls 500 times at 10 ms, so it gives up after about 5 s. It returns nothing either way, and a
  // route that never began shows only in the caller's later expectations.
  void WaitStarted() const {
    for (int i = 0; i < 500 && started == 0; ++i) std::this_thread::sleep_for(10ms);
  }
};

TEST(Server, KeepsConnectionsAliveAndAnnouncesItsAddress) {
  SlowRoute route{0ms};
  TestServer srv([&](Router& r) { route.Install(r); });
  ASSERT_EQ(srv.start_error, nullptr);
  testing::HttpClient client(srv.Port());
  // Three requests through one client must share a single connection, which the count below
  // checks.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Request("GET", "/fast").status, 200);
  EXPECT_EQ(client.Connections(), 1);
  auto lines = srv.framework->Lines();
  ASSERT_FALSE(lines.empty());
  // TestServer binds to port 0, so the expected line has to be built from the port the system
  // handed out.
  EXPECT_EQ(lines[0], "\u21E8 http server started on 127.0.0.1:" + std::to_string(srv.Port()) + "\n");
}

TEST(Server, RefusesATooLargeBodyWith413) {
  TestServer srv([](Router& r) { r.POST("/echo", [](Request& req) { return req.String(200, req.Body()); }); },
                 ServerOptions{.body_limit = 1024});
  // A body of exactly 1024 bytes still passes: the limit is inclusive.
  EXPECT_EQ(srv.Request("POST", "/echo", std::string(1024, 'x')).status, 200);
  auto res = srv.Request("POST", "/echo", std::string(4096, 'x'));
  EXPECT_EQ(res.status, 413) << res.error;
  EXPECT_EQ(res.body, "{\"message\":\"Request Entity Too Large\"}\n");
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=UTF-8");
}

// Clients such as curl announce larger bodies and wait for the go-ahead before sending them.
TEST(Server, AnswersExpectContinueBeforeReadingTheBody) {
  TestServer srv([](Router& r) { r.POST("/echo", [](Request& req) { return req.String(200, req.Body()); }); });
  namespace net = boost::asio;
  // A raw socket lets the test hold the body back and see the interim answer separately from the
  // final one.
  net::io_context ioc;
  net::ip::tcp::socket sock(ioc);
  sock.connect({net::ip::make_address("127.0.0.1"), srv.Port()});
  // Only the headers go out here; the five announced bytes stay back. "Connection: close" makes
  // the server close after its answer, which is what ends the last read.
  net::write(sock, net::buffer(std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                           "Expect: 100-continue\r\nConnection: close\r\n\r\n")));
  std::string got;
  // Returns at the blank line that ends the interim answer. A server that read the body first
  // would leave both sides waiting here.
  net::read_until(sock, net::dynamic_buffer(got), "\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << got;
  net::write(sock, net::buffer(std::string("hello")));
  boost::system::error_code ec;
  // Appends to what `got` already holds. The end of the stream arrives as an error in `ec`; the
  // overload without it would throw.
  net::read(sock, net::dynamic_buffer(got), ec);  // until the server closes
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 5), "hello");
}

TEST(Server, ListenFailuresAreErrorValues) {
  TestServer first([](Router&) {});
  ASSERT_EQ(first.start_error, nullptr);
  Router r(std::make_shared<FrameworkLogger>(std::make_shared<LogCapture>(), FrameworkLevel::Error, false));
  // Three different failures: a port that `first` already holds, an address without a port, and a
  // port above 65535. Each must come back from Start as an error naming the address, not as an
  // exception.
  for (std::string address : {"127.0.0.1:" + std::to_string(first.Port()), std::string("no-port"),
                              std::string("127.0.0.1:99999")}) {
    Server taken(r, {.address = address});
    auto err = taken.Start();
    ASSERT_NE(err, nullptr) << address;
    EXPECT_NE(err->Message().find("listen tcp " + address), std::string::npos) << err->Message();
  }
}

TEST(Server, EmptyHostListensOnEveryAddress) {
  auto capture = std::make_shared<LogCapture>();
  Router r(std::make_shared<FrameworkLogger>(capture, FrameworkLevel::Error, false));
  r.Use(AccessLogStep(capture, false));
  r.GET("/", [](Request& req) { return req.String(200, req.RemoteAddress()); });
  // TestServer overwrites the address with loopback, so this test builds its own router and server
  // to listen with an empty host.
  Server server(r, {.address = ":0"});
  ASSERT_EQ(server.Start(), nullptr);
  auto v4 = testing::HttpRequest(server.Port(), "GET", "/");
  EXPECT_EQ(v4.status, 200);
  EXPECT_EQ(v4.body, "127.0.0.1");  // not the IPv4-mapped IPv6 form
  // The IPv6 half runs only when the server reports the IPv6 wildcard address, so a machine
  // without IPv6 can still pass the test.
  if (server.Address().rfind("[::]:", 0) == 0) {
    testing::HttpClient v6(server.Port(), "::1");
    auto res = v6.Request("GET", "/");
    EXPECT_EQ(res.status, 200) << res.error;
    EXPECT_EQ(res.body, "::1");
  }
}

TEST(Server, ShutdownWaitsForTheRunningRequestAndClosesIdleOnes) {
  SlowRoute route{400ms};
  TestServer srv([&](Router& r) { route.Install(r); });
  // This client has to live through the shutdown: its open connection without a request is the
  // idle one that must not hold Shutdown up.
  testing::HttpClient idle(srv.Port());
  ASSERT_EQ(idle.Request("GET", "/fast").status, 200);  // stays open, idle
  auto running = std::async(std::launch::async, [&] { return srv.Request("GET", "/slow"); });
  // Without this wait Shutdown could begin before the request reached its handler, and there would
  // be nothing to wait for.
  route.WaitStarted();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(srv.server->Shutdown(5s), nullptr);
  // The handler sleeps 400 ms and its start is noticed within roughly one 10 ms poll, so a waiting
  // Shutdown takes nearly 400 ms. The bound of 200 ms leaves room for slow scheduling, yet still
  // catches a Shutdown that returns at once.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);
  auto res = running.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "done");
  // An answer finished during the shutdown must tell the client that the connection will not be
  // reused.
  EXPECT_FALSE(res.keep_alive);
  // Status 0 means that no HTTP answer came back.
  EXPECT_EQ(srv.Request("GET", "/fast").status, 0);  // no longer accepting
}

TEST(Server, ShutdownFailsWhenARequestOutlastsTheDeadline) {
  // Far longer than the 200 ms deadline below: about 1.3 s of the sleep is still left when
  // Shutdown gives up.
  SlowRoute route{1500ms};
  TestServer srv([&](Router& r) { route.Install(r); });
  auto running = std::async(std::launch::async, [&] { return srv.Request("GET", "/slow"); });
  route.WaitStarted();
  auto err = srv.server->Shutdown(200ms);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Message().find("deadline"), std::string::npos);
  srv.server.reset();  // waits for the handler, closes the connection
  // Only collects the request's thread; its outcome is not checked, since the server has gone away
  // under it.
  running.get();
}

TEST(Server, AnswersInlineRoutesWhileEveryWorkerIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  // Plain variables suffice: each is written in a handler and read only after both answers have
  // arrived.
  std::thread::id worker, io;
  auto frame = [&](Router& r) {
    r.GET("/hold", [&](Request& req) {
      worker = std::this_thread::get_id();
      held = true;
      released.wait();
      return req.String(200, "held");
    });
    // Blocking::Never keeps this handler off the worker pool, so it can answer while the only
    // worker is held.
    r.Add("GET", "/inline", [&](Request& req) {
      io = std::this_thread::get_id();
      return req.String(200, "inline");
    }, {}, Blocking::Never);
  };
  // With one worker, a single held request uses up the whole pool.
  TestServer srv(frame, {.io_threads = 1, .worker_threads = 1});
  ASSERT_EQ(srv.start_error, nullptr);
  auto holding = std::async(std::launch::async, [&] { return srv.Request("GET", "/hold"); });
  for (int i = 0; i < 500 && !held; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(held);
  // The only worker waits; the inline route, a 404 and a 405 are answered all the same.
  auto res = srv.Request("GET", "/inline");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "inline");
  EXPECT_EQ(srv.Request("GET", "/missing").status, 404);
  EXPECT_EQ(srv.Request("POST", "/inline").status, 405);
  // Must come before holding.get(), which would otherwise wait for ever on the blocked handler.
  release.set_value();
  EXPECT_EQ(holding.get().body, "held");
  EXPECT_NE(worker, io);
  // One line each for /hold, /inline, /missing and the refused POST: answers without a matching
  // route are logged too.
  EXPECT_EQ(srv.access->Lines().size(), 4u);
}

// A route that waits until the test lets it go, and tells when it has begun.
struct HeldRoute {
  std::promise<void> release;
  // Initialised from `release`, so it must stay declared after it. A shared future lets several
  // handlers wait for the one release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::once_flag once;

  // Both the test and ReleaseAtEnd call this, and a second set_value on the same promise would
  // throw; call_once turns later calls into no-ops.
  void Release() {
    std::call_once(once, [this] { release.set_value(); });
  }
  // The handler refers to this object, so the HeldRoute must outlive the server. Each call raises
  // `started` before it blocks, so `started` counts requests that reached a worker, not queued
  // ones.
  Handler Handle() {
    return [this](Request& req) {
      ++started;
      released.wait();
      return req.String(200, "held");
    };
  }
  // Tells whether `count` handlers have begun within about 5 s, so callers can assert on it.
  bool WaitStarted(int count) const {
    for (int i = 0; i < 500 && started < count; ++i) std::this_thread::sleep_for(10ms);
    return started >= count;
  }
};

// Declared after the server, so that a failed assertion never leaves the server waiting on a route.
struct ReleaseAtEnd {
  HeldRoute& route;
  ~ReleaseAtEnd() { route.Release(); }
};

// The message is pasted into the expected JSON unescaped, so it must not contain quotes or
// backslashes.
void ExpectCorsError(const testing::HttpResponse& res, int status, const std::string& message) {
  EXPECT_EQ(res.status, status) << res.error;
  EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(res.body, "{\"message\":\"" + message + "\"}\n");
}

TEST(Server, AFullQueueAnswers503AtOnce) {
  HeldRoute held;
  TestServer srv([&](Router& r) {
    r.Use(CorsStep());
    r.GET("/hold", held.Handle());
  }, {.worker_threads = 1, .queue_limit = 1});
  ReleaseAtEnd at_end{held};
  ASSERT_EQ(srv.start_error, nullptr);
  auto first = std::async(std::launch::async, [&] { return srv.Request("GET", "/hold"); });
  // The first request must be in its handler before more are sent; while still queued it would
  // take the single queue place itself.
  ASSERT_TRUE(held.WaitStarted(1));
  // The worker is taken and the queue holds one: of two more requests, one waits and one is refused.
  std::vector<std::future<testing::HttpResponse>> more;
  for (int i = 0; i < 2; ++i) more.push_back(std::async(std::launch::async, [&] { return srv.Request("GET", "/hold"); }));
  int refused = -1;
  // Which of the two is refused depends on timing, so both are polled. Nothing accepted can finish
  // before Release, so a future that is ready now holds the refusal.
  for (int round = 0; round < 500 && refused < 0; ++round) {
    for (int i = 0; i < 2; ++i) {
      if (more[i].wait_for(10ms) == std::future_status::ready) refused = i;
    }
  }
  ASSERT_GE(refused, 0) << "no request was refused while the queue was full";
  ExpectCorsError(more[refused].get(), 503, "Service Unavailable");
  held.Release();
  EXPECT_EQ(first.get().body, "held");
  EXPECT_EQ(more[1 - refused].get().body, "held");
}

TEST(Server, AnswersMadeBeforeRoutingCarryTheCrossOriginHeaders) {
  TestServer srv([](Router& r) {
    r.Use(CorsStep());
    r.POST("/echo", [](Request& req) { return req.String(200, req.Body()); });
  }, ServerOptions{.body_limit = 1024});
  ASSERT_EQ(srv.start_error, nullptr);
  ExpectCorsError(srv.Request("POST", "/echo", std::string(4096, 'x')), 413, "Request Entity Too Large");
  // A single 20 KiB header is enough to exceed what the server accepts for the header block.
  ExpectCorsError(srv.Request("GET", "/echo", "", {{"X-Big", std::string(20 * 1024, 'y')}}), 431,
                  "Request Header Fields Too Large");

  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket sock(ioc);
  sock.connect({net::ip::make_address("127.0.0.1"), srv.Port()});
  // The third line has no colon and so is not a valid header. It is written by hand over a raw
  // socket to reach the server exactly like this.
  net::write(sock, net::buffer(std::string("GET /echo HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n")));
  std::string got;
  boost::system::error_code ec;
  net::read(sock, net::dynamic_buffer(got), ec);  // until the server closes
  EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << got;
  // Matching the blank line together with the JSON shows that the body follows the headers
  // directly, with no chunk size between.
  EXPECT_NE(got.find("\r\n\r\n{\"message\":\"Bad Request\"}\n"), std::string::npos) << got;
}

TEST(Server, CpuHeavyRoutesLeaveTheRequestWorkersFree) {
  HeldRoute held;
  // The server gets only a pointer to this pool, so the pool is declared first and destroyed after
  // it.
  utils::WorkerPool cpu(1);
  std::atomic<bool> on_cpu_pool{false};
  TestServer srv([&](Router& r) {
    r.Add("POST", "/hash", [&, handle = held.Handle()](Request& req) {
      // Stored before `handle` raises `started`, so the flag is already set when WaitStarted
      // returns.
      on_cpu_pool = cpu.OnThisPool();
      return handle(req);
    }, {}, Blocking::CpuHeavy);
    r.GET("/plain", [](Request& req) { return req.String(200, "plain"); });
  }, {.worker_threads = 1, .cpu_heavy_pool = &cpu});
  ReleaseAtEnd at_end{held};
  ASSERT_EQ(srv.start_error, nullptr);
  auto hashing = std::async(std::launch::async, [&] { return srv.Request("POST", "/hash"); });
  ASSERT_TRUE(held.WaitStarted(1));
  EXPECT_TRUE(on_cpu_pool);
  // The one request worker is free while the CPU-heavy pool is busy.
  EXPECT_EQ(srv.Request("GET", "/plain").body, "plain");
  held.Release();
  EXPECT_EQ(hashing.get().body, "held");
}

TEST(StopSignals, FirstSignalStopsAndLaterOnesAreSwallowed) {
  // Must come before the first raise: by default SIGTERM would end the test process.
  CatchStopSignals();
  ::raise(SIGTERM);
  // The signal was raised before this call, so it has to be remembered until someone waits for it.
  EXPECT_EQ(WaitForStopSignal(), SIGTERM);
  ::raise(SIGINT);  // would end the process if it were not caught
  ::raise(SIGINT);
  SUCCEED();
}

}  // namespace
}  // namespace tarvolo::routes::test
