#include "update/folder_record.h"

#include <memory>
#include <string_view>
#include <vector>

#include "support/format.h"
#include "support/sha256.h"
#include "support/strings.h"

namespace update {

namespace {

// The first line of every record: no other program writes it by accident.
constexpr std::string_view kHeader = "revevuveduvo client folder record 1";
// A record holds one short line beyond the header; anything longer is not one.
constexpr size_t kMaxRecord = 4096;

std::string recordPath(const std::string& clientDir) { return support::JoinPath(clientDir, kFolderRecordName); }

// The lines of the record of `clientDir` after its header; false when the
// folder holds none.
bool readRecord(const std::string& clientDir, std::vector<std::string_view>* lines, std::string* text) {
  lines->clear();
  support::File f;
  if (support::File::OpenRead(recordPath(clientDir), &f)) return false;
  text->assign(kMaxRecord + 1, '\0');
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    if (f.Read(text->data() + have, text->size() - have, &got)) return false;
    if (got == 0) break;
    have += got;
    if (have > kMaxRecord) return false;
  }
  text->resize(have);
  std::vector<std::string_view> all = support::Split(*text, '\n');
  if (all.empty() || all[0] != kHeader) return false;
  for (size_t i = 1; i < all.size(); ++i) {
    if (!all[i].empty()) lines->push_back(all[i]);
  }
  return true;
}

std::string listLine(const listCopy& copy) {
  return support::Sprintf("list %016x %016x %d %s", copy.file.volume, copy.file.index, copy.size, copy.sha256);
}

bool writeRecord(const std::string& clientDir, const std::string& body) {
  return !support::WriteFileAtomic(recordPath(clientDir), std::string(kHeader) + "\n" + body);
}

}  // namespace

bool hasFolderRecord(const std::string& clientDir) {
  std::vector<std::string_view> lines;
  std::string text;
  return readRecord(clientDir, &lines, &text);
}

bool markInstallBegun(const std::string& clientDir) {
  if (hasFolderRecord(clientDir)) return true;
  return writeRecord(clientDir, "");
}

bool recordNames(const std::string& clientDir, const listCopy& copy) {
  std::vector<std::string_view> lines;
  std::string text;
  if (!readRecord(clientDir, &lines, &text)) return false;
  const std::string want = listLine(copy);
  for (std::string_view line : lines) {
    if (line == want) return true;
  }
  return false;
}

bool recordList(const std::string& clientDir, const listCopy& copy) {
  return writeRecord(clientDir, listLine(copy) + "\n");
}

}  // namespace update
