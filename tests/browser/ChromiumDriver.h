// Headless Chromium driven over its DevTools pipe: one browser for many pages.
#pragma once

#include <Poco/JSON/Object.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <string>

namespace browsertest {

/// What one page looked like once loaded.
struct TPageCapture {
  std::string png;  // screenshot bytes
  std::string dom;  // document.documentElement.outerHTML
};

/// Starts "chromium --headless" with its DevTools protocol on file descriptors 3 and 4, no
/// network but 127.0.0.1, and a profile in `profile_folder`. Throws std::runtime_error when the
/// browser cannot be started or does not answer in time. Used from one thread.
class TChromium {
 public:
  explicit TChromium(const std::string& profile_folder);
  /// Closes the browser and waits for it (it is killed when it does not end in time).
  ~TChromium();
  TChromium(const TChromium&) = delete;
  TChromium& operator=(const TChromium&) = delete;

  /// Loads `url` in the one tab, waits for its load event, and captures it.
  TPageCapture Load(const std::string& url);
  /// The value of a JavaScript expression in the loaded page, as text ("0", "Tavrix Server").
  std::string Evaluate(const std::string& expression);
  /// Pages load at this size in CSS pixels from now on (1024 x 768 at the start).
  void SetViewport(int width, int height);

 private:
  Poco::JSON::Object::Ptr Call(const std::string& method, Poco::JSON::Object::Ptr params,
                               bool in_session = true);
  /// The next message from the browser; throws when none comes before the deadline.
  Poco::JSON::Object::Ptr Receive(std::chrono::steady_clock::time_point deadline);
  void WaitForEvent(const std::string& method, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string session_;
  std::string buffer_;
  std::deque<Poco::JSON::Object::Ptr> events_;
};

}  // namespace browsertest
