// What a new list owes the list it replaces at the same path: a serial that
// launchers which used the old one still take, and no signature left beside
// it that signs other bytes.
#ifndef TOOLS_MANIFEST_REPLACE_H_
#define TOOLS_MANIFEST_REPLACE_H_

#include <cstdint>
#include <string>

namespace publish {

// The list a write to `path` replaces.
struct ReplacedList {
  std::string path;
  bool exists = false;
  std::string text;
  int64_t serial = -1;  // none below 0
};

ReplacedList ReadReplacedList(const std::string& path);

// The serial of a new list: max(old serial + 1, `now`), so that neither a
// restored backup nor a low --serial published once can bring back a serial
// that players already hold. False with `error` after the largest serial.
bool DefaultSerial(const ReplacedList& old, int64_t now, int64_t* serial, std::string* error);

// Whether a list of `text` with `serial` may replace `old` as launchers
// judge it: a higher serial, or the same serial with the same bytes.
bool SerialFollows(const ReplacedList& old, int64_t serial, const std::string& text, std::string* error);

// Removes "<path>.sig" unless the new list has the bytes the signature was
// made for: a signature beside other bytes fails every keyed player. `note`
// says what was removed ("" when nothing was).
bool DropStaleSignature(const ReplacedList& old, const std::string& text, std::string* note, std::string* error);

}  // namespace publish

#endif  // TOOLS_MANIFEST_REPLACE_H_
