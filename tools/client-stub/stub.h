// The platform side of the client stub: where it runs and how it was started.
#ifndef TOOLS_CLIENT_STUB_STUB_H_
#define TOOLS_CLIENT_STUB_STUB_H_

#include <string>
#include <vector>

namespace stub {

struct Report {
  std::vector<std::pair<std::string, std::string>> lines;
  void Add(const std::string& key, const std::string& value) { lines.emplace_back(key, value); }
};

// The hand-off file's path relative to the working directory.
extern const char* const kHandoffPath;

std::string WorkingDir();
// The folder holding the stub itself.
std::string OwnDir();
std::string JoinPath(const std::string& dir, const std::string& name);
// The raw command line and the number of arguments after the program.
std::string CommandLine(int* args);
// What the standard streams and other inherited handles lead to.
void AddHandles(Report* r);
bool ReadFile(const std::string& path, std::string* out, std::string* err);
// Written beside the target and moved over it, so a reader never sees half a report.
bool WriteFileReplace(const std::string& path, const std::string& data, std::string* err);

// The portable body: read, decode, report. Returns the exit code.
int Main();

}  // namespace stub

#endif  // TOOLS_CLIENT_STUB_STUB_H_
