/*
 * Compares a new list with the one already at its path. ReadReplacedList takes a snapshot that the
 * other functions judge by, so it has to run before the path is overwritten. Two of them settle
 * the serial, and the last clears a signature made for other bytes.
 */
#include "replace.h"

#include <algorithm>
#include <cstdint>

#include "support/format.h"
#include "support/fs.h"
#include "update/signed_manifest.h"

namespace publish {

ReplacedList ReadReplacedList(const std::string& path) {
  ReplacedList old;
  old.path = path;
  // A read error also ends here: the file then counts as absent, with serial -1.
  if (path.empty() || support::ReadFile(path, &old.text)) return old;
  old.exists = true;
  int64_t serial = 0;
  // A list without a readable serial keeps -1, so any serial may follow it.
  if (!update::readListSerial(old.text, &serial)) old.serial = serial;
  return old;
}

bool DefaultSerial(const ReplacedList& old, int64_t now, int64_t* serial, std::string* error) {
  // Checked first because adding 1 to INT64_MAX would overflow.
  if (old.serial == INT64_MAX) {
    *error = old.path + " has the largest serial number there is; no later list can follow it";
    return false;
  }
  *serial = std::max(old.serial + 1, now);
  return true;
}

bool SerialFollows(const ReplacedList& old, int64_t serial, const std::string& text, std::string* error) {
  if (old.serial < 0 || serial > old.serial || (serial == old.serial && text == old.text)) return true;
  *error = support::Sprintf(
      "--serial %d does not follow serial %d of %s: launchers that used that list refuse this one (give --force to "
      "write it all the same)",
      serial, old.serial, old.path);
  return false;
}

bool DropStaleSignature(const ReplacedList& old, const std::string& text, std::string* note, std::string* error) {
  note->clear();
  std::string sigPath = old.path + std::string(update::kSignatureSuffix);
  // Identical bytes keep their signature valid, so it stays.
  if (old.exists && old.text == text) return true;
  support::Error e = support::RemoveFile(sigPath);
  if (e.Is(support::ErrNotExist)) return true;
  if (e) {
    *error = sigPath + " signs the list this one replaces and cannot be removed: " + e.message();
    return false;
  }
  *note = "removed " + sigPath + ": it signed the list this one replaces (sign with --sign KEYFILE)";
  return true;
}

}  // namespace publish
