/*
 * Builds client connections for worker threads: an IPv4 socket, for https a verified TLS layer
 * over it, and an HTTP session on top. For https the caller first gets a context from
 * ClientContext, then constructs a TClientConnection, which registers its socket with the shared
 * TCancel before connecting. From then until the connection is destroyed, another thread can call
 * Cancel to shut that socket down.
 */
#include "update/uHTTPSClient.h"

#include <Poco/File.h>
#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>

#include "config/uNastaveni.h"
#include "platform/uPlatform.h"

namespace update {
namespace {

/// Once per process: OpenSSL set up, and a certificate that fails verification is refused
/// (without this Poco would look for an application configuration to ask).
void InitializeTLS() {
  static std::once_flag once;
  std::call_once(once, [] {
    Poco::Net::initializeSSL();
    Poco::Net::SSLManager::instance().initializeClient(
        nullptr, new Poco::Net::RejectCertificateHandler(false), nullptr);
  });
}

Poco::Timespan Span(std::chrono::milliseconds ms) {
  // Timespan counts microseconds, so 20000 ms becomes 20000000.
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

bool IsHttps(const Poco::URI& uri) { return Poco::icompare(uri.getScheme(), "https") == 0; }

}  // namespace

Poco::Net::Context::Ptr ClientContext(const std::string& ca_file) {
  InitializeTLS();
  Poco::Net::Context::Params params;
  params.caLocation = ca_file;
  params.loadDefaultCAs = true;
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  params.verificationDepth = 9;
  params.cipherList = "HIGH:!aNULL:!eNULL:!MD5";
  Poco::Net::Context::Ptr context =
      new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  return context;
}

void TCancel::Cancel() {
  std::lock_guard lock(mutex_);
  // Set even when no socket is attached, so a cancel that comes early still makes the next Attach
  // fail.
  cancelled_ = true;
  if (!socket_) return;
  try {
    socket_->shutdown();
  } catch (...) {
    // Not connected yet or already gone: the worker sees the cancel at its next step.
  }
}

bool TCancel::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool TCancel::Attach(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  // The copy shares the underlying socket, so a shutdown through it reaches the worker's
  // connection.
  socket_ = socket;
  return true;
}

// Taking the lock makes this wait for a Cancel in progress; cancelled_ stays set, so later
// attaches still fail.
void TCancel::Detach() {
  std::lock_guard lock(mutex_);
  socket_.reset();
}

TClientConnection::TClientConnection(const Poco::URI& uri, const TTimeouts& timeouts,
                                     Poco::Net::Context::Ptr context, TCancel& cancel)
    : uri_(uri), cancel_(cancel), raw_(Poco::Net::SocketAddress::IPv4) {
  const bool https = IsHttps(uri);
  if (https && !context) throw Poco::Net::NetException("no TLS context");
  if (!https && Poco::icompare(uri.getScheme(), "http") != 0) {
    throw Poco::Net::NetException("unsupported scheme: " + uri.getScheme());
  }
  // The host name is looked up before the socket is attached, so a cancel during the lookup is
  // noticed by Attach right after it.
  const Poco::Net::SocketAddress address(Poco::Net::SocketAddress::IPv4, uri.getHost(),
                                         uri.getPort());
  if (!cancel_.Attach(raw_)) throw Poco::Net::NetException("cancelled");
  try {
    raw_.connect(address, Span(timeouts.connect));
    // Set before the TLS handshake, so a peer that accepts the connection and then stays silent
    // cannot block it indefinitely.
    raw_.setReceiveTimeout(Span(timeouts.read));
    raw_.setSendTimeout(Span(timeouts.read));
    if (https) {
      // The host name is passed along because the peer's certificate is checked against it.
      const Poco::Net::SecureStreamSocket secure =
          Poco::Net::SecureStreamSocket::attach(raw_, uri.getHost(), context);
      session_ = std::make_unique<Poco::Net::HTTPClientSession>(secure);
    } else {
      session_ = std::make_unique<Poco::Net::HTTPClientSession>(raw_);
    }
    session_->setKeepAlive(false);
    session_->setTimeout(Span(timeouts.connect), Span(timeouts.read), Span(timeouts.read));
  } catch (...) {
    // The destructor does not run when the constructor throws, so the clean-up is done here, again
    // detaching before the close.
    cancel_.Detach();
    session_.reset();
    raw_.close();
    throw;
  }
}

TClientConnection::~TClientConnection() {
  // The canceller must no longer reach the socket once it is closed.
  cancel_.Detach();
  try {
    if (session_) session_->reset();
    raw_.close();
  } catch (...) {
  }
}

void TClientConnection::SetHost(Poco::Net::HTTPRequest& request) const {
  request.setHost(uri_.getHost(), uri_.getPort());
}

std::string StationCAFile() {
  // The name is appended directly, so AppPath must end with a separator. An empty result leaves
  // ClientContext with the system's store only.
  const std::string path = Nastaveni.Slozka.AppPath + "ca.pem";
  return Poco::File(platform::NativePath(path)).exists() ? platform::NativePath(path)
                                                         : std::string();
}

}  // namespace update
