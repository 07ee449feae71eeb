// The launcher updating its own program from the update site: a separate
// manifest under /downloads/launcher/, so that no line of the client
// manifest can ever replace the program that repairs everything else.
#ifndef UPDATE_SELFUPDATE_H_
#define UPDATE_SELFUPDATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"
#include "update/progress.h"

namespace update {

// The largest launcher program taken from a site.
inline constexpr int64_t kMaxLauncherSize = 64 << 20;
// Shown once a new launcher is in place.
inline constexpr const char kLauncherUpdatedText[] =
    "launcher updated to the published version; it takes effect at the next start";

// The name this build looks for in the launcher manifest.
std::string_view selfProgramName();
// Whether `head`, the first bytes of a file, starts a program of this platform.
bool isOwnPlatformProgram(std::string_view head);
// A program, not a library: a PE image for AMD64 that is no DLL, of the GUI
// or console subsystem; an x86-64 ELF executable (fixed-address, or
// position-independent with a program interpreter).
bool isPEAmd64(std::string_view head);
bool isELFx8664(std::string_view head);

// Whether a program may be taken from `baseURL`: https, or a loopback address.
bool launcherSiteAllowed(std::string_view baseURL);

// The slot of the lock file in the launcher's folder that a run holds while
// it updates its own program: every run of one program writes the same names
// beside it, whatever client folder it updates.
inline constexpr int kSelfUpdateSlot = 2;

// Removes "<program>.old" and "<program>.new" beside `program`, quietly; one
// still in use stays until a later start, and so does everything while
// another run updates the program.
void removeSelfUpdateLeftovers(const std::string& program);

// Fetches the launcher manifest of `baseURL` and, when it lists another
// program for this build than `program`, downloads, checks and swaps it in.
// *updated tells whether it did. An error is a warning: nothing was changed.
// While another run updates the same program this one leaves it alone, with
// a warning.
support::Error selfUpdate(const support::Context& ctx, const std::string& baseURL, const std::string& program,
                          NoticeFn notice, bool* updated);

// selfUpdate for the running program and the update site `baseURL`; nothing
// when updates are off (no URL).
support::Error runSelfUpdate(const support::Context& ctx, const std::string& baseURL, NoticeFn notice, bool* updated);

// Platform sides.
// Puts `fresh` in the place of the running `program`, keeping the old one as
// `old`; on failure `program` is as it was.
support::Error swapProgram(const std::string& program, const std::string& fresh, const std::string& old);

}  // namespace update

#endif  // UPDATE_SELFUPDATE_H_
