#include "update/partial_file.h"

#include "support/format.h"
#include "support/strings.h"
#include "update/client_files.h"
#include "update/manifest.h"
#include "update/own_files.h"

namespace update {

std::string partialFile(std::string_view path, uint64_t seed) {
  std::string key = support::FileKey(path);
  return support::Sprintf("%s/%016x.part", kPartialDir, static_cast<uint64_t>(XXH64(key.data(), key.size(), seed)));
}

support::Error verificationFailed(const std::string& name, const std::string& want, const std::string& got) {
  return support::Errorf("verification failed for %s (expected %s, got %s)", name, want, got);
}

support::Error checkListed(const std::string& name, PartWriter* w, int64_t size, const std::string& hash,
                           const std::string& sha256, bool* other) {
  *other = false;
  if (support::Error e = w->Flush()) return support::Errorf("write %s: %w", name, e);
  *other = true;
  if (size < 0 || w->size() != static_cast<uint64_t>(size)) {
    return support::Errorf("verification failed for %s (expected %d bytes, got %d)", name, size, w->size());
  }
  if (w->xxh64() != hash) return verificationFailed(name, hash, w->xxh64());
  if (sha256.empty()) return support::Error();
  std::string strong;
  if (support::Error e = w->sha256(&strong)) {
    *other = false;
    return support::Errorf("verify %s: %w", name, e);
  }
  if (strong != sha256) return verificationFailed(name, sha256, strong);
  *other = false;
  return support::Error();
}

checkedPart::checkedPart(const transferTarget& t) : t_(t), info_(t.part + std::string(kLabelExt)) {
  XXH64_reset(&xxh_, 0);
  if (!t.sha256.empty()) strong_.emplace();
}

std::string checkedPart::label() const {
  if (t_.sha256.empty()) return support::Sprintf("%s\t%d\n", t_.hash, t_.size);
  return support::Sprintf("%s\t%d\t%s%s\n", t_.hash, t_.size, kSha256Prefix, t_.sha256);
}

bool checkedPart::labelMatches() const {
  std::string text;
  return mayExist(info_) && !support::ReadFile(info_, &text) && text == label();
}

support::Error checkedPart::start() {
  clear();
  return writeLabel();
}

void checkedPart::clear() {
  if (mayExist(t_.part)) support::RemoveFile(t_.part);
  if (mayExist(info_)) support::RemoveFile(info_);
  if (t_.partials) t_.partials->making(t_.part);
}

support::Error checkedPart::writeLabel() {
  if (t_.partials) t_.partials->making(info_);
  support::File f;
  // The folder is made when the label cannot be: it is there for all but the first.
  support::Error e = support::File::Create(info_, &f);
  if (e) {
    e = support::MakeDirs(support::DirName(info_));
    if (!e) e = support::File::Create(info_, &f);
  }
  if (!e) e = f.Write(label());
  if (support::Error ce = f.Close(); !e) e = ce;
  return e;
}

support::Error checkedPart::create(support::File* f) const {
  support::Error e = support::File::Create(t_.part, f);
  // The folder of partial files is made when the first of them cannot be.
  if (e) {
    e = support::MakeDirs(support::DirName(t_.part));
    if (!e) e = support::File::Create(t_.part, f);
  }
  return e;
}

void checkedPart::hash(std::string_view bytes) {
  XXH64_update(&xxh_, bytes.data(), bytes.size());
  if (strong_) strong_->Update(bytes);
}

void checkedPart::restartDigests() {
  XXH64_reset(&xxh_, 0);
  if (strong_) strong_->Reset();
}

support::Error checkedPart::verifyHashed(bool* other) {
  *other = true;
  std::string got = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&xxh_)));
  if (got != t_.hash) return verificationFailed(t_.name, t_.hash, got);
  if (!strong_) {
    *other = false;
    return support::Error();
  }
  // XXH64 guards against accidents only: whoever chooses the bytes can
  // match it at will. The SHA-256 the operator listed decides.
  std::string gotStrong;
  if (support::Error e = strong_->Finish(&gotStrong)) {
    *other = false;
    return support::Errorf("verify %s: %w", t_.name, e);
  }
  if (gotStrong != t_.sha256) return verificationFailed(t_.name, t_.sha256, gotStrong);
  *other = false;
  return support::Error();
}

support::Error checkedPart::verify(PartWriter* w, bool* other) const {
  return checkListed(t_.name, w, t_.size, t_.hash, t_.sha256, other);
}

support::Error checkedPart::install(bool labelled) {
  // The check told the launcher's own files by what each listed name reached
  // then, and a name that reached a file still reaches that one. A name that
  // reached nothing may reach a file made since: the log's earlier file when
  // the log filled, the record of the list being installed, the hand-off or
  // the self-update of another launcher. Only those are looked at again, so a
  // run costs one more lookup per new file, not one per own file.
  if (t_.localAbsent && !t_.clientDir.empty()) {
    support::FileID id;
    if (!support::FileIdentity(t_.local, &id) && isOwnFile(findOwnFiles(t_.clientDir), id)) return ErrOwnFile;
  }
  if (support::Error e = replaceClientFile(t_.part, t_.local, t_.localAbsent)) return e;
  if (labelled) support::RemoveFile(info_);
  return support::Error();
}

void checkedPart::drop(bool labelled) {
  support::RemoveFile(t_.part);
  if (labelled) support::RemoveFile(info_);
}

}  // namespace update
