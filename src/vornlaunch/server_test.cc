/*
 * Runs ServerClient against a TestPeer, a local server that answers with one prepared reply. The
 * network tests start the peer first, point a client at its port, make one call and compare the
 * error and the filled outputs. The login table also decodes the request the peer received, so
 * both directions of the exchange are checked.
 */
#include "vornlaunch/server.h"

#include <gtest/gtest.h>

#include "launchwire/testpeer.h"

namespace vornlaunch {
namespace {

using launchwire::Conn;
using launchwire::TestPeer;
using vornwire::Bytes;

ServerClient clientFor(const TestPeer& peer) { return NewServerClient("127.0.0.1", peer.port()); }

TEST(Server, Addr) {
  EXPECT_EQ(NewServerClient("10.0.0.5", 27781).Addr(), "10.0.0.5:27781");
  // An IPv6 host gets no brackets, so the port is whatever follows the last colon.
  EXPECT_EQ(NewServerClient("::1", 27781).Addr(), "::1:27781");
  launchwire::Client c = NewServerClient("h", 1).client();
  EXPECT_EQ(c.Addr, "h:1");
  // Zero in the two fields means "not set"; the accessors below turn it into the defaults of 6 and
  // 10 seconds.
  EXPECT_EQ(c.DialTimeout.count(), 0);
  EXPECT_EQ(c.IOTimeout.count(), 0);
  EXPECT_EQ(c.dialTimeout(), std::chrono::seconds(6));
  EXPECT_EQ(c.ioTimeout(), std::chrono::seconds(10));
}

TEST(Server, Status) {
  launchwire::Status s;
  s.OK = true;
  s.DisplayName = "Up";
  s.Players = 3;
  {
    TestPeer peer(TestPeer::ReplyWith(launchwire::EncodeStatusReply(s)));
    launchwire::Status got;
    support::Error err = clientFor(peer).Status(support::Context::Background(), &got);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(got.DisplayName, "Up");
  }
  {
    // Only OK changes from the block above, so the name and the 3 players must still come through
    // beside the error.
    s.OK = false;
    TestPeer peer(TestPeer::ReplyWith(launchwire::EncodeStatusReply(s)));
    launchwire::Status got;
    support::Error err = clientFor(peer).Status(support::Context::Background(), &got);
    EXPECT_EQ(err.message(), "server reported not ready");
    EXPECT_EQ(got.DisplayName, "Up") << "the status comes back with the error";
    EXPECT_EQ(got.Players, 3);
  }
  {
    TestPeer peer(TestPeer::ReplyWith({0x6D, 0x02}));
    launchwire::Status got;
    support::Error err = clientFor(peer).Status(support::Context::Background(), &got);
    EXPECT_TRUE(err == launchwire::ErrPeerNotLauncher) << "passed up unchanged: " << err.message();
  }
}

TEST(Server, IPv6Loopback) {
  launchwire::Status s;
  s.OK = true;
  TestPeer peer(TestPeer::ReplyWith(launchwire::EncodeStatusReply(s)), "::1");
  // Without an IPv6 loopback the peer has no port to offer, so this check comes before peer.port()
  // is used.
  if (!peer.error().empty()) GTEST_SKIP() << "no IPv6 loopback: " << peer.error();
  launchwire::Status got;
  // The configured host goes in without brackets.
  support::Error err = NewServerClient("::1", peer.port()).Status(support::Context::Background(), &got);
  EXPECT_FALSE(err) << err.message();
}

TEST(Server, Login) {
  struct Case {
    const char* name;
    std::string user;
    launchwire::AuthReply reply;
    std::string wantEmail, wantAccount;
    std::string err;
    uint32_t wantID;
    std::string wantLabel;
  };
  // In the refused case the reply carries id 9 and label "x", yet 0 and "" are wanted: a refusal
  // hands out neither. The reason with percent signs must come back letter for letter, which fails
  // if it is ever used as a format string.
  Case cases[] = {
      {"name with spaces", "  Player One \t", {true, 5, "p1", ""}, "", "Player One", "", 5, "p1"},
      {"e-mail keeps its case", " Foo@Example.COM ", {true, 6, "", ""}, "Foo@Example.COM", "", "", 6, ""},
      {"refused without reason", "a@b.c", {false, 9, "x", ""}, "a@b.c", "", "login refused", 0, ""},
      {"reason with percent signs",
       "a@b.c",
       {false, 0, "", "bad %s %d %w 100%"},
       "a@b.c",
       "",
       "bad %s %d %w 100%",
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(TestPeer::ReplyWith(launchwire::EncodeAuthReply(c.reply)));
    // Both outputs start with leftovers, so a refusal that merely leaves them alone fails the
    // checks below.
    uint32_t id = 99;
    std::string label = "old";
    support::Error err = clientFor(peer).Login(support::Context::Background(), c.user, " pw ", &id, &label);
    peer.Join();
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(id, c.wantID);
    EXPECT_EQ(label, c.wantLabel);
    std::string email, account, password;
    // The decoder takes what follows the first two bytes; a shorter request has to stop the test
    // before subspan(2) steps past its end.
    ASSERT_GE(peer.request().size(), 2u);
    ASSERT_FALSE(
        launchwire::DecodeAuthRequest(vornwire::ByteView(peer.request()).subspan(2), &email, &account, &password));
    EXPECT_EQ(email, c.wantEmail);
    EXPECT_EQ(account, c.wantAccount);
    EXPECT_EQ(password, " pw ") << "the password goes out untouched";
  }
}

// The peer's handler returns without replying, so the client meets the end of the stream. The
// transport's error comes back as it is, and id and label are reset although no reply arrived.
TEST(Server, LoginErrorPassesThrough) {
  TestPeer peer([](Conn&) {});
  uint32_t id = 1;
  std::string label = "x";
  support::Error err = clientFor(peer).Login(support::Context::Background(), "a@b.c", "pw", &id, &label);
  EXPECT_EQ(err.message(), "end of stream");
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(label, "");
}

}  // namespace
}  // namespace vornlaunch
