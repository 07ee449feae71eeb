// Manifests signed by the update site's operator. A launcher built with the
// server's public key takes a manifest only together with a valid signature
// of its exact bytes, published beside it as "<manifest>.sig"; whoever holds
// the site but not the operator's private key cannot publish files for it.
#ifndef UPDATE_SIGNED_MANIFEST_H_
#define UPDATE_SIGNED_MANIFEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/http.h"
#include "update/manifest.h"
#include "update/retry_policy.h"

namespace update {

// The public key of the build (support::ParsePublicKey's text form). Empty
// until the entry point sets it; empty means manifests are not signed and no
// signature is ever fetched.
extern std::string ManifestPublicKey;

// Wrapped by every refusal of a manifest for its signature.
extern const support::Error ErrManifestNotSigned;

// Refuses a signed list older than one the launcher has already used.
extern const support::Error ErrManifestReplayed;

// The two lists a site signs: the client manifest and the launcher list.
// A signed list says which it is, so that neither can be served as the other.
enum class listKind { client, launcher };

// "client" or "launcher", as a signed list names itself.
std::string_view listKindName(listKind kind);

// A signed list names its kind and its serial number in lines of two fields,
// which every reader of the format skips: "list", a tab, the kind;
// "serial", a tab, a decimal number from 0 to 2^63 - 1.
inline constexpr std::string_view kListField = "list";
inline constexpr std::string_view kSerialField = "serial";

// `e` as said of the `kind` of list: a refusal of the launcher list
// (ErrManifestNotSigned, ErrManifestReplayed) names it, keeping its cause.
support::Error nameList(const support::Error& e, listKind kind);

// The two lines a publisher puts before the entries of a list it signs.
std::string signedListHead(listKind kind, int64_t serial);

// The serial number of a list's text; an error (the reason) when it has no
// serial line, more than one, or one that is not a number in range.
support::Error readListSerial(std::string_view text, int64_t* serial);

// What a launcher with a key asks of a list whose signature verified: it
// says it is `kind`, carries one serial number (into *serial), and every
// file it lists (`entries`, parsed from `text`) has a SHA-256. Otherwise
// ErrManifestNotSigned wrapped with the reason.
support::Error checkSignedList(std::string_view text, const std::vector<ManifestEntry>& entries, listKind kind,
                               int64_t* serial);

// Where a launcher with a key remembers the highest serial it has used of a
// list: beside the verified cache in the client folder, or in the launcher's
// own folder for the launcher list.
std::string_view serialFileName(listKind kind);

// No error when the list `text` with `serial` is not older than the one
// remembered in `memoryFile`: a higher serial, or the same serial with the
// same bytes. ErrManifestReplayed wrapped with both serials otherwise.
support::Error checkSerialOrder(const std::string& memoryFile, int64_t serial, std::string_view text);

// Remembers `serial` and the bytes it came with in `memoryFile`, unless a
// higher one is remembered there already. False when it could not be written.
bool rememberSerial(const std::string& memoryFile, int64_t serial, std::string_view text);

// "<manifest>.sig": the signature file beside a manifest, on the site and in the cache.
inline constexpr std::string_view kSignatureSuffix = ".sig";

// A signed manifest is held whole while it is checked; this bounds a site
// that sends an endless one.
inline constexpr size_t kMaxSignedManifest = 16 << 20;

// No error when `signatureFile` signs exactly `manifest` under `publicKey`;
// otherwise ErrManifestNotSigned wrapped with the reason.
support::Error verifyManifest(std::string_view publicKey, std::string_view manifest, std::string_view signatureFile);

// One try, for the retry policy, of GETting manifestURL + ".sig" into
// `signatureFile`: status 200 and at most support::kMaxSignatureFile bytes.
attempt fetchSignatureOnce(const support::Context& ctx, support::HttpClient& client, const std::string& manifestURL,
                           std::string* signatureFile);

// ErrManifestNotSigned wrapped with why `failed`, the signature's last
// failed try, gave no signature.
support::Error noSignature(const support::Error& failed);

// Reads a cached manifest and its signature file ("<path>.sig") and returns
// the manifest's bytes only when the signature verifies; "" otherwise.
std::string readVerifiedManifest(std::string_view publicKey, const std::string& path);

// Writes a verified manifest and its signature as a pair (each through a
// temporary file and one rename). False when either could not be written.
bool writeSignedManifest(const std::string& path, std::string_view manifest, std::string_view signatureFile);

}  // namespace update

#endif  // UPDATE_SIGNED_MANIFEST_H_
