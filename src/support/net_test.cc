/*
 * Runs the address splitter and real loopback TCP connections through reads, writes, deadlines and
 * closing. Most socket tests start from connected(), which listens on a free port, dials it and
 * hands back both ends. An Error converts to true on failure, so the tests assert that calls are
 * false, and they compare message text where the wording matters.
 */
#include "support/net.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/format.h"

namespace support {
namespace {

using std::chrono::milliseconds;

TEST(Net, SplitHostPort) {
  struct Case {
    std::string in, host;
    uint16_t port;
    std::string err;
  };
  // An empty err marks a case that must succeed; host and port are compared only for those. 65536
  // is one past the largest uint16_t, and "::1:80" shows that the last colon splits an address
  // without brackets.
  Case cases[] = {
      {"127.0.0.1:27801", "127.0.0.1", 27801, ""},
      {"play.example:1", "play.example", 1, ""},
      {"[::1]:80", "::1", 80, ""},
      {"::1:80", "::1", 80, ""},
      {":80", "", 80, ""},
      {"host", "", 0, "address host: missing port"},
      {"host:", "", 0, "address host:: invalid port"},
      {"host:65536", "", 0, "address host:65536: invalid port"},
      {"host:-1", "", 0, "address host:-1: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string host;
    uint16_t port = 0;
    Error err = SplitHostPort(c.in, &host, &port);
    EXPECT_EQ(err.message(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

struct Pair {
  std::unique_ptr<TcpConn> client, server;
};

// One thread can do both ends, because the system completes the connection from the listen backlog
// before Accept is called. When a step fails, the pointers not yet filled stay null, so callers
// check both before use.
Pair connected(const std::string& dialHost = "127.0.0.1") {
  Pair p;
  std::unique_ptr<TcpListener> l;
  if (TcpListener::Listen("127.0.0.1:0", &l)) return p;
  std::string addr = Sprintf("%s:%d", dialHost, l->Port());
  if (TcpConn::Dial(Context::Background(), addr, std::chrono::seconds(5), &p.client)) return p;
  l->Accept(Clock::now() + std::chrono::seconds(5), &p.server);
  return p;
}

TEST(Net, ReadWriteAndEnd) {
  Pair p = connected();
  ASSERT_TRUE(p.client && p.server);
  ASSERT_FALSE(p.client->Write("hello", 5));
  ASSERT_FALSE(p.client->CloseWrite());
  std::string got;
  char buf[16];
  size_t n = 0;
  // Without a deadline a lost end of stream would hang the test instead of failing it.
  p.server->SetReadDeadline(Clock::now() + std::chrono::seconds(5));
  while (!p.server->Read(buf, sizeof buf, &n) && n > 0) got.append(buf, n);
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(n, 0u) << "the end of the stream reads as 0 bytes";
}

TEST(Net, NameWithSeveralAddresses) {
  // "localhost" may give ::1 first; the IPv4 listener must still be reached.
  Pair p = connected("localhost");
  EXPECT_TRUE(p.client && p.server);
}

TEST(Net, Deadlines) {
  Pair p = connected();
  ASSERT_TRUE(p.client && p.server);
  char buf[4];
  size_t n = 0;
  p.client->SetReadDeadline(Clock::now() + milliseconds(150));
  auto start = Clock::now();
  Error err = p.client->Read(buf, sizeof buf, &n);
  EXPECT_TRUE(err.Is(ErrTimeout)) << err.message();
  // 10 ms less than the deadline, as slack for timer rounding.
  EXPECT_GE(Clock::now() - start, milliseconds(140));

  // The peer never reads: the buffers fill and the write runs into its deadline.
  std::string chunk(1 << 20, 'x');
  p.client->SetWriteDeadline(Clock::now() + milliseconds(300));
  err = Error();
  // The deadline is a fixed moment shared by all the writes, not a fresh 300 ms for each; 256
  // chunks of 1 MiB bound the loop if it never fires.
  for (int i = 0; i < 256 && !err; ++i) err = p.client->Write(chunk.data(), chunk.size());
  EXPECT_EQ(err.message(), "write to " + p.client->RemoteAddr() + ": i/o timeout");

  p.client->SetDeadline(std::nullopt);
  // The peer has unread data from the writes above, yet the past deadline must still win.
  p.server->SetReadDeadline(Clock::now() - milliseconds(1));
  EXPECT_TRUE(p.server->Read(buf, sizeof buf, &n).Is(ErrTimeout)) << "a past deadline fails at once";
}

TEST(Net, AcceptAndListenerClose) {
  std::unique_ptr<TcpListener> l;
  ASSERT_FALSE(TcpListener::Listen("127.0.0.1:0", &l));
  std::unique_ptr<TcpConn> c;
  EXPECT_TRUE(l->Accept(Clock::now() + milliseconds(100), &c).Is(ErrTimeout));
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    l->Close();
  });
  // With no deadline, only the Close() from the other thread can end this wait.
  Error err = l->Accept(std::nullopt, &c);
  closer.join();
  EXPECT_EQ(err.message(), "accept: listener closed");
}

}  // namespace
}  // namespace support
