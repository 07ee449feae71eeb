/*
 * Tests the HTTP client from its URL helpers up to whole requests over real sockets. The plain
 * TEST cases bring what they need, one of them a small server on its own thread. The HttpSite
 * cases talk to the test site, mostly through get(), which records the status, body and error of
 * one request. Expected bodies are recomputed from name and size with TestFileBytes, so no files
 * are stored.
 */
#include "support/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/http_testsite.h"
#include "support/net.h"

namespace support {
namespace {

using namespace std::chrono_literals;

// Accepted URLs show what is normalised: a missing port becomes 443 or 80, a fragment is dropped,
// "?q" gains a leading "/", and the host keeps its case. Ports 0 and 65536 sit just outside the
// valid range on either side.
TEST(Http, ParseURL) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:8080/downloads/client/manifest.txt", "127.0.0.1", 8080, "/downloads/client/manifest.txt"},
      {"HTTPS://Play.Example", "Play.Example", 443, "/"},
      {"http://[::1]:81/a?b=c#frag", "::1", 81, "/a?b=c"},
      {"http://host?q", "host", 80, "/?q"},
      {"http://host/a%20b", "host", 80, "/a%20b"},
      {"ftp://host/x", nullptr, 0, nullptr},
      {"host/x", nullptr, 0, nullptr},
      {"http://", nullptr, 0, nullptr},
      {"http://:80/", nullptr, 0, nullptr},
      {"http://host:0/", nullptr, 0, nullptr},
      {"http://host:65536/", nullptr, 0, nullptr},
      {"http://host:x/", nullptr, 0, nullptr},
      {"http://host:/", nullptr, 0, nullptr},
      {"http://user:pw@host/", nullptr, 0, nullptr},
      {"http://host/a b", nullptr, 0, nullptr},
      {"http://host/a\nb", nullptr, 0, nullptr},
      {"http://host/%zz", nullptr, 0, nullptr},
      {"http://host/%4", nullptr, 0, nullptr},
      {"http://[::1/", nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpURL u;
    Error e = ParseHttpURL(c.url, &u);
    // A refused URL has no parts to compare, so only the error counts.
    if (!c.host) {
      EXPECT_TRUE(e);
      continue;
    }
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.target, c.target);
  }
}

// Reads one request head; false once the peer has closed or gone quiet.
bool readRequest(TcpConn& c) {
  std::string head;
  char buf[512];
  // The head may arrive in several reads, so the whole of it is searched each time; a blank line
  // split between two reads is still found.
  while (head.find("\r\n\r\n") == std::string::npos) {
    size_t got = 0;
    if (c.Read(buf, sizeof buf, &got) || got == 0) return false;
    head.append(buf, got);
  }
  return true;
}

TEST(Http, RequestTheServerClosedUnansweredIsSentAgain) {
  std::unique_ptr<TcpListener> l;
  ASSERT_FALSE(TcpListener::Listen("127.0.0.1:0", &l));
  // The first connection answers one request and is kept alive; the server
  // then closes it as the next request arrives, unanswered, the way a server
  // ends an idle connection at the moment a client reuses it.
  int connections = 0;
  // Each failure returns before the loop counts the connection, so connections ends at 2 only if
  // both were served to the end.
  std::thread server([&] {
    for (; connections < 2; ++connections) {
      std::unique_ptr<TcpConn> c;
      if (l->Accept(Clock::now() + 10s, &c)) return;
      c->SetDeadline(Clock::now() + 10s);
      if (!readRequest(*c)) return;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (c->Write(reply.data(), reply.size())) return;
      // Takes the second request off the kept-alive connection and drops it; the Close below is
      // the client's only reply. The client then has to connect again, which the loop's second
      // round accepts.
      if (connections == 0) readRequest(*c);
      c->Close();
    }
  });
  // Both requests must use this one client, or the second would have no idle connection to reuse.
  auto client = HttpClient::New(HttpClient::Options());
  std::string url = "http://" + l->Addr() + "/f";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::string body;
    Error e = client->Get(Context::Background(), url, nullptr, [&](std::string_view b) {
      body.append(b);
      return Error();
    });
    // EXPECT rather than ASSERT: returning early would destroy a joinable std::thread, which
    // terminates the process.
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(body, "ok");
  }
  // The join also makes it sound to read connections here, as the server thread writes it without
  // a lock.
  server.join();
  EXPECT_EQ(connections, 2);
}

