// The threads that run an I/O context whose handlers may wait.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/// A fixed set of threads for one I/O context, of which only a few run the context at a time.
/// A handler that may wait runs on the thread that took its completion; when every thread of
/// the context has been in a handler for a while, a standby thread joins the context, and it
/// leaves again once enough are free. Few threads in the context keep its wake-ups, and so the
/// context switches, few; a standby is not called for the short handlers that end by themselves.
class TContextThreads {
 public:
  /// `context` must outlive Join.
  explicit TContextThreads(boost::asio::io_context& context) : context_(context) {}
  /// Joins the threads.
  ~TContextThreads();
  TContextThreads(const TContextThreads&) = delete;
  TContextThreads& operator=(const TContextThreads&) = delete;

  /// Starts `threads` threads, of which `free_threads` run the context and the rest stand by,
  /// and one more that watches them. Called once.
  void Start(int threads, int free_threads);

  /// Stops the context and waits for every thread; a thread in a handler ends with it.
  void Join();
  /// Waits until no thread is in a handler, at most until `deadline`; true when none is.
  bool WaitForHandlers(std::chrono::steady_clock::time_point deadline);

  /// Counts the calling context thread as busy in a handler for as long as it lives.
  class TBusy {
   public:
    explicit TBusy(TContextThreads& threads);
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TContextThreads& threads_;
  };

 private:
  void Run(bool start_free);
  /// Runs the context's handlers one at a time until it stops or this thread is one too many;
  /// false when the context has stopped.
  bool RunContext();
  /// Calls in a standby when no thread of the context has been free for a check interval; sleeps
  /// while one is.
  void Watch();

  boost::asio::io_context& context_;
  int free_threads_ = 0;
  std::mutex mutex_;
  std::condition_variable wanted_;   // standby threads wait here
  std::condition_variable watched_;  // the watching thread sleeps here while a thread is free
  std::condition_variable idle_;     // no thread is in a handler
  int free_ = 0;                     // threads running the context and not in a handler
  int busy_ = 0;                     // threads in a handler
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};
