// vorn-manifest: writes the manifest of a client folder for publishing on
// an update site (any static web server or CDN).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "check.h"
#include "chunks.h"
#include "publish.h"
#include "replace.h"
#include "sign.h"
#include "support/flags.h"
#include "support/fs.h"
#include "update/signed_manifest.h"

namespace {

// Signs `text` and checks the signature the way a launcher does.
bool sign(const std::string& keyFile, const std::string& text, std::string* signature, std::string* publicKey) {
  std::string error;
  // The public key comes out of the same key file, so the check below needs nothing but this
  // call's results.
  if (!publish::SignWithKeyFile(keyFile, text, signature, publicKey, &error)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
    return false;
  }
  // An Error tests true when it holds a failure. A signature that does not verify stops the run
  // here, before main has touched the old list or its signature.
  if (support::Error e = update::verifyManifest(*publicKey, text, *signature)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
    return false;
  }
  return true;
}

// A new key pair in `dir`; the private key is never overwritten.
int keygen(const std::string& dir) {
  // The pair is made in memory first, so a failed generation leaves neither a folder nor a file
  // behind.
  std::string pem, publicKey, error;
  if (!publish::GenerateKey(&pem, &publicKey, &error)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
    return 1;
  }
  std::string keyPath = support::JoinPath(dir, "manifest-key.pem");
  std::string pubPath = support::JoinPath(dir, "manifest-key.pub");
  if (support::Error e = support::MakeDirs(dir)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
    return 1;
  }
  // O_EXCL makes the test for an existing key and the creation one step, so two runs at once
  // cannot both take the name. Mode 0600 keeps the key from other users from the moment the file
  // exists.
  int fd = open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "vorn-manifest: %s: %s\n", keyPath.c_str(),
                 errno == EEXIST ? "already exists; a signing key is never overwritten" : std::strerror(errno));
    return 1;
  }
  // A short write counts as a failure, and fsync has to succeed before the key is reported as
  // written.
  bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && fsync(fd) == 0;
  // close() stands first in the condition so that the descriptor is released even when the write
  // failed. The incomplete file is then unlinked; left in place, it would make O_EXCL refuse the
  // next attempt.
  if (close(fd) != 0 || !written) {
    std::fprintf(stderr, "vorn-manifest: %s: cannot be written\n", keyPath.c_str());
    unlink(keyPath.c_str());
    return 1;
  }
  if (support::Error e = support::WriteFileAtomic(pubPath, publicKey + "\n")) {
    std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
    return 1;
  }
  std::fprintf(stderr,
               "vorn-manifest: private key written to %s: keep it offline, it signs every manifest\n"
               "vorn-manifest: public key written to %s; build the launcher with\n"
               "  scripts/build.sh windows --key %s\n",
               keyPath.c_str(), pubPath.c_str(), pubPath.c_str());
  // Only the public key goes to standard output, while the messages go to standard error, so a
  // script can capture the key by itself.
  std::printf("%s\n", publicKey.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Picks one of three jobs: --keygen, --check, or writing a list. Writing runs in a fixed order:
// entries, chunk indexes, list text, serial, signature in memory, then the files. Exit status is 2
// for a usage mistake and 1 for a failure while writing or making keys.
int main(int argc, char** argv) {
  std::string outPath, keyFile, keygenDir, chunksDir;
  bool quiet = false, launcher = false, noChunks = false, force = false;
  uint64_t serialFlag = 0;
  int64_t listSerial = -1;  // the serial the list carries; none below 0
  support::FlagSet flags("vorn-manifest");
  flags.SetInterspersed(true);
  flags.String("o", &outPath, "", "write the manifest to this file instead of standard output");
  flags.Bool("q", &quiet, false, "do not list the files that are left out");
  flags.String("sign", &keyFile, "",
               "sign the manifest with this P-256 private key (PEM); writes FILE.sig beside -o FILE");
  flags.String("keygen", &keygenDir, "", "write a new signing key pair into this folder and print its public key");
  flags.Bool("launcher", &launcher, false,
             "DIR holds launcher programs (revevuveduvo.exe, revevuveduvo): write the launcher manifest");
  // The upper bound INT64_MAX keeps the later cast to int64_t from turning a large serial
  // negative, which would read as "no serial".
  flags.Uint("serial", &serialFlag, 0, INT64_MAX,
             "the list's serial number (default with --sign: the current time in seconds, or one more than that of "
             "the -o FILE it replaces when that is higher); given without --sign, the list gets its serial and kind "
             "lines for signing with other tools");
  flags.Bool("force", &force, false, "write a --serial that launchers which used the replaced -o FILE refuse");
  flags.String("chunks", &chunksDir, "",
               "write the chunk indexes of files of 1 MiB and more into this folder (default with -o: chunks/ "
               "beside DIR)");
  flags.Bool("no-chunks", &noChunks, false, "write no chunk indexes");
  publish::CheckOptions check;
  flags.String("check", &check.url, "",
               "check the live site at this address instead: every listed file and chunk index is served with its "
               "listed size (and signature and serial); exits with 1 on any problem");
  flags.String("key", &check.keyFile, "", "with --check: the public key (manifest-key.pub) the lists are signed with");
  flags.Bool("hash", &check.hash, false, "with --check: fetch every file whole and check its digests too");
  std::vector<std::string> args(argv + 1, argv + argc);
  // Asked for (-h), the usage is the answer and goes to standard output; after a mistake, to standard error.
  auto usage = [&](FILE* to = stderr) {
    std::fprintf(to,
                 "usage: vorn-manifest [-o FILE [--sign KEYFILE]] [--serial N [--force]] [-q] [--launcher] DIR\n"
                 "       vorn-manifest --keygen KEYDIR\n"
                 "       vorn-manifest --check URL [--key PUBFILE] [--hash] [LIST]\n\n"
                 "Writes the manifest of the client folder DIR (flags go before or after DIR): one line per\n"
                 "file, XXH64 digest, path, size and sha256:SHA-256, separated by tabs. Publish it as\n"
                 "<site>/downloads/client/manifest.txt beside the files, and with --sign its signature FILE.sig\n"
                 "as <site>/downloads/client/manifest.txt.sig. A signed list starts with its serial number and\n"
                 "its kind (client or launcher); a launcher refuses a list older than the last it used.\n"
                 "With --launcher, DIR holds the launcher programs: publish the result (and its\n"
                 "signature) as <site>/downloads/launcher/manifest.txt beside them.\n\n"
                 "With -o, the chunk index of each file of 1 MiB and more is written to chunks/ beside DIR\n"
                 "(or --chunks FOLDER): publish that folder as <site>/downloads/chunks/, so that launchers\n"
                 "holding an older version of a large file fetch only the parts that changed.\n\n"
                 "With --check, nothing is written: the site at URL is checked after an upload, as launchers\n"
                 "will fetch it. Each problem is printed on a line of its own; LIST is the manifest.txt just\n"
                 "published, which the site must serve.\n\n%s",
                 flags.Defaults().c_str());
  };
  switch (flags.Parse(args)) {
    case support::FlagSet::Outcome::kHelp:
      usage(stdout);
      return 0;
    case support::FlagSet::Outcome::kError:
      std::fprintf(stderr, "%s\n", flags.error().c_str());
      usage();
      return 2;
    case support::FlagSet::Outcome::kOk:
      break;
  }
  // Key generation wins over every other mode; a DIR or --check given along with it is ignored.
  if (!keygenDir.empty()) return keygen(keygenDir);
  // LIST is optional here, unlike DIR below: none or one argument is accepted, and with none
  // check.localList is left as it was.
  if (flags.IsSet("check")) {
    if (flags.args().size() > 1) {
      usage();
      return 2;
    }
    if (!flags.args().empty()) check.localList = flags.args()[0];
    return publish::CheckSite(check);
  }
  // Signing needs -o because the signature is a second file named after the first; standard output
  // has no place for it.
  if (flags.args().size() != 1 || (!keyFile.empty() && outPath.empty())) {
    usage();
    return 2;
  }
  std::string dir = flags.args()[0];
  std::vector<update::ManifestEntry> entries;
  std::string error;
  // The same callback serves the folder listing and the chunk indexes, so -q silences the notes of
  // both. Errors are printed directly and still appear.
  auto warn = [&](const std::string& text) {
    if (!quiet) std::fprintf(stderr, "vorn-manifest: %s\n", text.c_str());
  };
  bool built = launcher ? publish::BuildLauncherManifest(dir, &entries, &error, warn)
                        : publish::BuildManifest(dir, &entries, &error, warn);
  if (!built) {
    std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
    return 1;
  }
  // Indexes go out before the manifest that makes launchers look for them.
  if (!launcher && !noChunks && (!outPath.empty() || flags.IsSet("chunks"))) {
    // Without --chunks the folder is derived from DIR, not from the -o path: the indexes land
    // beside the client folder even when the list is written elsewhere.
    if (chunksDir.empty()) chunksDir = publish::DefaultChunksDir(dir);
    publish::ChunkIndexCount count;
    if (!publish::WriteChunkIndexes(dir, entries, chunksDir, &count, &error, warn)) {
      std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
      return 1;
    }
    // Both counts are zero when no file is large enough for an index, and then nothing is said.
    if (count.written + count.kept > 0) {
      std::fprintf(stderr, "vorn-manifest: %d chunk index(es) written to %s, %d already there\n", count.written,
                   chunksDir.c_str(), count.kept);
    }
  }
  std::string text = update::formatManifest(entries);
  // Read before anything at outPath changes, since the serial rules and the signature cleanup
  // below all compare against the old bytes. With no -o the record stays empty with serial -1,
  // which passes those rules.
  publish::ReplacedList replaced = publish::ReadReplacedList(outPath);
  // With neither --sign nor --serial the list stays plain, without serial and kind lines.
  if (!keyFile.empty() || flags.IsSet("serial")) {
    int64_t serial = static_cast<int64_t>(serialFlag);
    // IsSet tells an explicit --serial 0 from no flag at all. By default, an old serial of 500 and
    // a clock of 400 give 501, while a clock of 900 gives 900.
    if (!flags.IsSet("serial") && !publish::DefaultSerial(replaced, std::time(nullptr), &serial, &error)) {
      std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
      return 1;
    }
    auto kind = launcher ? update::listKind::launcher : update::listKind::client;
    // The head is put in front before signing, so the signature covers the serial and the kind as
    // well as the entries.
    text = update::signedListHead(kind, serial) + text;
    listSerial = serial;
    // The text is compared with its head on, as the old file was read. If the old serial is 50,
    // then 51 passes, 50 passes only with identical bytes, and 49 needs --force.
    if (!force && !publish::SerialFollows(replaced, serial, text, &error)) {
      std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
      return 1;
    }
  }
  // A list printed here may carry a serial but is unsigned, as --sign without -o was refused
  // above.
  if (outPath.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string signature, publicKey;
  // The signature is made before either file is written, so an unreadable or unsuitable key leaves
  // the old list and its signature as they were.
  if (!keyFile.empty() && !sign(keyFile, text, &signature, &publicKey)) return 1;
  std::string note;
  // For an unsigned list the old signature goes first. If it cannot be removed, the run ends with
  // the old list still in place, rather than with new bytes beside a signature made for others.
  if (keyFile.empty() && !publish::DropStaleSignature(replaced, text, &note, &error)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
    return 1;
  }
  if (support::Error e = support::WriteFileAtomic(outPath, text)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
    return 1;
  }
  // A negative listSerial means that no head was written, so the message leaves the serial out.
  if (listSerial >= 0) {
    std::fprintf(stderr, "vorn-manifest: %d file(s) written to %s (serial %lld)\n", static_cast<int>(entries.size()),
                 outPath.c_str(), static_cast<long long>(listSerial));
  } else {
    std::fprintf(stderr, "vorn-manifest: %d file(s) written to %s\n", static_cast<int>(entries.size()),
                 outPath.c_str());
  }
  // Held back until the new list is in place, so the removal is reported together with the result
  // that called for it.
  if (!note.empty()) std::fprintf(stderr, "vorn-manifest: %s\n", note.c_str());
  if (keyFile.empty()) return 0;
  // DropStaleSignature builds its path from the same suffix, so a later unsigned run finds the
  // file written here.
  std::string sigPath = outPath + std::string(update::kSignatureSuffix);
  if (support::Error e = support::WriteFileAtomic(sigPath, signature)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
    return 1;
  }
  std::fprintf(stderr, "vorn-manifest: signature written to %s (public key %s)\n", sigPath.c_str(), publicKey.c_str());
  return 0;
}
