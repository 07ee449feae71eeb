// One asynchronous WinHTTP step at a time of a request, and how the thread
// that started it learns that it ended. Included only by *-win32.cc files.
#ifndef SUPPORT_HTTP_STEP_WIN32_H_
#define SUPPORT_HTTP_STEP_WIN32_H_

#include <atomic>
#include <memory>

#include "support/win32.h"

namespace support {

// The smallest read buffer of a request.
inline constexpr DWORD kStepBuffer = 64 * 1024;

// What the callback hands to the waiting thread. One step is outstanding at
// a time; the lock orders the callback's writes before the thread's reads.
// A slim lock and a condition variable rather than an event: waiting on them
// stays inside the process, where Wine takes every wait on an event and
// every signal of one through its server, several times for each file.
// Owned by the request and by its handle: a cancelled read may go on in
// WinHTTP's threads after the request has returned (Wine lets it run to its
// end), so the last of the two to let go gives it back.
struct Pending {
  std::atomic<int> refs{1};
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  bool done = false;  // a step completed or failed; under lock
  DWORD bytes = 0;
  DWORD error = 0;
  // A cancelled read may still fill it until the handle is gone; it grows
  // only between reads.
  std::unique_ptr<char[]> buf;
  DWORD size = 0;
};

// A Pending for a new request, held once, with a buffer of kStepBuffer bytes
// at least. Ones given back are used again, buffers and all: a run fetches
// thousands of files, and fresh buffers cost their pages each time.
Pending* NewPending();
// Lets go of one hold; the last gives it back.
void ReleasePending(Pending* p);
// The step ended (p->bytes and p->error set before): wakes the thread that waits.
void CompleteStep(Pending* p);
// Whether the step ended within `ms`; a step that ended is taken, so the
// next wait is for the next one.
bool AwaitStep(Pending* p, DWORD ms);

// The status callback of a session whose requests carry their Pending as
// context: completes the step, or gives the handle's share back.
void CALLBACK OnStepStatus(void* handle, DWORD_PTR context, DWORD status, void* info, DWORD length);

}  // namespace support

#endif  // SUPPORT_HTTP_STEP_WIN32_H_
