// The server's connection limits: time for a request head, time idle between requests, and the
// cap on open connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <optional>
#include <thread>

#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

void FastRoute(Router& r) {
  r.GET("/fast", [](Request& req) { return req.String(200, "fast"); });
}

constexpr const char* kRequest = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

// A plain socket, so a test can send part of a request and see when the server hangs up.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : sock_(ioc_) {
    sock_.connect({net::ip::make_address("127.0.0.1"), port});
  }
  // A failed send shows in the next read.
  void Send(const std::string& bytes) {
    boost::system::error_code ec;
    net::write(sock_, net::buffer(bytes), ec);
  }

  // Reads one answer to a request sent before; false when the connection ended first.
  bool ReadAnswer() {
    std::string got;
    boost::system::error_code ec;
    net::read_until(sock_, net::dynamic_buffer(got), "fast", ec);
    return !ec && got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  }

  // How long the server took to close the connection, counted from `since`; nullopt when it was
  // still open after `limit` or sent data instead.
  std::optional<Clock::duration> ClosedAfter(Clock::time_point since, std::chrono::milliseconds limit) {
    pollfd p{sock_.native_handle(), POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since + limit - Clock::now()).count());
    if (::poll(&p, 1, std::max(left, 0)) != 1) return std::nullopt;
    char c;
    if (::recv(sock_.native_handle(), &c, 1, 0) > 0) return std::nullopt;
    return Clock::now() - since;
  }

 private:
  net::io_context ioc_;
  net::ip::tcp::socket sock_;
};

TEST(ConnectionLimits, AnUnfinishedHeadIsClosedAfterTheHeadTimeout) {
  struct Case {
    const char* name;
    bool answered_before;  // the connection was kept alive after one answer
    std::string sent;
  } cases[] = {
      {"nothing on a new connection", false, ""},
      {"half a head on a new connection", false, "GET /fast HTTP/1.1\r\nHost: x\r\n"},
      {"half a head after a kept-alive answer", true, "GET /fast HTTP/1.1\r\nHo"},
  };
  // The idle time is long, so only the head time can close these.
  TestServer srv(FastRoute, {.head_timeout = 300ms, .idle_timeout = 20s});
  ASSERT_EQ(srv.start_error, nullptr);
  for (const auto& c : cases) {
    RawConnection conn(srv.Port());
    auto since = Clock::now();
    if (c.answered_before) {
      conn.Send(kRequest);
      ASSERT_TRUE(conn.ReadAnswer()) << c.name;
      since = Clock::now();
    }
    if (!c.sent.empty()) conn.Send(c.sent);
    auto closed = conn.ClosedAfter(since, 5s);
    ASSERT_TRUE(closed.has_value()) << c.name;
    EXPECT_GE(*closed, 250ms) << c.name;
  }
}

TEST(ConnectionLimits, AnIdleKeptAliveConnectionIsClosedAfterTheIdleTimeout) {
  TestServer srv(FastRoute, {.head_timeout = 20s, .idle_timeout = 400ms});
  ASSERT_EQ(srv.start_error, nullptr);
  RawConnection conn(srv.Port());
  // Each request starts the idle time anew: pauses shorter than it keep the connection open.
  for (int i = 0; i < 3; ++i) {
    conn.Send(kRequest);
    ASSERT_TRUE(conn.ReadAnswer()) << "request " << i;
    std::this_thread::sleep_for(200ms);
  }
  auto since = Clock::now() - 200ms;
  auto closed = conn.ClosedAfter(since, 5s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_GE(*closed, 350ms);
}

TEST(ConnectionLimits, TheHeadTimeoutDoesNotCutTheIdleWait) {
  TestServer srv(FastRoute, {.head_timeout = 200ms, .idle_timeout = 20s});
  ASSERT_EQ(srv.start_error, nullptr);
  testing::HttpClient client(srv.Port());
  ASSERT_EQ(client.Request("GET", "/fast").status, 200);
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(client.Request("GET", "/fast").status, 200);
  EXPECT_EQ(client.Connections(), 1);
}

TEST(ConnectionLimits, PastTheCapANewConnectionIsClosedAtOnce) {
  constexpr int kCap = 3;
  TestServer srv(FastRoute, {.max_connections = kCap});
  ASSERT_EQ(srv.start_error, nullptr);
  std::vector<std::unique_ptr<testing::HttpClient>> open;
  for (int i = 0; i < kCap; ++i) {
    open.push_back(std::make_unique<testing::HttpClient>(srv.Port()));
    ASSERT_EQ(open.back()->Request("GET", "/fast").status, 200) << "connection " << i;
  }
  RawConnection over(srv.Port());
  over.Send(kRequest);
  EXPECT_TRUE(over.ClosedAfter(Clock::now(), 2s).has_value()) << "connection past the cap was served";
  for (auto& c : open) {
    EXPECT_EQ(c->Request("GET", "/fast").status, 200);
    EXPECT_EQ(c->Connections(), 1);
  }
  // A closed connection frees its place.
  open.front()->Close();
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(20ms);
    status = testing::HttpRequest(srv.Port(), "GET", "/fast").status;
  }
  EXPECT_EQ(status, 200);
}

TEST(ConnectionLimits, TheCapKeepsAReserveOfDescriptors) {
  struct Case {
    uint64_t limit;
    std::size_t cap;
  } cases[] = {
      {1024, 1024 - kReservedDescriptors},
      {65536, 65536 - kReservedDescriptors},
      {kReservedDescriptors + kMinConnections + 1, kMinConnections + 1},
      {kReservedDescriptors, kMinConnections},
      {20, kMinConnections},
      {UINT64_MAX, static_cast<std::size_t>(UINT64_MAX - kReservedDescriptors)},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectionCap(c.limit), c.cap) << c.limit;
}

}  // namespace
}  // namespace tarvolo::routes::test
