// The HTTP server of the library: every request it receives is served by TWebModule2.
#pragma once

#include <cstdint>
#include <memory>

class THTTPServerBridgeImpl;

/// Listens on one port of every local address and hands each request to the web module.
/// Start and Stop are called from one thread at a time (the host's calling thread).
class THTTPServerBridge {
 public:
  THTTPServerBridge();
  /// Stops a running server first.
  ~THTTPServerBridge();
  THTTPServerBridge(const THTTPServerBridge&) = delete;
  THTTPServerBridge& operator=(const THTTPServerBridge&) = delete;

  /// Binds `port` on every local address (IPv6 and IPv4 where the system has both) and starts
  /// serving. Returns false, and stays stopped, when the port cannot be bound.
  bool Start(std::uint16_t port);
  /// Stops accepting, closes the listening socket and waits for every worker thread, so the same
  /// port can be bound again at once.
  void Stop();
  bool Listening() const;

 private:
  std::unique_ptr<THTTPServerBridgeImpl> impl_;
};