TEST(Http, RedirectRuleAndEscaping) {
  EXPECT_TRUE(RedirectAllowed("http://a/x", "https://b/y"));
  EXPECT_TRUE(RedirectAllowed("http://a/x", "http://b/y"));
  // The scheme is compared without regard to case, so this is https to https and no downgrade.
  EXPECT_TRUE(RedirectAllowed("https://a/x", "HTTPS://b/y"));
  EXPECT_FALSE(RedirectAllowed("https://a/x", "http://a/x"));
  EXPECT_FALSE(RedirectAllowed("http://a/x", "ftp://a/x"));
  EXPECT_FALSE(RedirectAllowed("http://a/x", "file:///etc/passwd"));
  EXPECT_EQ(EscapeURLPath("Data/Maps/a-b_c.~(1).dat"), "Data/Maps/a-b_c.~(1).dat");
  EXPECT_EQ(EscapeURLPath("a b/100%#?.dat"), "a%20b/100%25%23%3F.dat");
  // Escapes work on bytes, not characters: the two UTF-8 bytes of one letter become two escapes,
  // with upper-case digits.
  EXPECT_EQ(EscapeURLPath("\xC3\xA9\x01"), "%C3%A9%01");
}

// Requests against the test site, for whichever HTTP stack this build has.
class HttpSite : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests can rely on a base_ that is not
  // empty.
  void SetUp() override {
    base_ = TestSiteURL();
    if (base_.empty()) GTEST_SKIP() << "no test site (set VORN_TESTSITE)";
    base_ += "/m/00/downloads/client/";
  }

  struct Got {
    Error err;
    int status = 0;
    std::string body;
  };
  // Builds a new client for each call, so the options apply to this request alone and no
  // connection carries over from an earlier one.
  Got get(const std::string& rel, HttpClient::Options o = HttpClient::Options(), Context ctx = Context::Background()) {
    auto client = HttpClient::New(o);
    Got g;
    g.err = client->Get(
        ctx, base_ + rel,
        [&](int status) {
          g.status = status;
          return Error();
        },
        [&](std::string_view chunk) {
          g.body.append(chunk);
          return Error();
        });
    return g;
  }

  std::string base_;
};

