#include "support/linereader.h"

#include <cstring>
#include <memory>

namespace support {

const Error ErrLineTooLong = Error::New("line too long");

LineReader::LineReader(ReadFn read, size_t max_line) : read_(std::move(read)), max_(max_line) {}

bool LineReader::Next(std::string_view* line) {
  if (err_) return false;
  size_t scanned = start_;
  for (;;) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      if (nl + 1 - start_ > max_) {
        err_ = ErrLineTooLong;
        return false;
      }
      size_t end = nl;
      if (end > start_ && buf_[end - 1] == '\r') --end;
      *line = std::string_view(buf_).substr(start_, end - start_);
      start_ = nl + 1;
      return true;
    }
    if (eof_) {
      if (start_ >= buf_.size()) return false;
      size_t end = buf_.size();
      if (buf_[end - 1] == '\r') --end;
      *line = std::string_view(buf_).substr(start_, end - start_);
      start_ = buf_.size();
      return true;
    }
    if (buf_.size() - start_ >= max_) {
      err_ = ErrLineTooLong;
      return false;
    }
    // Drop consumed bytes before reading more, so the buffer stays within the limit.
    buf_.erase(0, start_);
    start_ = 0;
    scanned = buf_.size();
    size_t room = max_ - buf_.size();
    size_t chunk = room < 65536 ? room : 65536;
    size_t old = buf_.size();
    buf_.resize(old + chunk);
    size_t got = 0;
    Error e = read_(buf_.data() + old, chunk, &got);
    buf_.resize(old + got);
    if (e) {
      err_ = e;
      return false;
    }
    if (got == 0) eof_ = true;
  }
}

LineReader::ReadFn ReadFromString(std::string_view data) {
  auto pos = std::make_shared<size_t>(0);
  return [data, pos](char* buf, size_t n, size_t* got) {
    size_t left = data.size() - *pos;
    *got = left < n ? left : n;
    std::memcpy(buf, data.data() + *pos, *got);
    *pos += *got;
    return Error();
  };
}

}  // namespace support
