/*
 * Passes the end of an asynchronous WinHTTP step from the stack's callback to the waiting thread,
 * and recycles the state the two share. OnStepStatus stores the byte count or error, CompleteStep
 * then sets done under the lock, and AwaitStep takes it. NewPending counts one hold, so the
 * handle's own must be added before its closing releases it.
 */
#include "support/http_step-win32.h"

#include <winhttp.h>

#include <vector>

namespace support {
namespace {

// As many as the downloads that run at the same time keep their buffers.
constexpr size_t kKept = 8;

SRWLOCK keptLock = SRWLOCK_INIT;
std::vector<Pending*>* kept = nullptr;  // never freed: callbacks may come late at exit

}  // namespace

Pending* NewPending() {
  Pending* p = nullptr;
  AcquireSRWLockExclusive(&keptLock);
  if (kept && !kept->empty()) {
    p = kept->back();
    kept->pop_back();
  }
  ReleaseSRWLockExclusive(&keptLock);
  if (!p) {
    p = new Pending;
    p->buf.reset(new char[kStepBuffer]);
    p->size = kStepBuffer;
  }
  // A reused Pending still carries the last request's values; buf and size stay as they are.
  p->refs = 1;
  p->done = false;
  p->bytes = 0;
  p->error = 0;
  return p;
}

void ReleasePending(Pending* p) {
  if (--p->refs != 0) return;
  AcquireSRWLockExclusive(&keptLock);
  if (!kept) kept = new std::vector<Pending*>;
  // With 8 kept, a ninth is deleted instead, outside the lock.
  bool keep = kept->size() < kKept;
  if (keep) kept->push_back(p);
  ReleaseSRWLockExclusive(&keptLock);
  if (!keep) delete p;
}

void CompleteStep(Pending* p) {
  AcquireSRWLockExclusive(&p->lock);
  p->done = true;
  WakeConditionVariable(&p->changed);
  ReleaseSRWLockExclusive(&p->lock);
}

bool AwaitStep(Pending* p, DWORD ms) {
  AcquireSRWLockExclusive(&p->lock);
  // Testing done first catches a step that ended before the wait began. An early wake-up also
  // returns false, so false does not prove that ms ran out.
  if (!p->done) SleepConditionVariableSRW(&p->changed, &p->lock, ms, 0);
  bool done = p->done;
  p->done = false;
  ReleaseSRWLockExclusive(&p->lock);
  return done;
}

void CALLBACK OnStepStatus(void*, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (!p) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      p->bytes = *static_cast<DWORD*>(info);
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      CompleteStep(p);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      // An error of 0 would make the failed step look like a completed one.
      if (p->error == 0) p->error = ERROR_WINHTTP_INTERNAL_ERROR;
      CompleteStep(p);
      break;
    // WinHTTP's last notification for a handle, so nothing touches p on its behalf afterwards.
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ReleasePending(p);
      break;
  }
}

}  // namespace support
