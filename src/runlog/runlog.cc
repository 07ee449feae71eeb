#include "runlog/runlog.h"

#include <mutex>

#include "support/format.h"
#include "support/fs.h"
#include "support/strings.h"

namespace runlog {

namespace {

std::mutex mu;
std::string path;  // empty while closed

}  // namespace

void Open(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu);
  path = support::JoinPath(folder, kFileName);
}

void Close() {
  std::lock_guard<std::mutex> lock(mu);
  path.clear();
}

void Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu);
  if (path.empty()) return;
  std::string line =
      support::Sprintf("%s [%d] %s\n", localStamp(), processID(), support::EscapeControls(std::string(text)));
  // A log that cannot be written must not change what the run does.
  (void)appendLine(path, line, kLimit);
}

}  // namespace runlog
