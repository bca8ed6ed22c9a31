#include "http/uContextThreads.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The context needs a standby when fewer threads than this are outside handlers...
constexpr int kMinFree = 1;
// ...at two checks in a row, this far apart.
constexpr auto kCheckInterval = 2ms;
// The watching thread sleeps once no handler has started or run for this many checks.
constexpr int kQuietChecks = 500;

}  // namespace

void TContextThreads::Start(int threads, int free_threads) {
  free_threads_ = free_threads;
  threads_.reserve(static_cast<std::size_t>(threads) + 1);
  threads_.emplace_back([this] { Watch(); });
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, start_free = i < free_threads] { Run(start_free); });
  }
}

TContextThreads::~TContextThreads() { Join(); }

void TContextThreads::Join() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wanted_.notify_all();
  watched_.notify_all();
  context_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool TContextThreads::WaitForHandlers(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return busy_ == 0; });
}

void TContextThreads::Run(bool start_free) {
  std::unique_lock lock(mutex_);
  if (start_free) ++free_;
  for (;;) {
    if (!start_free) {
      wanted_.wait(lock, [this] { return stopped_ || free_ < kMinFree; });
      if (stopped_) return;
      ++free_;
    }
    start_free = false;
    lock.unlock();
    const bool running = RunContext();
    lock.lock();
    --free_;
    if (!running) {
      // The context has stopped: nothing is left to join.
      stopped_ = true;
      wanted_.notify_all();
      watched_.notify_all();
      return;
    }
  }
}

bool TContextThreads::RunContext() {
  for (;;) {
    try {
      if (context_.run_one() == 0) return false;
    } catch (...) {
      // Handlers catch their own errors; one that escapes must not end the thread.
    }
    std::lock_guard lock(mutex_);
    if (free_ > free_threads_) return true;
  }
}

void TContextThreads::Watch() {
  std::unique_lock lock(mutex_);
  std::uint64_t seen_started = started_;
  int quiet_checks = 0;
  bool short_before = false;
  while (!stopped_) {
    if (quiet_checks >= kQuietChecks) {
      watch_sleeping_ = true;
      watched_.wait(lock, [&] { return stopped_ || started_ != seen_started; });
      watch_sleeping_ = false;
    } else {
      watched_.wait_for(lock, kCheckInterval, [this] { return stopped_; });
    }
    quiet_checks = started_ == seen_started && busy_ == 0 ? quiet_checks + 1 : 0;
    seen_started = started_;
    const bool short_now = free_ < kMinFree;
    if (short_now && short_before) wanted_.notify_one();
    short_before = short_now;
  }
}

TContextThreads::TBusy::TBusy(TContextThreads& threads) : threads_(threads) {
  std::lock_guard lock(threads_.mutex_);
  --threads_.free_;
  ++threads_.busy_;
  ++threads_.started_;
  if (threads_.watch_sleeping_) threads_.watched_.notify_one();
}

TContextThreads::TBusy::~TBusy() {
  std::lock_guard lock(threads_.mutex_);
  ++threads_.free_;
  if (--threads_.busy_ == 0) threads_.idle_.notify_all();
}
