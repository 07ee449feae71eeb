/*
 * Asks a live site for its lists and for the files they name, and reports where the answers differ
 * from what is listed. CheckSite vets the options, then a checker takes the client list and the
 * launcher list in turn. Each list that arrives has its signature checked, is parsed, and has its
 * entries looked at one by one. Requests go through get, and failure turns most outcomes into a
 * reason, or into an empty string for a usable answer. Findings are counted by problem, and that
 * count decides the exit code.
 */
#include "check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "support/http.h"
#include "support/sha256.h"
#include "support/signature.h"
#include "update/chunk_index.h"
#include "update/manifest.h"
#include "update/signed_manifest.h"
#include "xxhash.h"

namespace publish {
namespace {

// Ends a transfer once its head told what a check needs.
const support::Error kEnough = support::Error::New("enough");

// A refusal by the server is no err here: it shows in status alone, so callers must look at both.
// The body stays empty when a sink took the bytes or a probe stopped at the head.
struct fetched {
  support::Error err;  // transport, encoding
  int status = 0;
  int64_t total = -1;  // the file's size as served; -1 unknown
  std::string body;
};

class checker {
 public:
  checker(const CheckOptions& o, std::string publicKey)
      : o_(o), publicKey_(std::move(publicKey)), client_(support::HttpClient::New(clientOptions())) {}

  int run() {
    int lists = 0;
    for (auto kind : {update::listKind::client, update::listKind::launcher}) lists += checkList(kind);
    // Absent indexes are judged once both lists are done. With three large files and no index at
    // all, the site simply does without them: one note, and the exit code is untouched. With one
    // index found, the other two are gaps in an upload and count as two problems.
    if (indexesMissing_ > 0 && indexesFound_ == 0) {
      std::fprintf(stderr, "vorn-manifest: no chunk indexes published (players download large files whole)\n");
    } else {
      for (const std::string& p : missingIndexes_) problem(p, "missing (players download the file whole)");
    }
    std::fprintf(stderr, "vorn-manifest: %s: %d list(s), %d file(s), %d chunk index(es) checked%s; %d problem(s)\n",
                 o_.url.c_str(), lists, files_, indexesFound_, o_.hash ? " with their digests" : "", problems_);
    return problems_ == 0 ? 0 : 1;
  }

 private:
  static support::HttpClient::Options clientOptions() {
    support::HttpClient::Options opt;
    opt.timeout = std::chrono::seconds(120);
    return opt;
  }

  void problem(const std::string& what, const std::string& why) {
    ++problems_;
    std::printf("%s: %s\n", what.c_str(), why.c_str());
    // Flushed line by line, so findings show up while a long check is still running.
    std::fflush(stdout);
  }

  // GETs `rel` below the site: the whole body, kept up to `limit` bytes and
  // given to `sink` when there is one, or with `probe` only the head of a
  // one-byte range.
  fetched get(const std::string& rel, bool probe, size_t limit,
              const std::function<void(std::string_view)>& sink = nullptr) {
    fetched f;
    int64_t received = 0;
    support::HttpClient::Request req;
    if (probe) req.length = 1;
    f.err = client_->Fetch(
        support::Context::Background(), o_.url + "/" + rel, req,
        [&](const support::HttpClient::Response& head) {
          f.status = head.status;
          if (head.status == 200) f.total = head.content_length;
          size_t slash = head.content_range.rfind('/');
          if ((head.status == 206 || head.status == 416) && slash != std::string::npos) {
            f.total = std::strtoll(head.content_range.c_str() + slash + 1, nullptr, 10);
          }
          // The body of an error page is of no use, so the transfer ends here with the status
          // kept.
          if (head.status != 200 && head.status != 206) return kEnough;
          // A probe stops as soon as the size is known. When the head gave none, the body is read
          // after all, so that its bytes can be counted.
          return probe && f.total >= 0 ? kEnough : support::Error();
        },
        [&](std::string_view chunk) {
          received += static_cast<int64_t>(chunk.size());
          if (sink) {
            sink(chunk);
            return support::Error();
          }
          // Tested before appending, so body never grows past the limit. With a sink nothing is
          // kept and the limit does not apply.
          if (f.body.size() + chunk.size() > limit) return support::Error::New("over the size a check reads");
          f.body.append(chunk);
          return support::Error();
        });
    // This stop was asked for by the head callback, so it must not reach the caller as a failed
    // transfer.
    if (f.err.Is(kEnough)) f.err = support::Error();
    // A whole body counts what came, whatever its head said.
    if (!f.err && !probe && (f.status == 200 || f.status == 206)) f.total = received;
    if (!f.err && f.total < 0 && (f.status == 200 || f.status == 206)) f.total = received;
    return f;
  }

