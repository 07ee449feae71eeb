#include "vornlaunch/output.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "runlog/runlog.h"
#include "vornlaunch/console.h"

namespace vornlaunch {

namespace {

std::mutex printMu;
size_t inPlaceWidth = 0;  // of the line a terminal redraws; 0: none is open

void writeStream(FILE* stream, std::string_view text) {
  std::lock_guard<std::mutex> lock(printMu);
  // A line drawn in place ends before anything else is printed.
  if (inPlaceWidth > 0) {
    if (!writeConsole(stdout, "\n")) {
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    inPlaceWidth = 0;
  }
  if (writeConsole(stream, text)) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void printErrOnly(std::string_view text) { writeStream(stderr, text); }

void printProgressInPlace(std::string_view text) {
  std::lock_guard<std::mutex> lock(printMu);
  std::string line = "\r  " + std::string(text);
  // Spaces over what a longer line before left.
  if (text.size() + 2 < inPlaceWidth) line.append(inPlaceWidth - text.size() - 2, ' ');
  if (!writeConsole(stdout, line)) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  inPlaceWidth = std::max<size_t>(text.size() + 2, 1);
}

namespace {

// Each line of `text` as an event of its own, without its indent.
void logLines(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) runlog::Write(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

void printOut(std::string_view text) {
  writeStream(stdout, text);
  logLines(text);
}

void printErr(std::string_view text) {
  writeStream(stderr, text);
  logLines(text);
}

void printProgress(std::string_view text) { writeStream(stdout, "  " + std::string(text) + "\n"); }

}  // namespace vornlaunch