TEST_F(HttpSite, Bodies) {
  struct Case {
    const char* rel;
    const char* name;
    size_t size;
  } cases[] = {
      {"ok/100000/a.dat", "a.dat", 100000},
      {"ok/0/empty", "empty", 0},
      {"text/70000/t.txt", "t.txt", 70000},  // compressed on the wire when the stack asks for it
      {"chunked/50000/c", "c", 50000},
      {"redir/3000/r", "r", 3000},
      {"ok/10/Data/a%20b.dat", "Data/a b.dat", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    Got g = get(c.rel);
    ASSERT_FALSE(g.err) << g.err.message();
    // Holds for the redirected case too, because the callback sees only the final status.
    EXPECT_EQ(g.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not up to 100000 raw
    // bytes.
    EXPECT_TRUE(g.body == TestFileBytes(c.name, c.size)) << g.body.size() << " bytes";
  }
}

// An error status is still a completed exchange: Get returns no error, and judging the code is
// left to the status callback.
TEST_F(HttpSite, StatusCodesReachTheCaller) {
  for (int code : {404, 500}) {
    Got g = get(std::to_string(code) + "/1/x");
    EXPECT_FALSE(g.err) << g.err.message();
    EXPECT_EQ(g.status, code);
  }
}

TEST_F(HttpSite, TransportFailures) {
  struct Case {
    const char* rel;
    const char* why;
  } cases[] = {
      {"loop/1/x", "redirect loop"},
      {"drop/100000/x", "connection dropped mid-body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Got g = get(c.rel);
    ASSERT_TRUE(g.err);
    // rfind with position 0 can match only at the start, so this tests for a prefix. It names the
    // URL first asked for, even after redirects.
    EXPECT_EQ(g.err.message().rfind("GET " + base_ + c.rel + ": ", 0), 0u) << g.err.message();
  }
  HttpClient::Options few;
  few.max_redirects = 3;
  EXPECT_TRUE(get("loop/1/x", few).err);
}

// The slow body would take 100000 times 100 ms, about 10000 s, so a prompt return shows that the
// callback's error ended it. The second half refuses from the status callback instead.
TEST_F(HttpSite, CallbackErrorsStopTheTransfer) {
  auto client = HttpClient::New(HttpClient::Options());
  Error mine = Error::New("disk full");
  size_t seen = 0;
  Error e = client->Get(
      Context::Background(), base_ + "slow/100000/x", [](int) { return Error(); },
      [&](std::string_view chunk) {
        seen += chunk.size();
        return mine;
      });
  EXPECT_EQ(e, mine);
  EXPECT_GE(seen, 1u);
  Error refused = Error::New("not 200");
  e = client->Get(
      Context::Background(), base_ + "404/1/x", [&](int) { return refused; }, [](std::string_view) { return Error(); });
  EXPECT_EQ(e, refused);
}

// Each way of ending a request must give its own error: ErrHttpTimeout for the client's limit,
// ErrDeadlineExceeded for the context's deadline, ErrCanceled for a cancel. The bounds of 2 s and
// 3 s leave slack for a loaded machine.
TEST_F(HttpSite, TimeLimitsAndCancellation) {
  // The client's own limit on a body that trickles in.
  HttpClient::Options shortLimit;
  shortLimit.timeout = 400ms;
  auto start = Clock::now();
  Got g = get("slow/100000/x", shortLimit);
  EXPECT_TRUE(g.err.Is(ErrHttpTimeout)) << g.err.message();
  EXPECT_LT(Clock::now() - start, 3s);

  // The context's deadline.
  start = Clock::now();
  g = get("slow/100000/x", HttpClient::Options(), Context::Background().WithTimeout(300ms));
  EXPECT_TRUE(g.err.Is(ErrDeadlineExceeded)) << g.err.message();
  EXPECT_LT(Clock::now() - start, 3s);

  // A cancel from another thread ends the transfer promptly.
  Context ctx = Context::Background().WithCancel();
  // Captures a copy of ctx; cancelling the copy has to reach the one the request holds.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  start = Clock::now();
  g = get("slow/100000/x", HttpClient::Options(), ctx);
  // Taken before the join, so that waiting for the canceller does not count.
  auto took = Clock::now() - start;
  canceller.join();
  EXPECT_TRUE(g.err.Is(ErrCanceled)) << g.err.message();
  EXPECT_LT(took, 2s);
  // Bytes delivered before the cancel stay with the caller; at one per 100 ms, some arrive within
  // the 300 ms.
  EXPECT_GE(g.body.size(), 1u);
}

TEST_F(HttpSite, ConnectionRefused) {
  // Port 1 on loopback has no listener.
  auto client = HttpClient::New(HttpClient::Options());
  Error e = client->Get(
      Context::Background(), "http://127.0.0.1:1/x", [](int) { return Error(); },
      [](std::string_view) { return Error(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("GET http://127.0.0.1:1/x: ", 0), 0u) << e.message();
}

// Eight threads make ten requests each through one client. Every name, such as "f3-7", has its own
// content, so a body handed to the wrong request fails the comparison and the count stays below
// 80.
TEST_F(HttpSite, SharedByManyThreads) {
  auto client = HttpClient::New(HttpClient::Options());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string name = "f" + std::to_string(t) + "-" + std::to_string(i);
        std::string body;
        Error e = client->Get(
            Context::Background(), base_ + "ok/5000/" + name, [](int) { return Error(); },
            [&](std::string_view c) {
              body.append(c);
              return Error();
            });
        if (!e && body == TestFileBytes(name, 5000)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace support
