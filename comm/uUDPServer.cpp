/*
 * Opens one UDP socket, reads it on a separate thread and passes each datagram to a handler. Start
 * stops an earlier listener, binds the socket and only then starts the thread. Stop raises
 * stopping_, waits for the thread and closes the socket. The receive timeout of 200 ms brings
 * Listen back to its loop test, so Stop takes effect without any traffic.
 */
#include "comm/uUDPServer.h"

#include <Poco/Exception.h>

namespace {
// How often the listening thread looks whether it is asked to stop.
const Poco::Timespan kPollInterval(0, 200 * 1000);
constexpr int kMaxDatagram = 65536;
}  // namespace

TUDPServer::~TUDPServer() { Stop(); }

void TUDPServer::SetDatagramHandler(TDatagramHandler handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::move(handler);
}

bool TUDPServer::Start(const std::string& address, std::uint16_t port) {
  Stop();
  std::lock_guard lock(socket_mutex_);
  try {
    socket_ = Poco::Net::DatagramSocket(Poco::Net::SocketAddress::IPv4);
    socket_.bind(Poco::Net::SocketAddress(address, port), true);
    socket_.setBroadcast(true);
    socket_.setReceiveTimeout(kPollInterval);
  } catch (const Poco::Exception&) {
    socket_.close();
    return false;
  }
  stopping_ = false;
  listening_ = true;
  thread_ = std::thread([this] { Listen(); });
  return true;
}

void TUDPServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // The join must come before the close, because Listen uses the socket without taking
  // socket_mutex_.
  thread_.join();
  std::lock_guard lock(socket_mutex_);
  listening_ = false;
  socket_.close();
}

bool TUDPServer::SendTo(const std::string& data, const Poco::Net::SocketAddress& target) {
  std::lock_guard lock(socket_mutex_);
  if (!listening_) return false;
  try {
    return socket_.sendTo(data.data(), static_cast<int>(data.size()), target) ==
           static_cast<int>(data.size());
  } catch (const Poco::Exception&) {
    return false;
  }
}

void TUDPServer::Listen() {
  std::string buffer(kMaxDatagram, '\0');
  while (!stopping_) {
    try {
      Poco::Net::SocketAddress sender;
      const int length = socket_.receiveFrom(buffer.data(), kMaxDatagram, sender);
      if (length < 0) continue;
      std::lock_guard lock(handler_mutex_);
      // The handler runs while handler_mutex_ is held, so it must not call SetDatagramHandler. It
      // may call SendTo, which takes the other mutex.
      if (handler_) handler_(*this, buffer.substr(0, static_cast<size_t>(length)), sender);
    } catch (const Poco::TimeoutException&) {
    } catch (...) {
      // A bad datagram or a failing handler never ends the listener.
    }
  }
}
