#include "http/uContextThreads.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The context needs a standby when fewer threads than this are outside handlers...
constexpr int kMinFree = 1;
// ...when it took a handler and still a check interval later.
constexpr auto kCheckInterval = 2ms;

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
  while (!stopped_) {
    // Nothing to check while a thread of the context is free: the handler that takes the last
    // one wakes this thread, so an idle or lightly used context costs no timed wake-ups.
    watched_.wait(lock, [this] { return stopped_ || free_ < kMinFree; });
    if (stopped_) return;
    watched_.wait_for(lock, kCheckInterval, [this] { return stopped_; });
    if (!stopped_ && free_ < kMinFree) wanted_.notify_one();
  }
}

TContextThreads::TBusy::TBusy(TContextThreads& threads) : threads_(threads) {
  std::lock_guard lock(threads_.mutex_);
  --threads_.free_;
  ++threads_.busy_;
  if (threads_.free_ < kMinFree) threads_.watched_.notify_one();
}

TContextThreads::TBusy::~TBusy() {
  std::lock_guard lock(threads_.mutex_);
  ++threads_.free_;
  if (--threads_.busy_ == 0) threads_.idle_.notify_all();
}