  // The reason a fetch did not serve a file; "" when it did.
  static std::string failure(const fetched& f) {
    // Comes before the status tests, because a failed transfer may have left status at 0 or at a
    // 200 whose body never arrived in full.
    if (f.err) {
      if (f.err.Is(support::ErrHttpEncoded)) return "wrong encoding: " + f.err.message();
      return f.err.message();
    }
    // A range past the end of what is served: the file is shorter than listed (empty).
    if (f.status == 416 && f.total >= 0) return "";
    if (f.status == 404 || f.status == 410) return support::Sprintf("missing (the server answered %d)", f.status);
    if (f.status != 200 && f.status != 206) return support::Sprintf("not served (the server answered %d)", f.status);
    return "";
  }

  // Checks one list and what it names; 1 when the site publishes it.
  int checkList(update::listKind kind) {
    const bool client = kind == update::listKind::client;
    const std::string folder = client ? "downloads/client/" : "downloads/launcher/";
    const std::string listRel = folder + "manifest.txt";
    fetched list = get(listRel, false, update::kMaxSignedManifest);
    // A site need not publish launcher programs.
    if (!client && !list.err && list.status == 404) return 0;
    if (std::string why = failure(list); !why.empty()) {
      problem(listRel, why);
      return 1;
    }
    checkSignature(kind, listRel, list.body);
    if (client) compareLocal(listRel, list.body);
    update::manifestParser parser;
    parser.Feed(list.body);
    std::vector<update::ManifestEntry> entries = parser.Finish();
    // A parse error does not end the check: the entries that Finish returned are still fetched, so
    // one run can show more than the first fault.
    if (parser.err()) problem(listRel, "refused by launchers: " + parser.err().message());
    for (const update::ManifestEntry& e : entries) {
      if (update::isSkipped(e.Path) && client) continue;
      ++files_;
      checkFile(folder + support::EscapeURLPath(e.Path), e);
      if (client) checkIndex(e);
    }
    return 1;
  }

  void checkSignature(update::listKind kind, const std::string& listRel, const std::string& text) {
    const std::string sigRel = listRel + std::string(update::kSignatureSuffix);
    fetched sig = get(sigRel, false, support::kMaxSignatureFile + 1);
    int64_t serial = 0;
    // readListSerial gives an error when the text has no serial, so signedList means that one was
    // read. A serial marks the list as one that goes with a signature.
    const bool signedList = !update::readListSerial(text, &serial);
    if (sig.err || (sig.status != 200 && sig.status != 404)) {
      problem(sigRel, failure(sig));
      return;
    }
    if (sig.status == 404) {
      // An unsigned list passes quietly when no key was given. Either a serial in the list or a
      // key in the options makes the signature required.
      if (signedList || !publicKey_.empty()) problem(sigRel, "missing: keyed launchers refuse the list without it");
      return;
    }
    if (!signedList) {
      problem(sigRel, "stale: it cannot sign " + listRel + ", which carries no serial (remove it, or sign the list)");
      return;
    }
    // Without a key, the check ends at whether list and signature belong together; the signature
    // itself cannot be verified.
    if (publicKey_.empty()) return;
    if (support::Error e = update::verifyManifest(publicKey_, text, sig.body)) {
      problem(sigRel, "stale or not made with this key: " + e.message());
      return;
    }
    update::manifestParser parser;
    parser.Feed(text);
    std::vector<update::ManifestEntry> entries = parser.Finish();
    // A valid signature is not enough: the list must also hold up as a signed list of this kind.
    // The signature is fine at this point, so the problem is put on the list.
    if (support::Error e = update::checkSignedList(text, entries, kind, &serial)) {
      problem(listRel, "refused by keyed launchers: " + e.message());
    }
  }

  // The live list against the one just published from here.
  void compareLocal(const std::string& listRel, const std::string& live) {
    if (o_.localList.empty()) return;
    std::string local;
    if (support::Error e = support::ReadFile(o_.localList, &local)) {
      problem(o_.localList, e.message());
      return;
    }
    // The bytes alone decide whether the lists match; the serials just choose the message. Live 6
    // against local 7 is reported as an older list, while equal serials, a higher live one or a
    // missing one get the general text.
    if (local == live) return;
    int64_t liveSerial = -1, localSerial = -1;
    bool haveLive = !update::readListSerial(live, &liveSerial),
         haveLocal = !update::readListSerial(local, &localSerial);
    if (haveLive && haveLocal && liveSerial < localSerial) {
      problem(listRel, support::Sprintf("serial %d is lower than serial %d of %s: the upload has not reached the "
                                        "site, or a cache in front of it serves an older list",
                                        liveSerial, localSerial, o_.localList));
      return;
    }
    problem(listRel, "not the list of " + o_.localList + ": the site serves other bytes");
  }

