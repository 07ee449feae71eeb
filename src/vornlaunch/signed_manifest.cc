/*
 * Decides whether a manifest carries a valid signature, and keeps manifest and signature as a pair
 * of files. For a manifest from the site, checkSignedManifest fetches the signature and then
 * verifies it; a cached one is verified again each time readVerifiedManifest loads it.
 * writeSignedManifest does not verify, so its caller must have done so. Refusals of a signature
 * pass through refuse and can be recognised by ErrManifestNotSigned, while the cache functions
 * report failure only as "" or false.
 */
#include "vornlaunch/signed_manifest.h"

#include "support/format.h"
#include "support/fs.h"
#include "support/signature.h"

namespace vornlaunch {

std::string ManifestPublicKey;

const support::Error ErrManifestNotSigned =
    support::Error::New("the update site's manifest is not signed by this server's key");

namespace {

// The sentinel is wrapped as well as quoted, so Is(ErrManifestNotSigned) holds whatever the reason
// says.
support::Error refuse(std::string_view reason) {
  return support::Error::Wrap(support::Sprintf("%s: %s", ErrManifestNotSigned.message(), reason), ErrManifestNotSigned);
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
    // Tested before the append, so `out` never grows past `cap`: with a cap of 1024, 1024 bytes
    // pass and 1025 fail. After a false return `out` may hold the part read so far and must not be
    // used.
    if (out->size() + got > cap) return false;
    out->append(buf, got);
  }
}

bool writeFile(const std::string& path, std::string_view data) {
  support::File f;
  if (support::File::Create(path, &f)) return false;
  support::Error e = f.Write(data);
  // Close runs even after a failed write, and its own error counts too, since a write can fail as
  // late as that. The partial file is removed only once it is closed.
  support::Error c = f.Close();
  if (e || c) {
    support::RemoveFile(path);
    return false;
  }
  return true;
}

}  // namespace

support::Error verifyManifest(std::string_view publicKey, std::string_view manifest, std::string_view signatureFile) {
  std::string point, rs;
  if (support::Error e = support::ParsePublicKey(publicKey, &point)) {
    return refuse(support::Sprintf("the launcher's key is unusable (%v)", e));
  }
  if (support::Error e = support::ParseSignatureFile(signatureFile, &rs)) {
    return refuse(support::Sprintf("malformed signature (%v)", e));
  }
  if (support::Error e = support::VerifySignature(point, manifest, rs)) {
    // A mismatch is a verdict on the manifest; other errors mean that no verdict was reached, and
    // the text says so.
    if (e.Is(support::ErrSignatureMismatch)) return refuse(e.message());
    return refuse(support::Sprintf("the signature cannot be checked (%v)", e));
  }
  return support::Error();
}

support::Error fetchManifestSignature(const support::Context& ctx, support::HttpClient& client,
                                      const std::string& manifestURL, std::string* signatureFile) {
  signatureFile->clear();
  // Kept as a value so that the body callback can return it and the code after Get can tell it
  // from a failed transfer.
  const support::Error tooLarge = support::Errorf("malformed signature (over %d bytes)", support::kMaxSignatureFile);
  support::Error e = client.Get(
      ctx, manifestURL + std::string(kSignatureSuffix),
      [](int status) {
        return status == 200 ? support::Error() : support::Errorf("update server returned %d", status);
      },
      [&](std::string_view chunk) {
        // Stops the transfer before the limit is passed: with 1000 bytes held and a limit of 1024,
        // a chunk of 100 is refused whole.
        if (signatureFile->size() + chunk.size() > support::kMaxSignatureFile) return tooLarge;
        signatureFile->append(chunk);
        return support::Error();
      });
  if (e == tooLarge) return refuse(e.message());
  if (e) return refuse(support::Sprintf("no signature (%v)", e));
  return support::Error();
}

support::Error checkSignedManifest(const support::Context& ctx, support::HttpClient& client, std::string_view publicKey,
                                   const std::string& manifestURL, std::string_view manifest,
                                   std::string* signatureFile) {
  if (support::Error e = fetchManifestSignature(ctx, client, manifestURL, signatureFile)) return e;
  return verifyManifest(publicKey, manifest, *signatureFile);
}

// An empty manifest with a valid signature also gives "", so callers cannot tell it from a missing
// cache.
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

}  // namespace vornlaunch
