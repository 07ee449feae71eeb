// How the WinHTTP client hands over a body: a body that streams in whole
// buffers, so that a download costs a step per 64 KiB and not per 8 KiB of
// the stack's own buffer, and one that trickles as it arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http.h"
#include "support/http_testsite.h"

namespace support {
namespace {

using namespace std::chrono_literals;

struct pieces {
  Error err;
  std::string body;
  std::vector<size_t> sizes;
};

pieces fetch(const std::string& url, Context ctx = Context::Background()) {
  pieces p;
  p.err = HttpClient::New(HttpClient::Options())
              ->Get(
                  ctx, url, [](int) { return Error(); },
                  [&](std::string_view chunk) {
                    p.body.append(chunk);
                    p.sizes.push_back(chunk.size());
                    return Error();
                  });
  return p;
}

TEST(HttpWin32, StreamedInWholeBuffersTrickledAsItArrives) {
  std::string base = TestSiteURL();
  if (base.empty()) GTEST_SKIP() << "no test site (set VORN_TESTSITE)";
  base += "/m/00/downloads/client/";

  // 2 MiB at the pace of loopback: 32 reads of 64 KiB, give or take the
  // first ones, which ask what has arrived.
  pieces fast = fetch(base + "ok/2097152/streamed.dat");
  ASSERT_FALSE(fast.err) << fast.err.message();
  EXPECT_TRUE(fast.body == TestFileBytes("streamed.dat", 2 << 20));
  EXPECT_LE(fast.sizes.size(), 48u);

  // One byte every 100 ms: each arrives on its own, never held back to fill a buffer.
  pieces slow = fetch(base + "slow/100000/s.dat", Context::Background().WithTimeout(700ms));
  EXPECT_TRUE(slow.err.Is(ErrDeadlineExceeded)) << slow.err.message();
  EXPECT_GE(slow.body.size(), 3u);
  EXPECT_EQ(slow.body, TestFileBytes("s.dat", 100000).substr(0, slow.body.size()));
}

}  // namespace
}  // namespace support
