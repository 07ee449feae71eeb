#include "runlog/runlog.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "support/test_util.h"

namespace runlog {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string readOrEmpty(const std::string& path) {
  std::string text;
  if (support::ReadFile(path, &text)) text.clear();
  return text;
}

// A full log becomes the one earlier file; the file before that is dropped.
TEST(RunLog, RotatesAtTheLimit) {
  support::TempDir dir;
  const std::string path = dir.Path(kFileName);
  const std::string line(30, 'a');
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(appendLine(path, support::Sprintf("%d %s\n", i, line), 100));
  }
  // 33 bytes a line, three to a file of at most 100 bytes.
  std::vector<std::string> now = linesOf(readOrEmpty(path));
  std::vector<std::string> old = linesOf(readOrEmpty(path + kOldSuffix));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0], "9 " + line);
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[0], "6 " + line);
  EXPECT_EQ(old[2], "8 " + line);
  // A line longer than the limit still goes in, alone.
  ASSERT_FALSE(appendLine(path, std::string(200, 'b') + "\n", 100));
  EXPECT_EQ(readOrEmpty(path), std::string(200, 'b') + "\n");
  EXPECT_EQ(linesOf(readOrEmpty(path + kOldSuffix)), std::vector<std::string>{"9 " + line});
}

// Writers that rotate the log under each other lose no line and tear none.
TEST(RunLog, ConcurrentWritersKeepLinesWhole) {
  support::TempDir dir;
  const std::string path = dir.Path(kFileName);
  constexpr int kThreads = 4, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = support::Sprintf("writer %d line %03d %s\n", t, i, std::string(40 + t * 7, 'x'));
        if (support::Error e = appendLine(path, line, 1 << 30)) ADD_FAILURE() << e.message();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<std::string> lines = linesOf(readOrEmpty(path));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole("writer ([0-9]) line [0-9]{3} x+");
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    EXPECT_EQ(l.size(), 18 + 40 + 7 * static_cast<size_t>(m[1].str()[0] - '0'));
  }

  // With rotation, every file stays within the limit and holds whole lines.
  support::TempDir small;
  const std::string rotating = small.Path(kFileName);
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (support::Error e = appendLine(rotating, support::Sprintf("writer %d line %03d\n", t, i), 200)) {
          ADD_FAILURE() << e.message();
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& p : {rotating, rotating + kOldSuffix}) {
    std::string text = readOrEmpty(p);
    EXPECT_LE(text.size(), 200u) << p;
    for (const std::string& l : linesOf(text))
      EXPECT_TRUE(std::regex_match(l, std::regex("writer [0-9] line [0-9]{3}")));
  }
}

// The line a run writes: local time, process id, the text with its line ends escaped.
TEST(RunLog, WriteStampsAndEscapes) {
  support::TempDir dir;
  Write("before the log is open");
  Open(dir.path());
  Write("first\nsecond \x1b[2J");
  Close();
  Write("after it closed");
  std::vector<std::string> lines = linesOf(readOrEmpty(dir.Path(kFileName)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] .*)")))
      << lines[0];
  EXPECT_NE(lines[0].find("first\\nsecond \\x1b[2J"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(support::Sprintf("[%d]", processID())), std::string::npos);
}

}  // namespace
}  // namespace runlog
