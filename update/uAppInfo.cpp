#include "update/uAppInfo.h"

TAppInfo* AppInfo = nullptr;

namespace {
constexpr int kDefaultIntervalMs = 300 * 1000;
}

TAppInfo::TAppInfo(platform::TTimerThread& timer_thread)
    : tmrAppInfo(timer_thread, kDefaultIntervalMs, [this] { tmrAppInfoTimer(); }) {}

void TAppInfo::tmrAppInfoTimer() {}
