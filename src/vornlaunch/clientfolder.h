// What makes a folder one the launcher may update and hand off to.
#ifndef VORNLAUNCH_CLIENTFOLDER_H_
#define VORNLAUNCH_CLIENTFOLDER_H_

#include <string>

#include "support/error.h"
#include "vornlaunch/config.h"

namespace vornlaunch {

// Wrapped by the error of a folder that is not a client folder.
extern const support::Error ErrNotClientFolder;

// The settings' client folder must exist and hold the client program, or
// hold nothing but the launcher's own files (a first install fills it). Any
// other folder (a mistyped ClientDir, the Downloads folder) is never filled.
support::Error checkClientFolder(const Config& cfg);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_CLIENTFOLDER_H_
