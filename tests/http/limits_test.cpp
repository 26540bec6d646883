// The server's connection limits: time for a request head and its body, time idle between
// requests, time for a client to take its answer, and the cap on open connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

void FastRoute(Router& r) {
  r.GET("/fast", [](Request& req) { return req.String(200, "fast"); });
  r.POST("/echo", [](Request& req) { return req.String(200, "got:" + req.Body()); });
}

// Larger than the server's send buffer and the client's receive buffer together, so a client that
// stops reading stalls the write.
const std::string& BigAnswer() {
  static const std::string big(16 << 20, 'b');
  return big;
}
void BigRoute(Router& r) {
  r.GET("/big", [](Request& req) { return req.String(200, BigAnswer()); });
}

constexpr const char* kRequest = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

// A plain socket, so a test can send part of a request and see when the server hangs up.
class RawConnection {
 public:
  // receive_buffer: a small one makes the server's writes stall as soon as the client stops reading.
  explicit RawConnection(uint16_t port, int receive_buffer = 0) : sock_(ioc_) {
    sock_.open(net::ip::tcp::v4());
    if (receive_buffer > 0) sock_.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    sock_.connect({net::ip::make_address("127.0.0.1"), port});
  }
  // A failed send shows in the next read.
  void Send(const std::string& bytes) {
    boost::system::error_code ec;
    net::write(sock_, net::buffer(bytes), ec);
  }

  // Reads one answer to a request sent before, ending in `last`; false when the connection ended
  // first.
  bool ReadAnswer(const std::string& last = "fast", const std::string& status = "200 OK") {
    std::string got;
    boost::system::error_code ec;
    net::read_until(sock_, net::dynamic_buffer(got), last, ec);
    return !ec && got.rfind("HTTP/1.1 " + status + "\r\n", 0) == 0;
  }

  // Reads everything until the server ends the connection, in pieces of `piece` bytes with
  // `pause` after each; the bytes read, or nullopt when the connection was still open at `limit`.
  std::optional<std::size_t> ReadToEnd(std::size_t piece, std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    std::vector<char> buf(piece);
    std::size_t total = 0, in_piece = 0;
    while (Clock::now() < until) {
      pollfd p{sock_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      auto n = ::recv(sock_.native_handle(), buf.data(), piece - in_piece, 0);
      if (n <= 0) return total;
      total += static_cast<std::size_t>(n);
      in_piece += static_cast<std::size_t>(n);
      if (in_piece == piece) {
        in_piece = 0;
        std::this_thread::sleep_for(pause);
      }
    }
    return std::nullopt;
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

// A body that stops, or trickles in too slowly, is cut when its time from the end of the head is
// up: whatever its framing and however recently its last byte came.
TEST(ConnectionLimits, ABodyNotWholeWithinTheBodyTimeoutIsClosed) {
  struct Case {
    const char* name;
    std::string head;
    std::string first;    // sent with the head
    std::string trickle;  // then sent every 50 ms; empty: nothing more
  } cases[] = {
      {"one byte of 200", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n", "x", ""},
      {"a chunk, then nothing", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n", ""},
      {"a byte every 50 ms of 200", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n", "", "x"},
      {"a chunk every 50 ms, never the last", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "",
       "1\r\nx\r\n"},
      {"the go-ahead, then nothing",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\nExpect: 100-continue\r\n\r\n", "", ""},
  };
  // The head and idle times are long, so only the body time can close these.
  TestServer srv(FastRoute, {.head_timeout = 20s, .idle_timeout = 20s, .body_timeout = 400ms});
  ASSERT_EQ(srv.start_error, nullptr);
  for (const auto& c : cases) {
    RawConnection conn(srv.Port());
    conn.Send(c.head + c.first);
    auto since = Clock::now();
    if (c.head.find("100-continue") != std::string::npos) {
      ASSERT_TRUE(conn.ReadAnswer("\r\n\r\n", "100 Continue")) << c.name;
    }
    std::optional<Clock::duration> closed;
    do {
      conn.Send(c.trickle);
      closed = conn.ClosedAfter(since, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since) + 50ms);
    } while (!closed && !c.trickle.empty() && Clock::now() - since < 5s);
    if (!closed) closed = conn.ClosedAfter(since, 5s);
    ASSERT_TRUE(closed.has_value()) << c.name;
    EXPECT_GE(*closed, 350ms) << c.name;
  }
}

// The bound is on the whole body, not on the head's time nor on the gaps within the body.
TEST(ConnectionLimits, ASlowSteadyBodyWithinTheBodyTimeoutIsServed) {
  struct Case {
    const char* name;
    std::string head;
    std::string piece;  // sent six times, 80 ms apart
    std::string last;
  } cases[] = {
      {"by length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n", "x", ""},
      {"chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n", "0\r\n\r\n"},
  };
  TestServer srv(FastRoute, {.head_timeout = 150ms, .idle_timeout = 20s, .body_timeout = 2s});
  ASSERT_EQ(srv.start_error, nullptr);
  for (const auto& c : cases) {
    RawConnection conn(srv.Port());
    conn.Send(c.head);
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(80ms);
      conn.Send(c.piece);
    }
    conn.Send(c.last);
    EXPECT_TRUE(conn.ReadAnswer("got:xxxxxx")) << c.name;
    // The connection stays usable: the body's time ended with the body.
    std::this_thread::sleep_for(300ms);
    conn.Send(kRequest);
    EXPECT_TRUE(conn.ReadAnswer()) << c.name;
  }
}

// The stop waits for a request whose body is still coming, but only as long as the body may take.
TEST(ConnectionLimits, AStalledBodyHoldsTheStopNoLongerThanTheBodyTimeout) {
  TestServer srv(FastRoute, {.head_timeout = 20s, .idle_timeout = 20s, .body_timeout = 400ms});
  ASSERT_EQ(srv.start_error, nullptr);
  RawConnection conn(srv.Port());
  conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\nx");
  std::this_thread::sleep_for(100ms);
  auto begin = Clock::now();
  EXPECT_EQ(srv.server->Shutdown(5s), nullptr);
  EXPECT_LT(Clock::now() - begin, 2s);
  EXPECT_TRUE(conn.ClosedAfter(begin, 1s).has_value());
}

TEST(ConnectionLimits, AnAnswerTheClientStopsTakingClosesTheConnection) {
  TestServer srv(BigRoute, {.head_timeout = 20s, .idle_timeout = 20s, .write_timeout = 300ms});
  ASSERT_EQ(srv.start_error, nullptr);
  RawConnection stopped(srv.Port(), 16 * 1024);
  stopped.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(1500ms);
  // What was already on its way still arrives, then the connection ends short of the answer.
  auto got = stopped.ReadToEnd(1 << 20, 0ms, 5s);
  ASSERT_TRUE(got.has_value()) << "the connection stayed open";
  EXPECT_LT(*got, BigAnswer().size());

  // A client that keeps taking it, with pauses shorter than the write time, gets all of it,
  // however long the whole takes.
  RawConnection slow(srv.Port(), 16 * 1024);
  slow.Send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto begin = Clock::now();
  got = slow.ReadToEnd(1 << 20, 60ms, 20s);
  ASSERT_TRUE(got.has_value());
  EXPECT_GT(*got, BigAnswer().size());
  EXPECT_GT(Clock::now() - begin, 600ms);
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
