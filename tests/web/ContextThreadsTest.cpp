// The threads of the HTTP front's I/O context: handlers that wait must not stop the context, and
// the threads must end when it does.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "http/uContextThreads.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Far beyond the watcher's few milliseconds; only a broken hand-over reaches it.
constexpr auto kBound = 5s;

/// Lets waiting handlers go when the test ends, however it ends, before the threads are joined.
struct TReleaseAtEnd {
  std::promise<void>& release;
  ~TReleaseAtEnd() { release.set_value(); }
};

TEST(ContextThreadsConcurrencyTest, WorkGoesOnWhileEveryRunningThreadWaitsInAHandler) {
  asio::io_context context;
  const auto work = asio::make_work_guard(context);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  TContextThreads threads(context);
  const TReleaseAtEnd release_at_end{release};
  constexpr int kWaiting = 4;
  threads.Start(kWaiting + 2, 2);

  // More handlers wait than threads ran the context at the start.
  std::promise<void> all_waiting;
  std::atomic<int> waiting{0};
  for (int i = 0; i < kWaiting; ++i) {
    asio::post(context, [&] {
      const TContextThreads::TBusy busy(threads);
      if (++waiting == kWaiting) all_waiting.set_value();
      released.wait();
    });
  }
  ASSERT_EQ(all_waiting.get_future().wait_for(kBound), std::future_status::ready);

  std::promise<void> served;
  asio::post(context, [&] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(kBound), std::future_status::ready);
}

TEST(ContextThreadsConcurrencyTest, AHandlerThatThrowsDoesNotEndItsThread) {
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  TContextThreads threads(context);
  threads.Start(1, 1);

  asio::post(context, [] { throw std::runtime_error("escaped"); });
  std::promise<void> served;
  asio::post(context, [&] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(kBound), std::future_status::ready);
  threads.Join();
}

TEST(ContextThreadsConcurrencyTest, ThreadsEndWhenTheContextRunsOutOfWork) {
  asio::io_context context;
  std::promise<void> served;
  asio::post(context, [&] { served.set_value(); });
  TContextThreads threads(context);
  threads.Start(4, 2);
  ASSERT_EQ(served.get_future().wait_for(kBound), std::future_status::ready);

  // Nothing keeps the context running: the standby threads must not wait for a call forever.
  const auto joined = std::async(std::launch::async, [&] { threads.Join(); });
  EXPECT_EQ(joined.wait_for(kBound), std::future_status::ready);
}

}  // namespace
