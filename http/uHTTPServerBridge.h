// The HTTP server of the library: it reads requests, hands each complete one to the dispatch
// function it was given and writes the answers. It knows no handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "http/uWebMessages.h"

class THTTPServerBridgeImpl;

/// What the server bounds: time given to slow clients, connections, bodies and requests. The
/// defaults are build settings; tests shorten the times.
struct THTTPLimits {
  /// The request line and headers must be in this long after the request's first byte.
  std::chrono::milliseconds header_time;
  /// A body, or an answer the client does not read, is cut off when no byte moves this long...
  std::chrono::milliseconds stall_time;
  /// ...or when, once this long has passed since its first byte, its average rate is below
  /// min_rate (bytes per second).
  std::chrono::milliseconds rate_window;
  std::int64_t min_rate;
  /// A connection without a new request is closed after this long.
  std::chrono::milliseconds keep_alive_time;
  /// Running handlers may still answer this long after a stop begins.
  std::chrono::milliseconds stop_grace;
  /// Open connections per client address and in all; beyond them a connection is closed at once.
  int max_connections_per_address;
  int max_connections;
  /// Bodies being received per client address, and the sum of their announced lengths.
  int max_bodies_per_address;
  std::int64_t max_bodies_bytes;
  /// The largest body of one request.
  std::int64_t max_body_bytes;
  /// Requests in the dispatch at once; the next one gets the status-500 page.
  int max_requests;

  /// The build's settings.
  static THTTPLimits Defaults();
};

/// What the server serves its requests with.
struct THTTPService {
  /// Serves one complete request on the I/O thread that read it; may wait (on outside peers, the
  /// database, files). Must not throw; a response it leaves unsent goes out as it stands.
  std::function<void(TWebRequest&, TWebResponse&)> dispatch;
  /// The stop hook: called when the stop grace has passed and handlers still run; makes their
  /// waits on outside peers end at once, and keeps new ones failing...
  std::function<void()> abort_waits;
  /// ...until this is called, before every start and at the end of every stop.
  std::function<void()> allow_waits;
};

/// Listens on one port of every local address and runs the service for each complete request
/// on a fixed set of threads: one for each admitted request and a few more, so that reading and
/// writing go on while every handler waits. A slow or idle connection costs a socket, never a
/// thread.
/// Start and Stop are called from one thread at a time (the host's calling thread).
class THTTPServerBridge {
 public:
  explicit THTTPServerBridge(THTTPService service);
  /// Stops a running server first.
  ~THTTPServerBridge();
  THTTPServerBridge(const THTTPServerBridge&) = delete;
  THTTPServerBridge& operator=(const THTTPServerBridge&) = delete;

  /// Binds `port` on every local address (IPv6 and IPv4 where the system has both) and starts
  /// serving. Returns false, and stays stopped, when the port cannot be bound.
  bool Start(std::uint16_t port);
  /// Stops accepting, closes idle connections, gives running handlers the stop grace to answer,
  /// then calls the stop hook and waits for every thread, so the same port can be bound again at
  /// once.
  void Stop();
  bool Listening() const;

  /// Test seam: the limits of the next Start.
  void SetLimits(const THTTPLimits& limits);

 private:
  std::unique_ptr<THTTPServerBridgeImpl> impl_;
};
