/*
 * Runs the unit tests and implements their scratch folder: the constructor creates it, Write and
 * Read work on files below it, and the destructor removes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fs.h"
#include "support/test_util.h"

namespace support {
namespace {

// Through u8string the bytes count as UTF-8; on Windows a plain std::string would be read in the
// ANSI code page.
std::filesystem::path FsPath(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

}  // namespace

TempDir::TempDir() {
  static std::atomic<int> n{0};
  auto base = std::filesystem::temp_directory_path();
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter separates folders made in the same clock tick.
  auto dir = base / ("vorn-test-" + std::to_string(stamp) + "-" + std::to_string(n++));
  std::filesystem::create_directories(dir);
  std::u8string u = dir.u8string();
  path_.assign(u.begin(), u.end());
}

TempDir::~TempDir() {
  // The error_code form does not throw on a failed removal, which matters in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(FsPath(path_), ec);
}

std::string TempDir::Path(const std::string& name) const { return JoinPath(path_, name); }

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::string p = Path(name);
  std::filesystem::create_directories(FsPath(DirName(p)));
  // Binary mode keeps "\n" from becoming "\r\n" on Windows.
  std::ofstream f(FsPath(p), std::ios::binary | std::ios::trunc);
  f << content;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(FsPath(Path(name)), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace support

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
