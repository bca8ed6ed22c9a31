/*
 * Bounds the wait for a code's lock: the constructor tries the keyed lock for the current wait and
 * turns a time-out into an error log entry and an exception.
 */
#include "web/uCodeLock.h"

#include <atomic>
#include <cstdint>

#include "istp/uISTP.h"
#include "web/uWebLogs.h"

namespace {

std::atomic<std::int64_t> start_lock_wait_ms{0};  // 0: ISTP-SC's start time-out

}  // namespace

TKeyedMutex& InspectionCodeLocks() {
  // Built on first use, which the language makes thread-safe.
  static TKeyedMutex locks;
  return locks;
}

std::chrono::milliseconds StartLockWait() {
  const std::int64_t wait = start_lock_wait_ms.load();
  return std::chrono::milliseconds(wait > 0 ? wait : kISTPInspectionStart.ReadTimeout);
}

void SetStartLockWait(std::chrono::milliseconds wait) { start_lock_wait_ms = wait.count(); }

TCodeLock::TCodeLock(TKeyedMutex& locks, const std::string& code)
    : lock_(locks, code, StartLockWait()) {
  if (lock_.Locked()) return;
  const std::string message =
      "Prohlídka " + code + " se právě zpracovává jiným požadavkem, zkuste to znovu později";
  ToLogLines(ErrorLogFileName(),
             {message, " - kód prohlídky: " + code,
              " - čekáno       : " + std::to_string(StartLockWait().count()) + " ms"});
  // lock_ is already built, so this throw still destroys it and gives the key's entry back.
  throw ECodeBusy(message);
}
