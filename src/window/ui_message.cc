#include "window/ui_message.h"

#include <algorithm>

#include "support/format.h"

namespace window {

bool messageLine::offer(std::string_view text, msgWeight weight) {
  if (weight < weight_) return false;
  text_ = std::string(text);
  weight_ = weight;
  return true;
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string shortenPath(std::string_view word, size_t max) {
  if (word.size() <= max) return std::string(word);
  size_t last = word.find_last_of("\\/");
  if (last == std::string_view::npos || last == 0) return std::string(word);
  std::string_view tail = word.substr(last);
  // The end is never cut, even when it alone is longer than the limit.
  size_t room = max > tail.size() + 3 ? max - tail.size() - 3 : 0;
  std::string_view head = word.substr(0, room);
  // Cut at a folder boundary where there is one, so no name is half shown.
  size_t cut = head.size();
  while (cut > 0 && !isSeparator(head[cut - 1])) --cut;
  if (cut > 0) head = head.substr(0, cut);
  // A UTF-8 sequence is never split: back off over continuation bytes.
  size_t keep = head.size();
  while (keep > 0 && keep < word.size() && (static_cast<unsigned char>(word[keep]) & 0xC0) == 0x80) --keep;
  head = head.substr(0, keep);
  if (head.empty()) head = word.substr(0, std::min<size_t>(2, last));
  return std::string(head) + "..." + std::string(tail);
}

}  // namespace

std::string shortenPaths(std::string_view text, size_t max) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" \n\t", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    out += word.find_first_of("\\/") == std::string_view::npos ? std::string(word) : shortenPath(word, max);
    if (end < text.size()) out += text[end];
    at = end + 1;
  }
  return out;
}

std::string updateFailedText(std::string_view error) {
  return support::Sprintf("Update failed: %s. Press LOGIN to play without the update.", error);
}

}  // namespace window
