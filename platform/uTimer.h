// Window timers of the original host: one thread stands for the host's message loop, and every
// timer of the library ticks there, one at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class TTimer;

/// The thread on which every timer of the library fires. Owned by the library from load to
/// unload; it must outlive every timer registered with it.
class TTimerThread {
 public:
  TTimerThread();
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

 private:
  friend class TTimer;
  using Clock = std::chrono::steady_clock;

  void Register(TTimer* timer);
  void Unregister(TTimer* timer);
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<TTimer*> timers_;
  TTimer* firing_ = nullptr;
  std::condition_variable fired_;
  bool stopping_ = false;
  std::thread thread_;
};

/// A timer like a window timer: disabled when created; while enabled its handler runs on the
/// timer thread every Interval milliseconds (an interval of 0 or less never fires, as with a
/// window timer). Handlers must not throw; an exception that escapes
/// one is swallowed so the loop keeps running. Destroying a timer waits for a running tick.
class TTimer {
 public:
  TTimer(TTimerThread& thread, int interval_ms, std::function<void()> on_timer);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool enabled);
  int Interval() const;
  void SetInterval(int interval_ms);

 private:
  friend class TTimerThread;

  TTimerThread& thread_;
  std::function<void()> on_timer_;
  int interval_ms_;
  bool enabled_ = false;
  TTimerThread::Clock::time_point due_;
};

}  // namespace platform
