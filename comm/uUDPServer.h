// The UDP endpoint of the server: one socket on the broadcast port, read by a listener thread.
#pragma once

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

/// Receives datagrams on its own listening thread and hands each to the datagram handler.
/// Start and Stop are called from one thread at a time; Listening and SendTo are safe on any
/// thread, also while Start or Stop runs.
class TUDPServer {
 public:
  /// Called on the listening thread with the datagram's bytes and its sender; must not throw.
  using TDatagramHandler = std::function<void(TUDPServer& server, const std::string& data,
                                              const Poco::Net::SocketAddress& sender)>;

  TUDPServer() = default;
  ~TUDPServer();
  TUDPServer(const TUDPServer&) = delete;
  TUDPServer& operator=(const TUDPServer&) = delete;

  void SetDatagramHandler(TDatagramHandler handler);
  /// Binds address:port with broadcast allowed and starts the listening thread; false when the
  /// port cannot be bound.
  bool Start(const std::string& address, std::uint16_t port);
  void Stop();
  bool Listening() const { return listening_; }

  /// Sends a datagram from the bound socket (to a sender, or a broadcast address); false when
  /// the endpoint is not listening or the system refuses the datagram. Never throws.
  bool SendTo(const std::string& data, const Poco::Net::SocketAddress& target);

 private:
  void Listen();

  // Guards replacing and closing the socket against sends from other threads; the listening
  // thread reads it without the lock, as it is replaced only while that thread does not run.
  std::mutex socket_mutex_;
  Poco::Net::DatagramSocket socket_;
  std::mutex handler_mutex_;
  TDatagramHandler handler_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
