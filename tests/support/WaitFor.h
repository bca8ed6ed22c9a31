// Waiting in tests for something that another process or thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

/// Polls `condition` every `interval` for at most `limit`; whether it held at the end.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  return condition();
}

}  // namespace testsupport
