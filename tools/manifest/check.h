// vorn-manifest --check: what a live update site serves, checked the way
// launchers will fetch it, right after an upload. Every problem a player
// would meet is printed on its own line, so an operator fixes the upload
// before players see it.
#ifndef TOOLS_MANIFEST_CHECK_H_
#define TOOLS_MANIFEST_CHECK_H_

#include <string>

namespace publish {

struct CheckOptions {
  std::string url;        // the site's address, as players' launcher.ini names it
  std::string keyFile;    // the public key (manifest-key.pub); "" checks no signature
  bool hash = false;      // fetch every file whole and check its digests
  std::string localList;  // the manifest.txt just published; "" for none
};

// Prints each problem on standard output and a summary on standard error;
// returns the exit code: 0 when the site serves everything as listed, 1
// otherwise, 2 when the options cannot be used.
int CheckSite(const CheckOptions& options);

}  // namespace publish

#endif  // TOOLS_MANIFEST_CHECK_H_
