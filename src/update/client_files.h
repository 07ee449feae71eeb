// Changing the player's client files: a file replaced or removed whatever its
// read-only attribute, and a failed change told in words a player can act on.
#ifndef UPDATE_CLIENT_FILES_H_
#define UPDATE_CLIENT_FILES_H_

#include <string>

#include "support/error.h"

namespace update {

// Moves the finished `part` over the client file `local`. Windows refuses
// to replace a read-only file, so that one file loses the attribute first;
// when the run found no file there (`seenMissing`), only if the move is refused.
// A file that stays (held open by a running game) gets the attribute back.
support::Error replaceClientFile(const std::string& part, const std::string& local, bool seenMissing = false);
// Deletes the client file `local`, read-only or not; one that stays keeps
// its attribute.
support::Error removeClientFile(const std::string& local);

// The error of a failed change of the client file `local` in `clientDir`,
// said as what is wrong and what to do when it is a file another program
// holds, a folder the player cannot write or a full disk; `err` itself
// otherwise. The system's text stays in the cause.
support::Error clientFileError(const support::Error& err, const std::string& local, const std::string& clientDir);

}  // namespace update

#endif  // UPDATE_CLIENT_FILES_H_
