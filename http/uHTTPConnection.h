// One client connection of the HTTP server and the state that all connections share.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/uContextThreads.h"
#include "http/uHTTPServerBridge.h"

class THTTPConnection;

/// What the connections of one running server share: the limits, the counts that enforce them,
/// the I/O context and its threads. Outlives every connection of its server.
class THTTPFront {
 public:
  using TDispatch = std::function<void(TWebRequest&, TWebResponse&)>;

  THTTPFront(const THTTPLimits& limits, TDispatch dispatch);
  THTTPFront(const THTTPFront&) = delete;
  THTTPFront& operator=(const THTTPFront&) = delete;

  const THTTPLimits& Limits() const { return limits_; }
  /// Serves one complete request on the calling thread.
  void Dispatch(TWebRequest& request, TWebResponse& response) const {
    dispatch_(request, response);
  }
  boost::asio::io_context& Context() { return context_; }
  /// The threads that run the context; handlers count themselves busy there.
  TContextThreads& Threads() { return threads_; }
  bool Stopping() const { return stopping_; }
  void SetStopping() { stopping_ = true; }

  /// Counts a new connection of `address` and remembers it for the stop; false, counting
  /// nothing, when a cap is reached.
  bool AddConnection(const std::string& address);
  void Register(std::uint64_t id, const std::weak_ptr<THTTPConnection>& connection);
  void RemoveConnection(std::uint64_t id, const std::string& address);
  std::uint64_t NextConnectionId() { return next_id_++; }
  /// The connections still open.
  std::map<std::uint64_t, std::weak_ptr<THTTPConnection>> OpenConnections();
  int ConnectionCount();

  /// Reserves `bytes` more for a body of `address` in reception; `first` counts a new body.
  /// False, reserving nothing, when a bound is reached.
  bool ReserveBody(const std::string& address, std::int64_t bytes, bool first);
  void ReleaseBody(const std::string& address, std::int64_t bytes);

  /// A place among the admitted requests; false when all are taken.
  bool TryAdmit();
  void LeaveAdmission() { admitted_.fetch_sub(1); }

 private:
  const THTTPLimits limits_;
  const TDispatch dispatch_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> admitted_{0};
  std::atomic<std::uint64_t> next_id_{0};
  std::mutex mutex_;
  int connections_ = 0;
  std::map<std::string, int> connections_by_address_;
  std::map<std::uint64_t, std::weak_ptr<THTTPConnection>> open_;
  std::map<std::string, int> bodies_by_address_;
  std::int64_t bodies_bytes_ = 0;
  // Its pending operations, and so the connections they hold, go before the members above;
  // the threads that run it go before it.
  boost::asio::io_context context_;
  TContextThreads threads_{context_};
};

/// Starts serving a connection that the server accepted: reads requests with their deadlines,
/// runs the service for complete ones and writes the answers. The connection keeps itself
/// alive through its pending operations. `front` must outlive it.
void ServeConnection(THTTPFront& front, boost::asio::ip::tcp::socket socket,
                     const std::string& address);

/// Ends a connection for the stop: one that waits for or reads a request closes now; one whose
/// handler runs or whose answer is being written closes after that answer, or at once with
/// `force`. Safe from any thread.
void StopConnection(const std::weak_ptr<THTTPConnection>& connection, bool force);
