// The figures of the download progress line.
#include "update/download_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace update {
namespace {

TEST(DownloadProgress, Megabytes) {
  // 9999999 cuts to 99 tenths and keeps its decimal, while 10000000 makes 100 and drops it; the
  // last two cases exceed 32 bits and go below zero.
  struct Case {
    int64_t bytes;
    std::string want;
  } cases[] = {{0, "0.0"},       {99999, "0.0"},   {215000, "0.2"},    {999999, "0.9"},      {1000000, "1.0"},
               {9999999, "9.9"}, {10000000, "10"}, {815000000, "815"}, {4294967296, "4294"}, {-5, "0.0"}};
  for (const Case& c : cases) EXPECT_EQ(Megabytes(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace update
