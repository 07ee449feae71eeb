// Helpers for unit tests only (linked into unit_tests, never into the launcher).
#ifndef SUPPORT_TEST_UTIL_H_
#define SUPPORT_TEST_UTIL_H_

#include <string>

namespace support {

// A fresh empty folder, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` ("/"-separated) below the folder, in the platform's form.
  std::string Path(const std::string& name) const;
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace support

#endif  // SUPPORT_TEST_UTIL_H_
