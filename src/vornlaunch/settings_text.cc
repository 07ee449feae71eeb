#include "vornlaunch/settings_text.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/strings.h"
#include "support/textcode.h"

namespace vornlaunch {

namespace {

constexpr size_t kRawChunk = 16384;

enum class textForm { unknown, utf8, utf16le, utf16be };

struct decoder {
  support::LineReader::ReadFn raw;
  textForm form = textForm::unknown;
  std::string out;  // decoded bytes not handed out yet, from outPos
  size_t outPos = 0;
  std::string carry;  // raw bytes not decoded yet: the start, or half a UTF-16 unit or pair
  bool end = false;

  // Reads one raw chunk and decodes what it completes into `out`.
  support::Error fill() {
    char buf[kRawChunk];
    size_t got = 0;
    if (support::Error e = raw(buf, sizeof buf, &got)) return e;
    if (got == 0) end = true;
    carry.append(buf, got);
    if (form == textForm::unknown) {
      // The mark is at most three bytes; a shorter file has none.
      if (carry.size() < 3 && !end) return support::Error();
      form = sniff();
    }
    if (form == textForm::utf8) {
      out += carry;
      carry.clear();
      return support::Error();
    }
    std::u16string units;
    size_t i = 0;
    for (; i + 1 < carry.size(); i += 2) {
      auto a = static_cast<unsigned char>(carry[i]), b = static_cast<unsigned char>(carry[i + 1]);
      units += static_cast<char16_t>(form == textForm::utf16le ? a | b << 8 : a << 8 | b);
    }
    // A high surrogate waits for its other half, which the next chunk brings.
    if (!end && !units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) {
      units.pop_back();
      i -= 2;
    }
    carry.erase(0, i);
    out += support::Utf16ToUtf8(units);
    if (end && !carry.empty()) {
      support::AppendRune(out, 0xFFFD);  // an odd byte at the end
      carry.clear();
    }
    return support::Error();
  }

  textForm sniff() {
    if (support::HasPrefix(carry, "\xEF\xBB\xBF")) {
      carry.erase(0, 3);
      return textForm::utf8;
    }
    if (support::HasPrefix(carry, "\xFF\xFE")) {
      carry.erase(0, 2);
      return textForm::utf16le;
    }
    if (support::HasPrefix(carry, "\xFE\xFF")) {
      carry.erase(0, 2);
      return textForm::utf16be;
    }
    return textForm::utf8;
  }
};

}  // namespace

support::LineReader::ReadFn settingsBytes(support::LineReader::ReadFn raw) {
  auto d = std::make_shared<decoder>();
  d->raw = std::move(raw);
  return [d](char* buf, size_t n, size_t* got) {
    *got = 0;
    while (d->outPos == d->out.size()) {
      if (d->end) return support::Error();
      d->out.clear();
      d->outPos = 0;
      if (support::Error e = d->fill()) return e;
    }
    size_t k = std::min(n, d->out.size() - d->outPos);
    std::memcpy(buf, d->out.data() + d->outPos, k);
    d->outPos += k;
    *got = k;
    return support::Error();
  };
}

bool settingsLine(std::string_view raw, std::string* line) {
  if (support::IsUtf8(raw)) {
    line->assign(raw);
    return true;
  }
  return support::AnsiToUtf8(raw, line);
}

}  // namespace vornlaunch
