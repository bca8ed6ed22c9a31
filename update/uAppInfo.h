// The heartbeat module: a timer that reports to the supervision centre.
#pragma once

#include "platform/uTimer.h"

class TAppInfo {
 public:
  explicit TAppInfo(platform::TTimerThread& timer_thread);
  TAppInfo(const TAppInfo&) = delete;
  TAppInfo& operator=(const TAppInfo&) = delete;

  /// One heartbeat. The report itself is not sent yet in this build.
  void tmrAppInfoTimer();

  platform::TTimer tmrAppInfo;
};

/// The process-wide heartbeat module; exists from library load to unload.
extern TAppInfo* AppInfo;
