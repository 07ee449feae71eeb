/*
 * Runs Client against real loopback connections and checks the bytes it sends, the errors it
 * returns and how long it takes. A TestPeer listens before the client dials; its own thread
 * accepts one connection, records the request and plays a script. Tests call Join() after the
 * client call and before they look at request() or at data the script stored, because the peer's
 * thread writes both. Refused, hanging and concurrent connections use a plain listener instead,
 * and the default limits are checked with no connection at all.
 */
#include "launchwire/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launchwire/testpeer.h"
#include "support/format.h"

namespace launchwire {
namespace {

using std::chrono::milliseconds;
using vornwire::Bytes;

// Sets each field to something other than its default, so a value lost on the way shows up.
// Framed, this reply takes 43 bytes: 2 of length, 2 of opcode, 3 for OK and Protocol, 32 for the
// five strings with their counts and 4 for the two numbers.
Status readyStatus() {
  Status s;
  s.OK = true;
  s.Protocol = 1;
  s.Game = "3569";
  s.DisplayName = "Test";
  s.Version = "1.0";
  s.Commit = "c0ffee";
  s.BuildTime = "today";
  s.Players = 5;
  s.MaxSessions = 50;
  return s;
}

// Both limits are shorter than the ten seconds the peer allows for its accept, its read and Drain,
// so in a stuck exchange the client gives up first and reports its own error.
Client shortClient(const TestPeer& peer) {
  Client c;
  c.Addr = peer.addr();
  c.DialTimeout = milliseconds(2000);
  c.IOTimeout = milliseconds(3000);
  return c;
}

TEST(Client, StatusRequestOnTheWire) {
  Bytes received;
  TestPeer peer([&](Conn& c) {
    TestPeer::Send(c, TestPeer::Frame(EncodeStatusReply(readyStatus())));
    // Everything the client sends after the request would show up here.
    c.SetReadDeadline(support::Clock::now() + std::chrono::seconds(5));
    uint8_t buf[64];
    // The loop ends when the client hangs up or the five seconds run out. Either way received
    // stays empty if the request was all the client sent.
    size_t got = 0;
    while (!c.Read(buf, sizeof buf, &got) && got > 0) received.insert(received.end(), buf, buf + got);
  });
  ASSERT_EQ(peer.error(), "");
  Status st;
  support::Error err = shortClient(peer).Status(support::Context::Background(), &st);
  peer.Join();
  ASSERT_FALSE(err) << err.message();
  // request() holds the message without its length, so Frame puts the two length bytes back. The
  // length counts itself: 2 bytes plus the 2 of the opcode give 4.
  EXPECT_EQ(TestPeer::Frame(peer.request()), B({0x04, 0x00, 0x6C, 0x01}));
  EXPECT_TRUE(received.empty()) << "nothing after the request";
  EXPECT_EQ(st.DisplayName, "Test");
  EXPECT_EQ(st.Players, 5);
}

TEST(Client, AuthRequestOnTheWire) {
  TestPeer peer(TestPeer::Reply(TestPeer::Frame(EncodeAuthReply(AuthReply{true, 77, "lbl", ""}))));
  AuthReply r;
  support::Error err = shortClient(peer).Authenticate(support::Context::Background(), "a@b.c", "", "pwd", &r);
  peer.Join();
  ASSERT_FALSE(err) << err.message();
  // 0x12 is 18: 2 length bytes, 2 of opcode, 2+5 for the email, 2+0 for the empty account and 2+3
  // for the password. An empty string still sends its count.
  EXPECT_EQ(TestPeer::Frame(peer.request()),
            B({0x12, 0x00, 0x6C, 0x03, 0x05, 0x00, 'a', '@', 'b', '.', 'c', 0x00, 0x00, 0x03, 0x00, 'p', 'w', 'd'}));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.AccountID, 77u);
  EXPECT_EQ(r.Label, "lbl");
}

TEST(Client, LongEmailSentAs1024Bytes) {
  TestPeer peer(TestPeer::Reply(TestPeer::Frame(EncodeAuthReply(AuthReply{false, 0, "", "no"}))));
  AuthReply r;
  support::Error err =
      shortClient(peer).Authenticate(support::Context::Background(), std::string(2000, 'x'), "", "", &r);
  peer.Join();
  ASSERT_FALSE(err) << err.message();
  const Bytes& m = peer.request();
  // Opcode, email count, the 1024 bytes kept of the 2000, then one zero count each for account and
  // password: 1032 bytes.
  ASSERT_EQ(m.size(), 2u + 2 + 1024 + 2 + 2);
  // The count is sent low byte first, so 1024 arrives as 00 04.
  EXPECT_EQ(m[2] | m[3] << 8, 1024);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Reason, "no");
}

