// Reads a byte stream line by line with a bounded line buffer: a line ends at
// "\n", a "\r" before it is dropped, the last line needs no line end. A line
// longer than the limit (its line end included) ends the reading with
// ErrLineTooLong. LineSplitter takes the bytes as they arrive (pushed);
// LineReader pulls them and holds no more than the limit of unfinished line.
#ifndef SUPPORT_LINEREADER_H_
#define SUPPORT_LINEREADER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support {

extern const Error ErrLineTooLong;

class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  LineSplitter(size_t max_line, LineFn on_line) : max_(max_line), on_line_(std::move(on_line)) {}

  // Passes on every line that `chunk` completes; false once the splitting has
  // ended (a line over the limit: err() says so), and later chunks are ignored.
  bool Feed(std::string_view chunk);
  // Passes on the last line, which needs no line end, and ends the splitting.
  void Finish();
  Error err() const { return err_; }
  // Bytes of the unfinished line held so far.
  size_t pending() const { return pending_.size(); }

 private:
  void emit(std::string_view line);
  size_t max_;
  LineFn on_line_;
  std::string pending_;
  bool stopped_ = false;
  Error err_;
};

class LineReader {
 public:
  // `read` fills up to n bytes and reports how many; 0 with no error is the end.
  using ReadFn = std::function<Error(char* buf, size_t n, size_t* got)>;
  LineReader(ReadFn read, size_t max_line);

  // The next line without its line end; false at the end or on an error (see err()).
  bool Next(std::string_view* line);
  Error err() const { return err_; }

 private:
  ReadFn read_;
  size_t max_;
  LineSplitter split_;
  std::string chunk_;
  // The lines of the last chunk, one after the other, and where each ends.
  std::string lines_;
  std::vector<size_t> ends_;
  size_t next_ = 0;  // the next of ends_ to hand out
  bool done_ = false;
  Error err_;
};

// A ReadFn over bytes already in memory.
LineReader::ReadFn ReadFromString(std::string_view data);

}  // namespace support

#endif  // SUPPORT_LINEREADER_H_
