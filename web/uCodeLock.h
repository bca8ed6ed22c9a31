// Locks of inspection codes among the requests of this process, and the bound on waiting for one.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "web/uKeyedMutex.h"

/// How long a request waits for its code's lock: ISTP-SC's start time-out, so that retries during
/// a stalled terminal do not queue one time-out each behind the request that holds it.
std::chrono::milliseconds StartLockWait();
/// Test seam: replaces that wait; a wait of zero or less restores it.
void SetStartLockWait(std::chrono::milliseconds wait);

/// Inspection codes of this process: a start holds its code's lock up to its answer, and every
/// write of the server to a code's Jobs row holds it around the statement alone, so two of our
/// statements never meet on one row in the engine.
TKeyedMutex& InspectionCodeLocks();

/// A request gave up waiting for its code's lock.
class ECodeBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Holds the lock of `code` in `locks` (per-code locks, such as InspectionCodeLocks()) from
/// construction to destruction, waiting at most StartLockWait() for another request's hold. A
/// request that gives up writes the code to the error log, and the constructor throws ECodeBusy,
/// whose message names the code. `locks` must outlive the lock.
class TCodeLock {
 public:
  TCodeLock(TKeyedMutex& locks, const std::string& code);
  TCodeLock(const TCodeLock&) = delete;
  TCodeLock& operator=(const TCodeLock&) = delete;

 private:
  TKeyedMutex::TLock lock_;
};
