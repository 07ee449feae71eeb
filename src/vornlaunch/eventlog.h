// What the runs tell the log beyond the lines they print: an update's phases
// (not each of its progress figures), its retries, and the window's steps.
#ifndef VORNLAUNCH_EVENTLOG_H_
#define VORNLAUNCH_EVENTLOG_H_

#include <string>
#include <string_view>

#include "support/error.h"
#include "update/patcher.h"
#include "update/progress.h"

namespace vornlaunch {

// Logs each phase of an update once ("Checking for updates...",
// "Downloading...", the final text), then passes every call on to `next`
// (which may be empty).
update::ProgressFn logPhases(update::ProgressFn next);
// Logs each notice (a retry, a fall-back), then passes it on to `next` (which may be empty).
update::NoticeFn logNotices(update::NoticeFn next);

// An update's outcome: its error, or its counts. A refusal of the site's
// manifest (the cached copy carried the run) is a fall-back worth a line.
void logUpdateResult(const support::Error& err, const update::UpdateResult& r);

// The phase a progress text belongs to: the text up to and with "...", or
// all of it.
std::string_view progressPhase(std::string_view text);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_EVENTLOG_H_
