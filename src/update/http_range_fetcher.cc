/*
 * Fetches one byte range by looping over HTTP tries until every byte has reached the receiver or a
 * failure is final. Each try asks only for what is still undelivered; its head is checked before
 * any body byte is passed on, and the body is counted as it streams through. What went wrong is
 * gathered into one attempt, and the retry callback then decides whether the loop goes round
 * again.
 */
#include "update/http_range_fetcher.h"

#include <utility>

#include "support/format.h"
#include "update/delta_build.h"

namespace update {

namespace {}  // namespace

HttpRangeFetcher::HttpRangeFetcher(support::HttpClient& client, const support::Context& ctx, std::string url,
                                   uint64_t fileSize, Retry retry, Counter counter)
    : client_(client),
      ctx_(ctx),
      url_(std::move(url)),
      fileSize_(fileSize),
      retry_(std::move(retry)),
      counter_(std::move(counter)) {}

support::Error HttpRangeFetcher::Fetch(uint64_t offset, uint64_t length, const Deliver& deliver) {
  if (length == 0) return support::Error();
  // Compared by subtraction because offset + length could wrap; the first test makes sure
  // fileSize_ - offset does not.
  if (offset > fileSize_ || length > fileSize_ - offset) {
    return DeltaFailed(
        support::Sprintf("bytes %d-%d are not in the %d bytes of %s", offset, offset + length - 1, fileSize_, url_));
  }
  uint64_t done = 0;  // bytes delivered: a try goes on from the first one not delivered
  for (;;) {
    // With offset 1000, length 500 and 200 bytes delivered, the next try asks for 300 bytes from
    // 1200; last stays 1499.
    const uint64_t from = offset + done, want = length - done, last = offset + length - 1;
    uint64_t got = 0;
    // Its kind starts as permanent, so a check below that sets only err ends the fetch without a
    // retry.
    attempt refused;  // set when the answer itself stops the transfer
    support::HttpClient::Request req;
    req.from = static_cast<int64_t>(from);
    req.length = static_cast<int64_t>(want);
    support::Error e = client_.Fetch(
        ctx_, url_, req,
        [&](const support::HttpClient::Response& head) {
          if (head.status == 200) {
            refused.err =
                DeltaFailed(support::Sprintf("GET %s: the server sent the whole file for a byte range (200, "
                                             "not 206): serve the update files with byte ranges",
                                             url_));
            return refused.err;
          }
          if (head.status != 206) {
            refused = statusFailure(
                support::Errorf("GET %s: the server answered %d to a byte range request", url_, head.status),
                head.status, head.retry_after);
            // A transient status keeps its plain error and may be retried; any other becomes a
            // delta failure.
            if (refused.kind != failKind::transient) refused.err = DeltaFailed(refused.err.message());
            return refused.err;
          }
          // The total is compared too, so a file whose size on the site differs from fileSize_ is
          // refused.
          std::string range = support::Sprintf("bytes %d-%d/%d", from, last, fileSize_);
          if (head.content_range != range) {
            refused.err = DeltaFailed(
                support::Sprintf("GET %s: the server sent \"%s\" for \"%s\"", url_, head.content_range, range));
            return refused.err;
          }
          // A negative length skips this check; the count of body bytes still catches a short or
          // long answer.
          if (head.content_length >= 0 && static_cast<uint64_t>(head.content_length) != want) {
            refused.err = DeltaFailed(support::Sprintf("GET %s: the server sent %d bytes for a range of %d", url_,
                                                       head.content_length, want));
            return refused.err;
          }
          return support::Error();
        },
        [&](std::string_view body) {
          if (counter_) counter_(body.size());
          // got never exceeds want, so the subtraction cannot wrap, and an oversized block is
          // refused before any of it is delivered.
          if (body.size() > want - got) {
            refused.err = DeltaFailed(
                support::Sprintf("GET %s: the server sent more than the %d bytes asked for at %d", url_, want, from));
            return refused.err;
          }
          got += body.size();
          done += body.size();
          // An error of the receiver ends the fetch as it is.
          if (support::Error de = deliver(body)) {
            refused.err = de;
            refused.kind = failKind::permanent;
            return de;
          }
          return support::Error();
        });
    attempt a;
    // A refusal noted by the callbacks comes first, so it is not mistaken for a network failure
    // and retried.
    if (refused.err) {
      a = refused;
    } else if (e) {
      a = transportFailure(ctx_, e, e);
      if (got > 0) a.reason = support::Sprintf("the transfer broke off after %d of %d bytes", done, length);
    } else if (got < want) {
      a.err = support::Errorf("GET %s: the transfer ended after %d of the %d bytes asked for", url_, got, want);
      a.kind = failKind::transient;
      a.reason = support::Sprintf("the transfer broke off after %d of %d bytes", done, length);
    } else {
      return support::Error();
    }
    // Without a retry callback the first failure is final.
    if (a.kind != failKind::transient || !retry_ || !retry_(a)) return a.err;
  }
}

}  // namespace update