// Replies a hostile or broken launcher port can give, each with the exact error the player sees.
TEST(Client, HostileReplies) {
  Bytes status = TestPeer::Frame(EncodeStatusReply(readyStatus()));
  Bytes cutBody = B({0x07, 0x00, 0x6C, 0x02, 0x01, 0x01, 0x00});  // ends after Protocol
  // The count 01 04 means 1025 although a single byte follows. The expected error names the limit,
  // not a short buffer, so the count must be checked before the text is read.
  Bytes longString = B({0x0A, 0x00, 0x6C, 0x02, 0x01, 0x01, 0x00, 0x01, 0x04, 'x'});
  Bytes trailing = status;
  for (int i = 0; i < 10; ++i) trailing.push_back(0xEE);
  // Makes the frame's length cover the ten extra bytes, 43 + 10 = 53; otherwise they would lie
  // outside the message. Changing the low byte is enough while the total stays below 256.
  trailing[0] = static_cast<uint8_t>(trailing.size());
  struct Case {
    const char* name;
    TestPeer::Script script;
    std::string err;  // empty: success
  };
  auto reply = TestPeer::Reply;
  // Returns right after sending, without Drain, so the peer's connection ends while the client
  // still expects more. The bytes are captured by value because the script runs later, on the
  // peer's thread.
  auto replyAndClose = [](Bytes b) { return [b](Conn& c) { TestPeer::Send(c, b); }; };
  Case cases[] = {
      {"good reply", reply(status), ""},
      {"trailing bytes in the body", reply(trailing), ""},
      {"closes without a reply", [](Conn&) {}, "end of stream"},
      {"closes inside the header", replyAndClose(B({0x30, 0x00, 0x6C})), "unexpected end of stream"},
      {"closes inside the body", replyAndClose(Bytes(status.begin(), status.begin() + 10)), "unexpected end of stream"},
      {"size 0", reply(B({0x00, 0x00, 0x6C, 0x02})), "vornwire: bad m_wSize 0 (smaller than the header)"},
      {"size 3", reply(B({0x03, 0x00, 0x6C, 0x02})), "vornwire: bad m_wSize 3 (smaller than the header)"},
      // Only the header arrives and the peer stays open: the client must not wait for the rest.
      {"size 4097", reply(B({0x01, 0x10, 0x6C, 0x02})), "launchwire: peer is not an Vorn launcher port"},
      {"size 65535", reply(B({0xFF, 0xFF, 0x6C, 0x02})), "launchwire: peer is not an Vorn launcher port"},
      {"other category", reply(B({0x04, 0x00, 0x6D, 0x02})), "launchwire: peer is not an Vorn launcher port"},
      {"wrong id", reply(B({0x04, 0x00, 0x6C, 0x05})),
       "launchwire: peer is not an Vorn launcher port: unexpected reply 6C/05"},
      {"auth reply to a status request", reply(TestPeer::Frame(EncodeAuthReply(AuthReply{true, 1, "", ""}))),
       "launchwire: peer is not an Vorn launcher port: unexpected reply 6C/04"},
      {"empty body", reply(B({0x04, 0x00, 0x6C, 0x02})),
       "launchwire: malformed message body: ok: vornwire: buffer too short"},
      {"body cut after protocol", reply(cutBody),
       "launchwire: malformed message body: string length: vornwire: buffer too short"},
      {"string count 1025", reply(longString), "launchwire: malformed message body: string of 1025 bytes exceeds 1024"},
      {"slow, byte by byte, within the limit",
       [status](Conn& c) {
         // 43 bytes with 5 ms after each take at least 215 ms, well within the client's three
         // seconds.
         for (uint8_t b : status) {
           c.Write(&b, 1);
           std::this_thread::sleep_for(milliseconds(5));
         }
         TestPeer::Drain(c);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(c.script);
    ASSERT_EQ(peer.error(), "");
    Status st;
    auto start = support::Clock::now();
    support::Error err = shortClient(peer).Status(support::Context::Background(), &st);
    auto took = support::Clock::now() - start;
    peer.Join();
    // Success has an empty message, so this one comparison covers the good cases as well.
    EXPECT_EQ(err.message(), c.err);
    // The bound lies below the 3000 ms IOTimeout, so a client that waits for a body the header
    // already rules out fails here.
    EXPECT_LT(took, milliseconds(2500)) << "no case may wait for the time limit";
    // The text alone does not prove that the cause can still be matched, so the prefix picks the
    // error that Is must find.
    if (c.err.find("launchwire: peer") == 0) {
      EXPECT_TRUE(err.Is(ErrPeerNotLauncher));
    }
    if (c.err.find("launchwire: malformed") == 0) {
      EXPECT_TRUE(err.Is(ErrMalformedBody));
    }
  }
}

TEST(Client, NothingListening) {
  // A port that was just free: connecting is refused at once.
  std::unique_ptr<support::TcpListener> l;
  // Port 0 lets the system choose a free port. Its number is read before the listener is released,
  // and from then on nothing accepts there.
  ASSERT_FALSE(support::TcpListener::Listen("127.0.0.1:0", &l));
  uint16_t port = l->Port();
  l.reset();
  Client c;
  c.Addr = support::Sprintf("127.0.0.1:%d", port);
  Status st;
  support::Error err = c.Status(support::Context::Background(), &st);
  EXPECT_EQ(err.message(), support::Sprintf("cannot reach 127.0.0.1:%d: connection refused", port));
  EXPECT_TRUE(err.Is(support::ErrConnRefused));
}

TEST(Client, ReplyTimeout) {
  // Accepts, reads the request and never answers; then answers too slowly byte by byte.
  auto silent = [](Conn& c) { TestPeer::Drain(c); };
  // An empty Status frames to 21 bytes, which takes about 800 ms at 40 ms apart. No single gap
  // reaches the 300 ms limit, so the timeout comes only if the limit covers the whole reply and
  // does not restart with each byte.
  auto slow = [](Conn& c) {
    Bytes b = TestPeer::Frame(EncodeStatusReply(Status{}));
    for (uint8_t x : b) {
      // A failed write means the client has gone, which ends the script early.
      if (c.Write(&x, 1)) return;
      std::this_thread::sleep_for(milliseconds(40));
    }
  };
  for (auto script : {TestPeer::Script(silent), TestPeer::Script(slow)}) {
    TestPeer peer(script);
    Client c = shortClient(peer);
    c.IOTimeout = milliseconds(300);
    Status st;
    auto start = support::Clock::now();
    support::Error err = c.Status(support::Context::Background(), &st);
    auto took = support::Clock::now() - start;
    peer.Join();
    EXPECT_TRUE(err.Is(support::ErrTimeout)) << err.message();
    EXPECT_EQ(err.message(), support::Sprintf("read from 127.0.0.1:%d: i/o timeout", peer.port()));
    // The lower bound sits slightly under 300 ms to leave room for timer rounding; the upper one
    // leaves room for a busy machine.
    EXPECT_GE(took, milliseconds(280));
    EXPECT_LT(took, milliseconds(1500));
  }
}

TEST(Client, ContextDeadlineDoesNotCutAnOpenExchange) {
  TestPeer peer([](Conn& c) {
    // The reply comes 250 ms after the context's deadline but well inside IOTimeout. Success shows
    // that the deadline limits connecting and not an exchange already under way.
    std::this_thread::sleep_for(milliseconds(400));
    TestPeer::Send(c, TestPeer::Frame(EncodeStatusReply(readyStatus())));
    TestPeer::Drain(c);
  });
  support::Context ctx = support::Context::Background().WithTimeout(milliseconds(150));
  Status st;
  support::Error err = shortClient(peer).Status(ctx, &st);
  peer.Join();
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(st.OK);
}

// A listener with a backlog of 0 and one queued connection: further connects hang.
class HangingPort {
 public:
  // Dials up to eight times without accepting and keeps the connections that succeed, so that they
  // go on filling the queue. The first dial to time out proves the port hangs. A failed listen,
  // another error or eight successes leave hangs_ false, and the test is then skipped.
  HangingPort() {
    if (support::TcpListener::Listen("127.0.0.1:0", &listener_, 0)) return;
    addr_ = support::Sprintf("127.0.0.1:%d", listener_->Port());
    for (int i = 0; i < 8; ++i) {
      std::unique_ptr<support::TcpConn> c;
      support::Error err = support::TcpConn::Dial(support::Context::Background(), addr_, milliseconds(200), &c);
      if (err.Is(support::ErrTimeout)) {
        hangs_ = true;
        return;
      }
      if (err) return;
      queued_.push_back(std::move(c));
    }
  }
  bool hangs() const { return hangs_; }
  const std::string& addr() const { return addr_; }

 private:
  std::unique_ptr<support::TcpListener> listener_;
  std::vector<std::unique_ptr<support::TcpConn>> queued_;
  std::string addr_;
  bool hangs_ = false;
};

TEST(Client, ConnectLimits) {
  HangingPort port;
  if (!port.hangs()) GTEST_SKIP() << "this system completes every loopback connect";
  struct Case {
    const char* name;
    milliseconds dial;
    milliseconds ctxTimeout;  // 0: none
    bool cancel;
    std::string cause;
  };
  Case cases[] = {
      {"dial timeout", milliseconds(250), milliseconds(0), false, "i/o timeout"},
      {"context deadline first", milliseconds(5000), milliseconds(250), false, "context deadline exceeded"},
      {"context cancelled", milliseconds(5000), milliseconds(0), true, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Context ctx = support::Context::Background().WithCancel();
    // The timeout is added on top of the cancellable context. A zero means no deadline, so that
    // case depends on its dial limit or on Cancel alone.
    if (c.ctxTimeout.count() > 0) ctx = ctx.WithTimeout(c.ctxTimeout);
    std::thread canceller;
    if (c.cancel) {
      // The thread takes its own copy of ctx, and cancelling that copy must also end the dial that
      // was given the original.
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(milliseconds(250));
        ctx.Cancel();
      });
    }
    Client cl;
    cl.Addr = port.addr();
    // In each case one limit is due after 250 ms and the others are far off or unset, so the cause
    // in the message tells which one fired.
    cl.DialTimeout = c.dial;
    Status st;
    auto start = support::Clock::now();
    support::Error err = cl.Status(ctx, &st);
    auto took = support::Clock::now() - start;
    // A std::thread destroyed while still joinable ends the program, so it is joined before the
    // checks.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(err.message(), "cannot reach " + port.addr() + ": " + c.cause);
    EXPECT_GE(took, milliseconds(200));
    EXPECT_LT(took, milliseconds(1500));
  }
}

TEST(Client, DefaultLimits) {
  struct Case {
    Duration dial, io, wantDial, wantIO;
  };
  using std::chrono::seconds;
  // Zero and negative settings give the defaults of 6 and 10 seconds, while a positive one is kept
  // however small, even 1 ms.
  Case cases[] = {
      {Duration(0), Duration(0), seconds(6), seconds(10)},
      {-seconds(1), -seconds(3), seconds(6), seconds(10)},
      {milliseconds(1), milliseconds(2), milliseconds(1), milliseconds(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dial.count());
    Client cl;
    cl.DialTimeout = c.dial;
    cl.IOTimeout = c.io;
    EXPECT_EQ(cl.dialTimeout(), c.wantDial);
    EXPECT_EQ(cl.ioTimeout(), c.wantIO);
  }
}

TEST(Client, ConcurrentUse) {
  // One Client value shared by several tasks, each with its own connection.
  constexpr int kTasks = 4;
  std::unique_ptr<support::TcpListener> l;
  ASSERT_FALSE(support::TcpListener::Listen("127.0.0.1:0", &l));
  std::vector<std::thread> peers;
  std::thread server([&] {
    for (int i = 0; i < kTasks; ++i) {
      std::unique_ptr<support::TcpConn> tcp;
      // The time limit lets this thread end when a client does not connect; without it
      // server.join() could block for good.
      if (l->Accept(support::Clock::now() + std::chrono::seconds(10), &tcp)) return;
      // The connection moves into the lambda and on into Conn, which needs mutable because
      // captures are otherwise const.
      peers.emplace_back([t = std::move(tcp)]() mutable {
        Conn c(std::move(t));
        c.SetReadDeadline(support::Clock::now() + std::chrono::seconds(10));
        Bytes req;
        if (framer().ReadMessage(c, &req)) return;
        TestPeer::Send(c, TestPeer::Frame(EncodeStatusReply(readyStatus())));
        TestPeer::Drain(c);
      });
    }
  });
  Client cl;
  cl.Addr = l->Addr();
  std::atomic<int> ok{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&] {
      Status st;
      if (!cl.Status(support::Context::Background(), &st)) ++ok;
    });
  }
  // The order matters: the server thread adds to peers until it ends, so peers may be walked only
  // after server.join(). The tasks come first because each peer drains until its client hangs up.
  for (auto& t : tasks) t.join();
  server.join();
  for (auto& t : peers) t.join();
  EXPECT_EQ(ok.load(), kTasks);
}

}  // namespace
}  // namespace launchwire
