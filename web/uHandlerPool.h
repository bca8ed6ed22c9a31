// The threads that run the handlers of complete requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// A fixed set of threads running jobs in arrival order. Jobs must not throw.
class THandlerPool {
 public:
  explicit THandlerPool(int threads);
  /// Runs the queued jobs to their end and joins the threads.
  ~THandlerPool();
  THandlerPool(const THandlerPool&) = delete;
  THandlerPool& operator=(const THandlerPool&) = delete;

  void Post(std::function<void()> job);
  /// Runs the queued jobs to their end and joins the threads; jobs posted later are dropped.
  void Join();
  /// Waits until no job is queued or running, at most until `deadline`; true when idle.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  void Run();

  std::mutex mutex_;
  // One waiting thread wakes per job; only WaitIdle waits for the count to reach zero.
  std::condition_variable job_added_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  int busy_ = 0;  // jobs queued or running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
