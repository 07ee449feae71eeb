#include "update/transfer.h"

#include <memory>
#include <string>

#include "support/format.h"
#include "support/http.h"
#include "support/strings.h"
#include "update/file_hash.h"
#include "update/retry_policy.h"

namespace update {

namespace {

// Where a transfer may go on from: the length of a ".part" file that belongs
// to its target, with `part` fed its bytes and `file` open at its end; 0 when
// there is nothing to resume.
int64_t resumePoint(const transferTarget& t, checkedPart* part, support::File* file) {
  if (!part->labelMatches()) return 0;
  if (support::File::OpenReadWrite(t.part, file)) return 0;
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  int64_t have = 0;
  for (;;) {
    size_t got = 0;
    if (file->Read(buf.get(), kHashChunk, &got) || have + static_cast<int64_t>(got) > t.size) {
      file->Close();
      part->restartDigests();
      return 0;
    }
    if (got == 0) break;
    part->hash(std::string_view(buf.get(), got));
    have += static_cast<int64_t>(got);
  }
  if (have == 0) file->Close();
  return have;
}

// The URL of `t` asked past the caches: the listed digest in a query, which
// static servers ignore and caches key on, so no cache has it under that name.
std::string freshURL(const transferTarget& t) {
  std::string query = t.sha256.empty() ? "xxh64=" + support::EscapeURLPath(t.hash) : "sha256=" + t.sha256;
  return t.url + (t.url.find('?') == std::string::npos ? "?" : "&") + query;
}

support::Error staleCopyError(const support::Error& err) {
  return support::Error::Wrap(
      err.message() + " (the site or a cache in front of it serves other bytes than the manifest lists)", err);
}

// "bytes FIRST-LAST/TOTAL" naming exactly the bytes from `from` to the end of `size`.
bool rangeMatches(const std::string& text, int64_t from, int64_t size) {
  return text == support::Sprintf("bytes %d-%d/%d", from, size - 1, size);
}

}  // namespace

support::Error fileTransfer::fetch(const support::Context& ctx, const transferTarget& t,
                                   const std::function<void(int64_t)>& onBytes) {
  int64_t shown = 0;  // bytes of this file already counted in the progress
  return retries_(ctx, t.name, [&](const tryMode& mode) { return once(ctx, t, mode, &shown, onBytes); });
}

attempt fileTransfer::once(const support::Context& ctx, const transferTarget& t, const tryMode& mode, int64_t* shown,
                           const std::function<void(int64_t)>& onBytes) {
  const bool whole = mode.whole;
  const std::string& name = t.name;
  checkedPart part(t);
  support::File file;
  int64_t offset = whole ? 0 : resumePoint(t, &part, &file);
  // A fresh partial file gets its label just before its first bytes reach
  // it, unless those bytes complete it: a file that arrives whole is checked
  // and put in place right after, and needs none. Most files of a client are
  // small, and a label costs four calls to the file system for each of them.
  bool labelled = offset > 0;
  bool completing = false;  // the next write ends the file
  support::Error labelErr;
  auto dropPart = [&] {
    file.Close();
    part.drop(labelled);
  };
  auto fail = [&](support::Error err, failKind kind, std::string reason) {
    attempt a;
    a.err = std::move(err);
    a.kind = kind;
    a.reason = std::move(reason);
    return a;
  };
  if (offset == 0) {
    file.Close();
    part.clear();
  }
  // Bytes other than the listed ones: the site, or a cache in front of it,
  // still serves an older version. Fetched once more past the caches.
  auto otherBytes = [&](support::Error err) {
    if (mode.fresh) return fail(staleCopyError(err), failKind::permanent, "");
    return fail(std::move(err), failKind::digest, "the file did not match its digest");
  };
  auto tooLong = [&] {
    return otherBytes(support::Errorf("download %s: the server sent more than the %d bytes listed", name, t.size));
  };
  auto progress = [&](int64_t pos) {
    if (pos <= *shown) return;
    if (onBytes) onBytes(pos - *shown);
    *shown = pos;
  };
  progress(offset);

  int64_t pos = offset;
  bool bodyStarted = offset > 0;  // a failure from here on is one of writing the body
  blockWriter blocks(&file);
  blocks.BeforeWrite([&] {
    if (labelled || completing) return support::Error();
    labelled = true;
    labelErr = part.writeLabel();
    return labelErr;
  });
  auto labelFailure = [&] { return fail(support::Errorf("create %s: %w", name, labelErr), failKind::permanent, ""); };
  attempt refused;  // set by the callbacks when they stop the transfer
  support::Error fetched;
  int64_t bodyFrom = pos, declared = -1;  // where the answer's body starts in the file, and its length
  // An empty file is asked for too: its answer must be empty as well.
  if (offset < t.size || offset == 0) {
    support::HttpClient::Request req;
    req.from = offset;
    req.noCache = mode.fresh;
    fetched = client_().Fetch(
        ctx, mode.fresh ? freshURL(t) : t.url, req,
        [&](const support::HttpClient::Response& head) {
          if (offset > 0 && head.status == 200) {
            // No range support: the whole file follows, and is kept from its first byte.
            file.Close();
            part.restartDigests();
            pos = 0;
          } else if (offset > 0 && (head.status == 416 ||
                                    (head.status == 206 && !rangeMatches(head.content_range, offset, t.size)))) {
            refused = fail(support::Errorf("download %s: the server refused to resume (%d %s)", name, head.status,
                                           head.content_range),
                           failKind::restart, "");
            return refused.err;
          } else if (head.status != 200 && !(offset > 0 && head.status == 206)) {
            refused = statusFailure(support::Errorf("download %s: server returned %d", name, head.status), head.status,
                                    head.retry_after);
            return refused.err;
          }
          bodyFrom = pos;
          declared = head.content_length;
          if (head.content_length >= 0 && pos + head.content_length > t.size) {
            refused = tooLong();
            return refused.err;
          }
          if (!file.is_open()) {
            if (support::Error ce = part.create(&file)) {
              refused = fail(support::Errorf("create %s: %w", name, ce), failKind::permanent, "");
              return refused.err;
            }
          }
          bodyStarted = true;
          return support::Error();
        },
        [&](std::string_view chunk) {
          *transferred_ += static_cast<int64_t>(chunk.size());
          if (pos + static_cast<int64_t>(chunk.size()) > t.size) {
            refused = tooLong();
            return refused.err;
          }
          part.hash(chunk);
          completing = pos + static_cast<int64_t>(chunk.size()) == t.size;
          if (support::Error we = blocks.Write(chunk)) {
            refused =
                labelErr ? labelFailure() : fail(support::Errorf("write %s: %w", name, we), failKind::permanent, "");
            return refused.err;
          }
          pos += static_cast<int64_t>(chunk.size());
          progress(pos);
          return support::Error();
        });
  }
  completing = pos == t.size;
  support::Error flushed = file.is_open() ? blocks.Flush() : support::Error();
  support::Error closed = file.Close();

  attempt a;
  if (refused.err) {
    a = refused;
  } else if (labelErr) {
    a = labelFailure();
  } else if (fetched) {
    a = transportFailure(ctx, support::Errorf(bodyStarted ? "write %s: %w" : "download %s: %w", name, fetched),
                         fetched);
    if (bodyStarted) a.reason = support::Sprintf("the transfer broke off after %d of %d bytes", pos, t.size);
  } else if (flushed || closed) {
    a = fail(support::Errorf("write %s: %w", name, flushed ? flushed : closed), failKind::permanent, "");
  } else if (pos < t.size && declared >= 0 && pos - bodyFrom == declared) {
    // The whole answer arrived, as long as it said: a shorter file, not a broken transfer.
    a = otherBytes(support::Errorf("download %s: the server sent only %d of the %d bytes listed", name, pos, t.size));
  } else if (pos < t.size) {
    a = fail(support::Errorf("write %s: the transfer ended after %d of the %d bytes listed", name, pos, t.size),
             failKind::transient, support::Sprintf("the transfer broke off after %d of %d bytes", pos, t.size));
  }
  if (a.err) {
    // A prefix of the right file stays for the next try, in this run or a later one.
    bool keep = (a.kind == failKind::transient || ctx.Done()) && pos > 0 && !flushed && !closed;
    if (!keep) dropPart();
    return a;
  }

  bool other = false;
  if (support::Error ve = part.verifyHashed(&other)) {
    dropPart();
    return other ? otherBytes(ve) : fail(ve, failKind::permanent, "");
  }
  if (support::Error re = part.install(labelled)) {
    dropPart();
    return fail(support::Errorf("replace %s: %w", name, re), failKind::permanent, "");
  }
  return attempt();
}

}  // namespace update
