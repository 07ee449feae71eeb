// Manifests signed by the update site's operator. A launcher built with the
// server's public key takes a manifest only together with a valid signature
// of its exact bytes, published beside it as "<manifest>.sig"; whoever holds
// the site but not the operator's private key cannot publish files for it.
#ifndef VORNLAUNCH_SIGNED_MANIFEST_H_
#define VORNLAUNCH_SIGNED_MANIFEST_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"
#include "support/http.h"

namespace vornlaunch {

// The public key of the build (support::ParsePublicKey's text form). Empty
// until the entry point sets it; empty means manifests are not signed and no
// signature is ever fetched.
extern std::string ManifestPublicKey;

// Wrapped by every refusal of a manifest for its signature.
extern const support::Error ErrManifestNotSigned;

// "<manifest>.sig": the signature file beside a manifest, on the site and in the cache.
inline constexpr std::string_view kSignatureSuffix = ".sig";

// A signed manifest is held whole while it is checked; this bounds a site
// that sends an endless one.
inline constexpr size_t kMaxSignedManifest = 16 << 20;

// No error when `signatureFile` signs exactly `manifest` under `publicKey`;
// otherwise ErrManifestNotSigned wrapped with the reason.
support::Error verifyManifest(std::string_view publicKey, std::string_view manifest, std::string_view signatureFile);

// GETs manifestURL + ".sig" into `signatureFile`: status 200 and at most
// support::kMaxSignatureFile bytes, or ErrManifestNotSigned wrapped with the reason.
support::Error fetchManifestSignature(const support::Context& ctx, support::HttpClient& client,
                                      const std::string& manifestURL, std::string* signatureFile);

// The step between fetching a manifest and reading it: fetches the signature
// of `manifest` (the whole body as served from `manifestURL`) and verifies it.
// Keeps the signature file in `signatureFile` for the cache.
support::Error checkSignedManifest(const support::Context& ctx, support::HttpClient& client, std::string_view publicKey,
                                   const std::string& manifestURL, std::string_view manifest,
                                   std::string* signatureFile);

// Reads a cached manifest and its signature file ("<path>.sig") and returns
// the manifest's bytes only when the signature verifies; "" otherwise.
std::string readVerifiedManifest(std::string_view publicKey, const std::string& path);

// Writes a verified manifest and its signature as a pair (each through a
// temporary file and one rename). False when either could not be written.
bool writeSignedManifest(const std::string& path, std::string_view manifest, std::string_view signatureFile);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_SIGNED_MANIFEST_H_
