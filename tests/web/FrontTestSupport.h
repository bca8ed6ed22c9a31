// Clients for the tests of the HTTP front that come from other loopback addresses, hold their
// connections open or send slowly.
#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/web/WebTestSupport.h"

namespace fronttest {

/// A connection to 127.0.0.1:`port` whose source is `source` (another loopback address), so
/// that the server's per-address caps count it apart.
inline Poco::Net::StreamSocket ConnectFrom(const std::string& source, std::uint16_t port) {
  Poco::Net::StreamSocket socket;
  socket.impl()->bind(Poco::Net::SocketAddress(source, 0), true);
  socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(5, 0));
  return socket;
}

/// Sends every byte; false when the server has closed or reset the connection.
inline bool SendAll(Poco::Net::StreamSocket& socket, std::string_view bytes) {
  try {
    while (!bytes.empty()) {
      const int sent = socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

/// Lets the socket's next read wait until `end` (at least a millisecond).
inline void WaitAtMostUntil(Poco::Net::StreamSocket& socket,
                            std::chrono::steady_clock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
  socket.setReceiveTimeout(Poco::Timespan(std::max<std::int64_t>(left.count(), 1000)));
}

/// What the server sends until it closes the connection, at most `wait` in all.
inline std::string ReadUntilClosed(Poco::Net::StreamSocket& socket,
                                   std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string answer;
  char buffer[4096];
  try {
    while (std::chrono::steady_clock::now() < end) {
      WaitAtMostUntil(socket, end);
      const int received = socket.receiveBytes(buffer, sizeof buffer);
      if (received <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(received));
    }
  } catch (const Poco::Exception&) {
    // Timed out or reset: what came so far is the answer.
  }
  return answer;
}

/// What the server sends up to and including the first blank line (the end of a header block),
/// at most `wait` in all; less when the server closes or the wait ends first.
inline std::string ReadHeaderBlock(Poco::Net::StreamSocket& socket,
                                   std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string block;
  char byte;
  try {
    while (!block.ends_with("\r\n\r\n") && std::chrono::steady_clock::now() < end) {
      WaitAtMostUntil(socket, end);
      if (socket.receiveBytes(&byte, 1) <= 0) break;
      block += byte;
    }
  } catch (const Poco::Exception&) {
    // Timed out or reset: what came so far is the block.
  }
  return block;
}

/// Whether the server closed the connection within `wait` (a read sees its end or a reset).
inline bool ClosedWithin(Poco::Net::StreamSocket& socket, std::chrono::milliseconds wait) {
  char byte;
  try {
    socket.setReceiveTimeout(
        Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
    while (socket.receiveBytes(&byte, 1) > 0) {
    }
    return true;
  } catch (const Poco::TimeoutException&) {
    return false;
  } catch (const Poco::Exception&) {
    return true;
  }
}

/// One HTTP exchange from `source`, on a connection of its own.
inline webtest::TAnswer ExchangeFrom(const std::string& source, std::uint16_t port,
                                     const webtest::TRequestPlan& plan) {
  Poco::Net::HTTPClientSession session(ConnectFrom(source, port));
  session.setTimeout(Poco::Timespan(30, 0));
  Poco::Net::HTTPRequest request(plan.method, plan.path, Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost("127.0.0.1", port);
  for (const auto& [name, value] : plan.headers) request.add(name, value);
  if (!plan.body.empty() || plan.method == "POST") request.setContentLength64(plan.body.size());
  session.sendRequest(request) << plan.body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  webtest::TAnswer answer;
  answer.status = response.getStatus();
  answer.content_type = response.getContentType();
  Poco::StreamCopier::copyToString(in, answer.body);
  return answer;
}

}  // namespace fronttest
