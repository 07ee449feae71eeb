/*
 * Decides whether a downloaded or cached manifest may be used, and keeps what the next decision
 * needs on disk. fetchSignatureOnce brings the detached signature, and verifyManifest checks it
 * over the exact manifest bytes. Only then do the fields inside mean anything: checkSignedList
 * reads the list kind and serial, and checkSerialOrder compares that serial with the one
 * rememberSerial stored. Refusals wrap ErrManifestNotSigned or ErrManifestReplayed, so callers can
 * tell them apart with Is whatever the text says. The signed pair is cached by writeSignedManifest
 * and checked again whenever readVerifiedManifest loads it.
 */
#include "update/signed_manifest.h"

#include <cstdint>

#include "support/format.h"
#include "support/fs.h"
#include "support/sha256.h"
#include "support/signature.h"
#include "support/strings.h"

namespace update {

// selfUpdate copies this when it sets up its list source, so a later change does not reach a run
// already under way.
std::string ManifestPublicKey;

// The opening words of this message and the next are matched by nameList; reword them only
// together with its kSaid.
const support::Error ErrManifestNotSigned =
    support::Error::New("the update site's manifest is not signed by this server's key");

const support::Error ErrManifestReplayed =
    support::Error::New("the update site's manifest is older than one this launcher has already used");

namespace {

// The reason goes into the text while the sentinel stays wrapped inside, so
// Is(ErrManifestNotSigned) holds for every refusal made here.
support::Error refuse(std::string_view reason) {
  return support::Error::Wrap(support::Sprintf("%s: %s", ErrManifestNotSigned.message(), reason), ErrManifestNotSigned);
}

// The values of the two-field lines named `field`, read as the format reads
// lines (a byte-order mark before the first, white space around each).
std::vector<std::string_view> headValues(std::string_view text, std::string_view field) {
  // The views returned point into the caller's text, which must outlive them. The whole text is
  // searched, and repeated fields are all kept in order, so that callers can refuse duplicates.
  std::vector<std::string_view> values;
  if (support::HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = support::TrimSpace(text.substr(0, end));
    // A last line without a newline gives npos: the line is then the whole rest, and removing all
    // of it ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<std::string_view> fields = support::Split(line, '\t');
    // Exactly two fields: a line with a further tab-separated column is passed over.
    if (fields.size() == 2 && fields[0] == field) values.push_back(fields[1]);
  }
  return values;
}

// The serial and the SHA-256 of the list remembered in `memoryFile`; false
// when nothing (readable) is remembered there.
bool readMemory(const std::string& memoryFile, int64_t* serial, std::string* digest) {
  std::string text;
  // A line rememberSerial writes has at most 19 digits, a tab, 64 hex digits and a newline, 85
  // bytes; anything over 256 is not one.
  if (support::ReadFile(memoryFile, &text) || text.size() > 256) return false;
  std::vector<std::string_view> fields = support::Split(support::TrimSpace(text), '\t');
  if (fields.size() != 2 || !support::IsSha256Hex(fields[1])) return false;
  auto n = support::ParseUint64(fields[0]);
  // The bound keeps the cast below in range. Both outputs are set only after every check has
  // passed.
  if (!n || *n > static_cast<uint64_t>(INT64_MAX)) return false;
  *serial = static_cast<int64_t>(*n);
  *digest = std::string(fields[1]);
  return true;
}

// A whole file of at most `cap` bytes; false when it is missing, unreadable or larger.
bool readCapped(const std::string& path, size_t cap, std::string* out) {
  out->clear();
  support::File f;
  if (support::File::OpenRead(path, &f)) return false;
  char buf[64 * 1024];
  for (;;) {
    size_t got = 0;
    if (f.Read(buf, sizeof buf, &got)) return false;
    if (got == 0) return true;
    // Checked before appending, so `out` never grows past `cap`. On false it may still hold the
    // part read so far.
    if (out->size() + got > cap) return false;
    out->append(buf, got);
  }
}

bool writeFile(const std::string& path, std::string_view data) {
  support::File f;
  if (support::File::Create(path, &f)) return false;
  support::Error e = f.Write(data);
  // Closed before the error check, because a write can fail as late as the close, and so that the
  // file is no longer open when it is removed.
  support::Error c = f.Close();
  if (e || c) {
    support::RemoveFile(path);
    return false;
  }
  return true;
}

}  // namespace

// Every failure, an unusable key included, comes back as a refusal; there is no outcome that means
// "not checked".
support::Error verifyManifest(std::string_view publicKey, std::string_view manifest, std::string_view signatureFile) {
  std::string point, rs;
  if (support::Error e = support::ParsePublicKey(publicKey, &point)) {
    return refuse(support::Sprintf("the launcher's key is unusable (%v)", e));
  }
  if (support::Error e = support::ParseSignatureFile(signatureFile, &rs)) {
    return refuse(support::Sprintf("malformed signature (%v)", e));
  }
  if (support::Error e = support::VerifySignature(point, manifest, rs)) {
    // A plain mismatch already explains itself; other errors mean that the check could not be
    // carried out, and the text says so.
    if (e.Is(support::ErrSignatureMismatch)) return refuse(e.message());
    return refuse(support::Sprintf("the signature cannot be checked (%v)", e));
  }
  return support::Error();
}

// For the launcher's list, "the update site's manifest is older than..." becomes "the update
// site's launcher list is older than...". The original error is wrapped, so Is still finds the
// sentinel. All other errors pass through unchanged.
support::Error nameList(const support::Error& e, listKind kind) {
  if (kind != listKind::launcher || !(e.Is(ErrManifestNotSigned) || e.Is(ErrManifestReplayed))) return e;
  constexpr std::string_view kSaid = "the update site's manifest";
  const std::string& text = e.message();
  if (!support::HasPrefix(text, kSaid)) return e;
  return support::Error::Wrap("the update site's launcher list" + text.substr(kSaid.size()), e);
}

std::string_view listKindName(listKind kind) { return kind == listKind::client ? "client" : "launcher"; }

// Must stay readable by headValues: one tab between name and value, one field a line. Serial 7 of
// the client list gives a line ending in 7, then one ending in "client".
std::string signedListHead(listKind kind, int64_t serial) {
  return support::Sprintf("%s\t%d\n%s\t%s\n", kSerialField, serial, kListField, listKindName(kind));
}

support::Error readListSerial(std::string_view text, int64_t* serial) {
  std::vector<std::string_view> values = headValues(text, kSerialField);
  if (values.empty()) return support::Error::New("it carries no serial number");
  // With two serials, which one counts would depend on the reader, so neither does.
  if (values.size() > 1) return support::Error::New("it carries more than one serial number");
  // Digits only: no sign, nothing over 2^63 - 1.
  auto n = support::ParseUint64(values[0]);
  // 9223372036854775807 is the last value accepted; one more is malformed. `serial` is left
  // untouched on any error.
  if (!n || *n > static_cast<uint64_t>(INT64_MAX)) {
    return support::Errorf("its serial number is malformed (%q)", values[0]);
  }
  *serial = static_cast<int64_t>(*n);
  return support::Error();
}

// Meant for text whose signature has been verified. An operator's one key may sign both lists, so
// the kind inside the signed text keeps one from being passed off as the other.
support::Error checkSignedList(std::string_view text, const std::vector<ManifestEntry>& entries, listKind kind,
                               int64_t* serial) {
  std::vector<std::string_view> kinds = headValues(text, kListField);
  if (kinds.empty()) return refuse("it does not say which list it is");
  // Every kind line must agree; a repeated line with the right kind does no harm.
  for (std::string_view k : kinds) {
    if (k != listKindName(kind)) {
      return refuse(support::Sprintf("it is signed as the %s list, not as the %s list", k, listKindName(kind)));
    }
  }
  // Sets `serial` before the digests are looked at, so it may hold a value even when the list is
  // then refused.
  if (support::Error e = readListSerial(text, serial)) return refuse(e.message());
  for (const ManifestEntry& e : entries) {
    if (e.Sha256.empty()) return refuse(support::Sprintf("%s is listed without a SHA-256 digest", e.Path));
  }
  return support::Error();
}

// One memory per kind, so that the serials of the two lists never hold each other back.
std::string_view serialFileName(listKind kind) {
  return kind == listKind::client ? "manifest.txt.serial" : "launcher-manifest.txt.serial";
}

// With nothing readable remembered, as on a first run, any serial passes. After serial 7, 8 passes
// and 6 is refused; 7 passes only with the same bytes, which lets an unchanged list be used again.
support::Error checkSerialOrder(const std::string& memoryFile, int64_t serial, std::string_view text) {
  int64_t last = 0;
  std::string digest;
  if (!readMemory(memoryFile, &last, &digest)) return support::Error();
  // The same serial with other bytes is another list the operator never
  // published after the one used: older, as far as the launcher can tell.
  if (serial > last || (serial == last && support::Sha256Hex(text) == digest)) return support::Error();
  return support::Error::Wrap(
      support::Sprintf("%s (serial %d, last used %d)", ErrManifestReplayed.message(), serial, last),
      ErrManifestReplayed);
}

bool rememberSerial(const std::string& memoryFile, int64_t serial, std::string_view text) {
  int64_t last = 0;
  std::string digest;
  // The memory only moves forward: an equal or lower serial counts as success and writes nothing.
  if (readMemory(memoryFile, &last, &digest) && last >= serial) return true;
  std::string hex = support::Sha256Hex(text);
  // Without a digest the line would be one readMemory rejects, and writing it would lose the
  // memory already there.
  if (hex.empty()) return false;
  return !support::WriteFileAtomic(memoryFile, support::Sprintf("%d\t%s\n", serial, hex));
}

namespace {

// Recognised with == in fetchSignatureOnce and noSignature, so both must see this very error
// rather than a new one with the same text.
const support::Error errSignatureTooLarge =
    support::Errorf("malformed signature (over %d bytes)", support::kMaxSignatureFile);

}  // namespace

attempt fetchSignatureOnce(const support::Context& ctx, support::HttpClient& client, const std::string& manifestURL,
                           std::string* signatureFile) {
  // A retry must not append to what a broken attempt left behind.
  signatureFile->clear();
  attempt fail;
  support::Error e = client.Fetch(
      ctx, manifestURL + std::string(kSignatureSuffix), support::HttpClient::Request(),
      [&](const support::HttpClient::Response& head) {
        if (head.status == 200) return support::Error();
        // Kept outside the callback, because the status and the server's Retry-After are needed
        // for the retry decision.
        fail = statusFailure(support::Errorf("update server returned %d", head.status), head.status, head.retry_after);
        return fail.err;
      },
      [&](std::string_view chunk) {
        if (signatureFile->size() + chunk.size() > support::kMaxSignatureFile) return errSignatureTooLarge;
        signatureFile->append(chunk);
        return support::Error();
      });
  // Tested first: the error returned for a bad status also ends the fetch, and would otherwise be
  // taken for a transport failure.
  if (fail.err) return fail;
  if (e == errSignatureTooLarge) {
    attempt a;
    a.err = e;
    return a;
  }
  if (e) return transportFailure(ctx, e, e);
  return attempt();
}

support::Error noSignature(const support::Error& failed) {
  if (failed == errSignatureTooLarge) return refuse(failed.message());
  return refuse(support::Sprintf("no signature (%v)", failed));
}

// An empty result covers a missing, oversized or wrongly signed pair alike. The signature is
// checked on every load, so a cached file altered on disk is not used.
std::string readVerifiedManifest(std::string_view publicKey, const std::string& path) {
  std::string manifest, signature;
  if (!readCapped(path, kMaxSignedManifest, &manifest)) return "";
  if (!readCapped(path + std::string(kSignatureSuffix), support::kMaxSignatureFile, &signature)) return "";
  if (verifyManifest(publicKey, manifest, signature)) return "";
  return manifest;
}

bool writeSignedManifest(const std::string& path, std::string_view manifest, std::string_view signatureFile) {
  std::string sigPath = path + std::string(kSignatureSuffix);
  std::string tmp = path + ".tmp", sigTmp = sigPath + ".tmp";
  // Both are written before either is renamed: a failure leaves the old pair.
  if (!writeFile(tmp, manifest)) return false;
  if (!writeFile(sigTmp, signatureFile)) {
    support::RemoveFile(tmp);
    return false;
  }
  // If this first rename fails, nothing of the old pair has moved, so dropping both temporary
  // files is enough.
  if (support::ReplaceFile(sigTmp, sigPath)) {
    support::RemoveFile(sigTmp);
    support::RemoveFile(tmp);
    return false;
  }
  // Between the two renames the pair does not match, and the cache reads as missing.
  if (support::ReplaceFile(tmp, path)) {
    support::RemoveFile(tmp);
    return false;
  }
  return true;
}

}  // namespace update
