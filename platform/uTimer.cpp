/*
 * Runs timer handlers one at a time on a single thread, which sleeps until the earliest due time
 * among the enabled timers. Timers join and leave its list in their constructor and destructor,
 * and their settings are guarded by its one mutex. Changing a setting wakes the thread to choose
 * again.
 */
#include "platform/uTimer.h"

#include <algorithm>

namespace platform {

// Run starts during construction and uses the other members, so thread_ must stay declared last.
TTimerThread::TTimerThread() : thread_([this] { Run(); }) {}

TTimerThread::~TTimerThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TTimerThread::Register(TTimer* timer) {
  std::lock_guard lock(mutex_);
  // No wake-up is needed, since a new timer is still disabled.
  timers_.push_back(timer);
}

void TTimerThread::Unregister(TTimer* timer) {
  std::unique_lock lock(mutex_);
  // A timer may be destroyed from its own handler's thread only after the tick; elsewhere wait.
  if (std::this_thread::get_id() != thread_.get_id()) {
    fired_.wait(lock, [&] { return firing_ != timer; });
  }
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

void TTimerThread::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    TTimer* next = nullptr;
    for (TTimer* timer : timers_) {
      if (timer->enabled_ && timer->interval_ms_ > 0 &&
          (next == nullptr || timer->due_ < next->due_))
        next = timer;
    }
    if (next == nullptr) {
      wake_.wait(lock);
      continue;
    }
    // A copy: while the lock is free the timer may be destroyed.
    const Clock::time_point due = next->due_;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    // Set before the handler runs, so missed ticks are not queued: with interval 100, a handler
    // running from 0 to 250 is followed by one tick at 250, then 350.
    next->due_ = Clock::now() + std::chrono::milliseconds(next->interval_ms_);
    firing_ = next;
    // Handlers may call SetEnabled or SetInterval, which lock this same non-recursive mutex.
    lock.unlock();
    try {
      next->on_timer_();
    } catch (...) {
      // A timer handler never stops the loop.
    }
    lock.lock();
    firing_ = nullptr;
    fired_.notify_all();
  }
}

TTimer::TTimer(TTimerThread& thread, int interval_ms, std::function<void()> on_timer)
    : thread_(thread), on_timer_(std::move(on_timer)), interval_ms_(interval_ms) {
  thread_.Register(this);
}

TTimer::~TTimer() { thread_.Unregister(this); }

bool TTimer::Enabled() const {
  std::lock_guard lock(thread_.mutex_);
  return enabled_;
}

void TTimer::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(thread_.mutex_);
    // Enabling an already enabled timer does not restart its countdown.
    if (enabled && !enabled_) {
      due_ = TTimerThread::Clock::now() + std::chrono::milliseconds(interval_ms_);
    }
    enabled_ = enabled;
  }
  thread_.wake_.notify_all();
}

int TTimer::Interval() const {
  std::lock_guard lock(thread_.mutex_);
  return interval_ms_;
}

void TTimer::SetInterval(int interval_ms) {
  {
    std::lock_guard lock(thread_.mutex_);
    interval_ms_ = interval_ms;
    due_ = TTimerThread::Clock::now() + std::chrono::milliseconds(interval_ms_);
  }
  thread_.wake_.notify_all();
}

}  // namespace platform
