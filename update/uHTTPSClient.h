// Outgoing HTTP and HTTPS connections of the background workers (heartbeat, update download):
// TLS 1.2 or newer with the peer's certificate and host name verified, and a connection that
// another thread can cut short.
#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace update {

/// Lets one thread cut short the exchange that another thread runs. The worker attaches its
/// socket while it uses it; Cancel shuts that socket down (a blocked connect, handshake or read
/// then fails at once) and makes every later Attach fail. Safe on any thread.
class TCancel {
 public:
  TCancel() = default;
  TCancel(const TCancel&) = delete;
  TCancel& operator=(const TCancel&) = delete;

  void Cancel();
  bool Cancelled() const;
  /// False when already cancelled; the worker must then not use the socket.
  bool Attach(const Poco::Net::StreamSocket& socket);
  /// Must be called before the attached socket is closed.
  void Detach();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::optional<Poco::Net::StreamSocket> socket_;
};

/// Time-outs of one exchange.
struct TTimeouts {
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds read{20000};
};

/// The TLS set-up of a client: TLS 1.2 or newer; the peer must show a certificate for the host
/// name it was asked for that the system's CA store or `ca_file` (a PEM file; empty = none)
/// trusts. Throws Poco::Exception when it cannot be prepared (an unreadable CA file).
Poco::Net::Context::Ptr ClientContext(const std::string& ca_file);

/// One connection to the host of an "http" or "https" address; "https" goes through `context`
/// (made by ClientContext). Throws Poco::Exception when the connection cannot be made (refused,
/// time-out, TLS or certificate failure, cancelled). Redirects are never followed. Lives on the
/// worker thread that made it.
class TClientConnection {
 public:
  TClientConnection(const Poco::URI& uri, const TTimeouts& timeouts,
                    Poco::Net::Context::Ptr context, TCancel& cancel);
  ~TClientConnection();
  TClientConnection(const TClientConnection&) = delete;
  TClientConnection& operator=(const TClientConnection&) = delete;

  /// The session over this connection; requests need the Host field of `HostField`.
  Poco::Net::HTTPClientSession& Session() { return *session_; }
  /// Sets the request's Host field for this connection's address.
  void SetHost(Poco::Net::HTTPRequest& request) const;

 private:
  Poco::URI uri_;
  TCancel& cancel_;
  Poco::Net::StreamSocket raw_;
  std::unique_ptr<Poco::Net::HTTPClientSession> session_;
};

/// The station's own CA file ("ca.pem" in the station folder) when it exists, else empty.
std::string StationCAFile();

}  // namespace update
