// A stand-in for the server library whose stop never ends, for the host's bound on the stop.
#include <chrono>
#include <thread>

extern "C" __attribute__((visibility("default"))) bool StartWebServer() { return true; }

extern "C" __attribute__((visibility("default"))) bool StopWebServer() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
