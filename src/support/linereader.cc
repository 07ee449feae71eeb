/*
 * Cuts a byte stream into lines while holding little more than the unfinished one. LineSplitter
 * gathers bytes in pending_, emits each completed line and keeps the rest. LineReader feeds it one
 * read at a time, collects the lines in lines_ and ends_, and reads again only when Next has
 * handed them all out.
 */
#include "support/linereader.h"

#include <cstring>
#include <memory>

namespace support {

const Error ErrLineTooLong = Error::New("line too long");

bool LineSplitter::Feed(std::string_view chunk) {
  if (stopped_) return false;
  // What was pending holds no line end: only the new piece needs a search.
  size_t from = pending_.size();
  pending_.append(chunk);
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', from)) != std::string::npos; start = from = nl + 1) {
    // The line end counts: with a limit of 4, "abc\n" passes and "abcd\n" stops.
    if (nl + 1 - start > max_) {
      stopped_ = true;
      break;
    }
    emit(std::string_view(pending_).substr(start, nl - start));
  }
  if (!stopped_) pending_.erase(0, start);
  // Without a line end in sight the line can only grow past the limit.
  if (stopped_ || pending_.size() >= max_) {
    stopped_ = true;
    err_ = ErrLineTooLong;
    pending_.clear();
    pending_.shrink_to_fit();
  }
  return !stopped_;
}

void LineSplitter::Finish() {
  // Input that ended in "\n" leaves nothing pending, so no empty last line appears.
  if (!stopped_ && !pending_.empty()) emit(pending_);
  pending_.clear();
  stopped_ = true;
}

void LineSplitter::emit(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  on_line_(line);
}

// The callback captures this, so a LineReader must not be copied or moved: the new object's split_
// would still fill the old one's lines_.
LineReader::LineReader(ReadFn read, size_t max_line)
    : read_(std::move(read)), max_(max_line), split_(max_line, [this](std::string_view line) {
        lines_.append(line);
        ends_.push_back(lines_.size());
      }) {}

bool LineReader::Next(std::string_view* line) {
  for (;;) {
    if (next_ < ends_.size()) {
      // For "ab" and "c", lines_ is "abc" and ends_ is {2, 3}, so the second line runs from 2 to
      // 3.
      size_t start = next_ ? ends_[next_ - 1] : 0;
      *line = std::string_view(lines_).substr(start, ends_[next_] - start);
      ++next_;
      return true;
    }
    // Ends the life of the views handed out so far.
    lines_.clear();
    ends_.clear();
    next_ = 0;
    // Checked only after the queue is empty, so lines completed before an error still come out.
    if (done_) return false;
    // Never more unfinished line than the limit, however much the source has.
    size_t room = max_ - split_.pending();
    chunk_.resize(room < 65536 ? room : 65536);
    size_t got = 0;
    Error e = read_(chunk_.data(), chunk_.size(), &got);
    if (e) {
      err_ = e;
      done_ = true;
    } else if (got == 0) {
      split_.Finish();
      done_ = true;
    } else if (!split_.Feed(std::string_view(chunk_).substr(0, got))) {
      err_ = split_.err();
      done_ = true;
    }
  }
}

LineReader::ReadFn ReadFromString(std::string_view data) {
  // Shared, so copies of the returned function continue from one position. The bytes behind data
  // are not copied and must outlive it.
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
