#include "update/selfupdate.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "support/filelock.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/http.h"
#include "support/proxy.h"
#include "support/strings.h"
#include "update/file_hash.h"
#include "update/manifest_fetch.h"
#include "update/partial_file.h"
#include "update/retry_policy.h"
#include "update/signed_manifest.h"
#include "update/site_client.h"
#include "update/transfer.h"

namespace update {
namespace {

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

uint64_t le64(std::string_view b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

// How long the launcher manifest may take.
constexpr auto kLauncherListTimeout = std::chrono::seconds(30);
// How long its download may take: at most half of a run's ten minutes, so
// that a stalled launcher download leaves the client update its time.
constexpr auto kLauncherDownloadTimeout = std::chrono::seconds(300);

// Enough of a file's start for both headers.
constexpr size_t kHeadBytes = 4096;

// The last element of `path`.
std::string baseName(const std::string& path) {
  size_t at = path.find_last_of(support::kPathSeparator == '\\' ? "\\/" : "/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Takes the self-update slot of the lock file in `dir`. A folder where no
// lock file can be made is not locked: nothing could be written there anyway.
bool lockLauncherFolder(const std::string& dir, support::FileLock* hold) {
  bool taken = false;
  support::FileLock::TryLock(support::JoinPath(dir, kFolderLockName), kSelfUpdateSlot, hold, &taken);
  return !taken;
}

// Whether `fresh` holds exactly the listed program: the bytes that get
// swapped in are read again at their final name, so a file that anything but
// this run's own checked transfer put there never becomes the program.
bool isListedProgram(const std::string& fresh, const ManifestEntry& entry) {
  support::File f;
  uint64_t size = 0;
  if (support::File::OpenRead(fresh, &f) || f.Size(&size) || size != static_cast<uint64_t>(entry.Size)) return false;
  f.Close();
  std::string xxh, sha;
  if (!hashFileStrong(fresh, &xxh, &sha) || xxh != entry.Hash) return false;
  return entry.Sha256.empty() || sha == entry.Sha256;
}

}  // namespace

bool isPEAmd64(std::string_view b) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  uint64_t pe = le32(b, 0x3c);
  // The file header (20 bytes after the signature) and the optional header
  // up to its Subsystem field, which sits at the same place in both forms.
  constexpr uint64_t kSubsystemAt = 24 + 68;
  if (pe + kSubsystemAt + 2 > b.size()) return false;
  if (b.substr(pe, 4) != std::string_view("PE\0\0", 4) || le16(b, pe + 4) != 0x8664) return false;
  // A DLL is loaded into a program, never started as one.
  constexpr uint16_t kImageFileDll = 0x2000;
  if (le16(b, pe + 22) & kImageFileDll) return false;
  // Only the GUI and console subsystems run as a program the player starts.
  uint16_t subsystem = le16(b, pe + kSubsystemAt);
  return subsystem == 2 || subsystem == 3;
}

bool isELFx8664(std::string_view b) {
  // Magic, 64-bit class, little-endian, x86-64.
  if (b.size() < 64 ||
      b.substr(0, 4) !=
          "\x7f"
          "ELF" ||
      b[4] != 2 || b[5] != 1 || le16(b, 18) != 62)
    return false;
  uint16_t type = le16(b, 16);
  if (type == 2) return true;  // an executable at a fixed address
  if (type != 3) return false;
  // A position-independent program names the loader that starts it; a
  // shared library, of the same type, names none.
  uint64_t phoff = le64(b, 32);
  uint16_t entsize = le16(b, 54), count = le16(b, 56);
  if (entsize < 4 || phoff > b.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = phoff + i * entsize;
    if (at + 4 > b.size()) return false;
    if (le32(b, at) == 3) return true;  // PT_INTERP
  }
  return false;
}

bool launcherSiteAllowed(std::string_view baseURL) {
  support::HttpURL u;
  if (support::ParseHttpURL(baseURL, &u)) return false;
  // Loopback is what the HTTP client reaches without a proxy: one rule for both.
  return u.scheme == "https" || support::IsLoopbackHost(u.host);
}

void removeSelfUpdateLeftovers(const std::string& program) {
  // Where earlier versions kept a broken download of the program, too.
  const std::string names[] = {program + ".old", program + ".new", program + ".new.part",
                               program + ".new" + kPartInfoSuffix};
  bool any = false;
  for (const std::string& n : names) any = any || !support::StatPath(n);
  // Most starts find nothing, and then leave no lock file either.
  if (!any) return;
  support::FileLock hold;
  if (!lockLauncherFolder(support::DirName(program), &hold)) return;
  for (const std::string& n : names) support::RemoveFile(n);
}

support::Error selfUpdate(const support::Context& ctx, const std::string& baseURL, const std::string& program,
                          NoticeFn notice, bool* updated) {
  *updated = false;
  // Over plain http to anyone else, a program could come from whoever sits on the way.
  if (!launcherSiteAllowed(baseURL)) return support::Error();
  std::string dir = support::DirName(program);
  // Held to the end: the list's serial, the partial file, "<program>.new" and
  // the swap are the same names for every run of this program.
  support::FileLock hold;
  if (!lockLauncherFolder(dir, &hold)) {
    return support::Errorf("launcher update: another launcher is updating %s", program);
  }
  // The pieces of an update run this one needs: a client of its own, the
  // retry policy, the list source of the launcher's folder and the transfer.
  const std::shared_ptr<support::HttpClient> noClient;
  sharedClient client(noClient);
  clientFn clientOf = [&client]() -> support::HttpClient& { return client.get(); };
  retryPolicy retry([&notice](const std::string& text) {
    if (notice) notice(text);
  });
  const support::Clock::duration base = retryBase();
  // One try for the list: a site that is down costs one warning, not the
  // waits of a transfer; the client update right after tries again anyway.
  retriesFn listTries = [&](const support::Context& c, const std::string& name, const retryPolicy::Once& once) {
    return retry.withRetries(c, {base, 0}, name, once);
  };
  retriesFn programTries = [&](const support::Context& c, const std::string& name, const retryPolicy::Once& once) {
    return retry.withRetries(c, {base, kMaxRetries}, name, once);
  };
  // A keyed build takes its own program only from a signed list.
  const std::string publicKey = ManifestPublicKey;
  manifestSource lists(baseURL, dir, publicKey, clientOf, listTries);
  std::atomic<int64_t> transferred{0};
  fileTransfer transfers(clientOf, programTries, &transferred);

  std::vector<ManifestEntry> entries;
  int status = 0;
  std::string url = baseURL + "/downloads/launcher/manifest.txt";
  // A site that stalls costs a bounded part of the run, not the client update's time.
  support::Context listCtx = ctx.WithTimeout(kLauncherListTimeout);
  support::Error listed = lists.fetchList(listCtx, url, "the launcher manifest", listKind::launcher, &entries, &status);
  listCtx.Cancel();
  if (support::Error e = listed) {
    // Most sites publish no launcher.
    if (status == 404) return support::Error();
    return support::Errorf("launcher update: %w", e);
  }
  std::string_view name = selfProgramName();
  const ManifestEntry* entry = nullptr;
  for (const ManifestEntry& e : entries) {
    if (e.Path == name) entry = &e;
  }
  // In the updater's own folder, under a name no client file's partial file
  // has: a client run that follows leaves it, so the next run goes on with it.
  std::string part = support::JoinPath(dir, std::string(kPartialDir) + "/" + baseName(program) + ".new.part");
  auto dropPart = [&] {
    support::RemoveFile(part);
    support::RemoveFile(part + ".info");
    support::RemoveEmptyDir(support::DirName(part));
  };
  if (!entry || hashFileXX(program) == entry->Hash) {
    dropPart();
    return support::Error();
  }
  if (entry->Size > kMaxLauncherSize || entry->Size <= 0) {
    return support::Errorf("launcher update: %s is listed at %d bytes; a launcher may have at most %d", name,
                           entry->Size, kMaxLauncherSize);
  }

  std::string fresh = program + ".new";
  transferTarget t{"launcher/" + std::string(name), baseURL + "/downloads/launcher/" + support::EscapeURLPath(name),
                   fresh, entry->Hash, entry->Size};
  t.part = part;
  // Checked while it arrives: no program is swapped in before its SHA-256 matched.
  t.sha256 = entry->Sha256;
  support::Context downloadCtx = ctx.WithTimeout(kLauncherDownloadTimeout);
  support::Error fetched = transfers.fetch(downloadCtx, t, nullptr);
  downloadCtx.Cancel();
  support::RemoveEmptyDir(support::DirName(part));  // unless a broken download stays in it
  if (fetched) return support::Errorf("launcher update: %w", fetched);

  std::string head;
  {
    support::File f;
    head.resize(kHeadBytes);
    size_t got = 0;
    if (support::File::OpenRead(fresh, &f) || f.Read(head.data(), head.size(), &got)) got = 0;
    head.resize(got);
  }
  if (!isOwnPlatformProgram(head)) {
    support::RemoveFile(fresh);
    return support::Errorf("launcher update: the published %s is not a program for this system", name);
  }
  if (!isListedProgram(fresh, *entry)) {
    support::RemoveFile(fresh);
    return support::Errorf("launcher update: %s changed after its download was checked", fresh);
  }
  if (support::Error e = swapProgram(program, fresh, program + ".old")) {
    support::RemoveFile(fresh);
    return support::Errorf("launcher update: %w", e);
  }
  *updated = true;
  return support::Error();
}

support::Error runSelfUpdate(const support::Context& ctx, const std::string& baseURL, NoticeFn notice, bool* updated) {
  *updated = false;
  if (baseURL.empty()) return support::Error();
  std::string program;
  if (support::Error e = support::ExecutablePath(&program)) return support::Errorf("launcher update: %w", e);
  return selfUpdate(ctx, baseURL, program, std::move(notice), updated);
}

}  // namespace update
