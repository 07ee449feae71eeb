// Reads a byte stream line by line with a bounded line buffer: a line ends at
// "\n", a "\r" before it is dropped, the last line needs no line end. A line
// longer than the limit (its line end included) ends the reading with
// ErrLineTooLong; nothing beyond the limit is ever held in memory.
#ifndef SUPPORT_LINEREADER_H_
#define SUPPORT_LINEREADER_H_

#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

extern const Error ErrLineTooLong;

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
  std::string buf_;
  size_t start_ = 0;  // first byte of the next line in buf_
  bool eof_ = false;
  Error err_;
};

// A ReadFn over bytes already in memory.
LineReader::ReadFn ReadFromString(std::string_view data);

}  // namespace support

#endif  // SUPPORT_LINEREADER_H_
