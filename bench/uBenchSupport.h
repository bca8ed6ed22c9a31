// Small pieces every benchmark needs: where the Firebird client library is, medians, and a
// latency run on several threads.
#pragma once

#include <Poco/File.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/uPlatform.h"

/// The first of the system's standard Firebird client library paths that exists; throws when
/// there is none.
inline std::string ClientLibrary() {
  for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
    if (Poco::File(path).exists()) return path;
  }
  throw std::runtime_error("no Firebird client library on this computer");
}

/// The middle value (the upper one of an even count); `values` must not be empty.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

/// Latencies of one or more runs and their wall time.
struct TRun {
  std::vector<double> ms;
  double seconds = 0;

  double Percentile(double p) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
  }
  double PerSecond() const { return static_cast<double>(ms.size()) / seconds; }
};

/// Adds a run's latencies and time to another's.
inline void Append(TRun& total, const TRun& run) {
  total.ms.insert(total.ms.end(), run.ms.begin(), run.ms.end());
  total.seconds += run.seconds;
}

/// Runs `one(i, thread)` for i in [0, count) on `threads` threads, each taking the next number.
/// The first failure stops the run and is thrown.
inline TRun Measure(int count, int threads, const std::function<void(int, int)>& one) {
  using Clock = std::chrono::steady_clock;
  TRun run;
  std::mutex mutex;
  int next = 0;
  std::exception_ptr failure;
  std::vector<std::thread> workers;
  const auto begin = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (;;) {
        int i = 0;
        {
          std::lock_guard lock(mutex);
          if (next == count || failure) return;
          i = next++;
        }
        const auto start = Clock::now();
        try {
          one(i, t);
        } catch (...) {
          std::lock_guard lock(mutex);
          failure = std::current_exception();
          return;
        }
        const double ms = Milliseconds(Clock::now() - start);
        std::lock_guard lock(mutex);
        run.ms.push_back(ms);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return run;
}

/// The median latency of `one(i)` for i in [0, count) on one thread.
inline double MedianOf(int count, const std::function<void(int)>& one) {
  return Measure(count, 1, [&](int i, int) { one(i); }).Percentile(0.5);
}
