#include "support/linereader.h"

#include <gtest/gtest.h>

#include "support/error.h"

namespace support {
namespace {

TEST(LineReader, LinesEndsAndLimits) {
  auto all = [](std::string data, size_t max, Error* err) {
    LineReader r(ReadFromString(data), max);
    std::vector<std::string> lines;
    std::string_view l;
    while (r.Next(&l)) lines.emplace_back(l);
    *err = r.err();
    return lines;
  };
  Error err;
  EXPECT_EQ(all("a\r\nb\n\nc", 16, &err), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_FALSE(err);
  // The limit counts the line end: 15 bytes and "\n" fit in 16, 16 bytes do not.
  EXPECT_EQ(all(std::string(15, 'x') + "\nok", 16, &err).size(), 2u);
  EXPECT_FALSE(err);
  auto partial = all("first\n" + std::string(16, 'x') + "\nlast\n", 16, &err);
  EXPECT_EQ(partial, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(err.Is(ErrLineTooLong));
}

}  // namespace
}  // namespace support
