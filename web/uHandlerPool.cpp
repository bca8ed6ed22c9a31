/*
 * Passes jobs from Post through one mutex-guarded queue to the threads in Run; busy_ counts a job
 * from its posting until its captures are gone, and WaitIdle watches that count.
 */
#include "web/uHandlerPool.h"

THandlerPool::THandlerPool(int threads) {
  threads_.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

THandlerPool::~THandlerPool() { Join(); }

void THandlerPool::Join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  job_added_.notify_all();
  for (std::thread& thread : threads_) {
    // Lets the destructor's Join follow an explicit one: threads already joined are passed over.
    if (thread.joinable()) thread.join();
  }
}

void THandlerPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    ++busy_;
  }
  job_added_.notify_one();
}

bool THandlerPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return busy_ == 0; });
}

void THandlerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      job_added_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping; while jobs remain, a stopping pool still takes them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    // The job's captures (the request, its body) go before the pool counts it as done.
    job = nullptr;
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) idle_.notify_all();
  }
}