  void checkFile(const std::string& rel, const update::ManifestEntry& e) {
    XXH64_state_t xxh;
    XXH64_reset(&xxh, 0);
    support::Sha256 sha;
    auto digest = [&](std::string_view chunk) {
      XXH64_update(&xxh, chunk.data(), chunk.size());
      if (!e.Sha256.empty()) sha.Update(chunk);
    };
    // An empty file has no byte to ask a range of.
    fetched f = o_.hash ? get(rel, false, 0, digest) : get(rel, e.Size > 0, 1 << 16);
    if (std::string why = failure(f); !why.empty()) {
      problem(rel, why);
      return;
    }
    // Size goes before the digests, so a truncated file is reported as such and not as wrong
    // bytes.
    if (f.total != e.Size) {
      problem(rel, support::Sprintf("wrong size: served with %d bytes, listed with %d", f.total, e.Size));
      return;
    }
    if (!o_.hash) return;
    // Padded to 16 digits because the comparison is between texts: a digest of 0xab must read
    // 00000000000000ab.
    std::string xxhText = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&xxh)));
    if (xxhText != e.Hash) {
      problem(rel, "wrong bytes: XXH64 " + xxhText + ", listed " + e.Hash);
      return;
    }
    std::string shaText;
    // Finish has to run first, since it fills shaText for the comparison after it.
    if (!e.Sha256.empty() && (sha.Finish(&shaText) || shaText != e.Sha256)) {
      problem(rel, "wrong bytes: the SHA-256 is not the listed one");
    }
  }

  void checkIndex(const update::ManifestEntry& e) {
    // Index names are built from the SHA-256, so an entry without one has nothing to look up. The
    // sign is tested before the cast, which would turn -1 into a huge size.
    if (e.Sha256.empty() || e.Size < 0 || static_cast<uint64_t>(e.Size) < update::kChunkIndexMinFileSize) return;
    const std::string dir(update::kChunkIndexDir);
    const std::string headRel = dir + update::ChunkIndexName(e.Sha256);
    const std::string tableRel = dir + update::ChunkTableName(e.Sha256);
    fetched head = get(headRel, false, update::MaxChunkIndexHeadBytes(static_cast<uint64_t>(e.Size)));
    if (!head.err && head.status == 404) {
      // Only gathered here; run decides later whether it is a problem.
      ++indexesMissing_;
      missingIndexes_.push_back(headRel + " (" + e.Path + ")");
      return;
    }
    // Counted before the head is judged, so a broken index still shows that the site publishes
    // them, and the missing ones then become problems.
    ++indexesFound_;
    if (std::string why = failure(head); !why.empty()) {
      problem(headRel, why);
      return;
    }
    update::ChunkIndexHead parsed;
    if (support::Error err = update::ParseChunkIndexHead(head.body, static_cast<uint64_t>(e.Size), e.Sha256, &parsed)) {
      problem(headRel, "not the index of " + e.Path + ": " + err.message());
      return;
    }
    // The table is probed for its size and its bytes are not compared, even with hash set. A head
    // naming 10 chunks calls for a table of exactly 10 rows.
    fetched table = get(tableRel, true, 1 << 16);
    if (std::string why = failure(table); !why.empty()) {
      problem(tableRel, why);
      return;
    }
    const int64_t want = static_cast<int64_t>(parsed.chunks * update::kChunkRowSize);
    if (table.total != want) {
      problem(tableRel, support::Sprintf("wrong size: served with %d bytes, its index lists %d", table.total, want));
    }
  }

  // A reference, so the options must outlive the checker; CheckSite keeps its copy until run
  // returns.
  const CheckOptions& o_;
  std::string publicKey_;
  std::shared_ptr<support::HttpClient> client_;
  int problems_ = 0;
  int files_ = 0;
  int indexesFound_ = 0;
  int indexesMissing_ = 0;
  std::vector<std::string> missingIndexes_;
};

}  // namespace

int CheckSite(const CheckOptions& options) {
  // Copied because trailing slashes are cut off: get puts its own slash between the address and
  // the path. Messages about a bad address still show it as it was typed.
  CheckOptions o = options;
  while (!o.url.empty() && o.url.back() == '/') o.url.pop_back();
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(o.url, &parsed)) {
    std::fprintf(stderr, "vorn-manifest: --check %s: not a web address (%s)\n", options.url.c_str(),
                 e.message().c_str());
    return 2;
  }
  std::string key;
  if (!o.keyFile.empty()) {
    std::string point;
    // A key that cannot be read or parsed ends the run before any request. Going on with an empty
    // key would skip the verification the operator asked for.
    if (support::Error e = support::ReadFile(o.keyFile, &key)) {
      std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
      return 2;
    }
    // The parsed point is not used further; parsing just proves the text is a key, and the checker
    // gets the text itself.
    if (support::ParsePublicKey(key, &point)) {
      std::fprintf(stderr, "vorn-manifest: %s: not a public key as vorn-manifest --keygen writes it\n",
                   o.keyFile.c_str());
      return 2;
    }
  }
  return checker(o, key).run();
}

}  // namespace publish
