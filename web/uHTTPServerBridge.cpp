#include "web/uHTTPServerBridge.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SharedPtr.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <atomic>

#include "web/WebServer.h"

namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

// Requests inside the web module at once; the next one is refused.
constexpr int kMaxRequests = 32;
// More workers than admitted requests, so idle keep-alive or silent connections (closed after
// the timeout) never keep a tablet from being served.
constexpr int kWorkerThreads = 64;
constexpr int kMaxQueuedConnections = 128;
constexpr int kListenBacklog = 128;
constexpr int kWorkerIdleSeconds = 60;
// A worker of Poco's dispatcher that starts waiting for a connection just after the stop has
// woken the waiting ones sleeps this long; Stop waits for it, so keep it short.
const Poco::Timespan kDispatcherIdleTime(1, 0);
const Poco::Timespan kConnectionTimeout(5, 0);
// Photos arrive as Base64 bodies of a few megabytes.
constexpr std::int64_t kMaxBodyBytes = 64LL * 1024 * 1024;
const char kBusyMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";

/// Counts the requests inside the web module.
class TAdmission {
 public:
  bool TryEnter() {
    if (active_.fetch_add(1) < kMaxRequests) return true;
    active_.fetch_sub(1);
    return false;
  }
  void Leave() { active_.fetch_sub(1); }

 private:
  std::atomic<int> active_{0};
};

/// One request's place in the web module, given back at the latest when the request ends.
class TAdmissionSlot {
 public:
  explicit TAdmissionSlot(TAdmission& admission)
      : admission_(admission), entered_(admission.TryEnter()) {}
  ~TAdmissionSlot() { Release(); }
  TAdmissionSlot(const TAdmissionSlot&) = delete;
  TAdmissionSlot& operator=(const TAdmissionSlot&) = delete;

  bool Entered() const { return entered_; }
  void Release() {
    if (entered_) admission_.Leave();
    entered_ = false;
  }

 private:
  TAdmission& admission_;
  bool entered_;
};

enum class TBodyRead { kComplete, kTooLarge, kMalformed };

/// Reads the whole body, at most kMaxBodyBytes. A body shorter than its declared length (the
/// client left or fell silent) or with broken chunks is malformed.
TBodyRead ReadBody(HTTPServerRequest& request, std::string& body) {
  const bool chunked = request.getChunkedTransferEncoding();
  // Without a length and not chunked there is no body; Poco would read until the client closes.
  if (!chunked && !request.hasContentLength()) return TBodyRead::kComplete;
  const std::int64_t declared = chunked ? -1 : request.getContentLength64();
  if (declared > kMaxBodyBytes) return TBodyRead::kTooLarge;
  if (declared > 0) body.reserve(static_cast<std::size_t>(declared));
  std::istream& in = request.stream();
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (static_cast<std::int64_t>(body.size()) > kMaxBodyBytes) return TBodyRead::kTooLarge;
  }
  const bool short_body = !chunked && static_cast<std::int64_t>(body.size()) != declared;
  return in.bad() || short_body ? TBodyRead::kMalformed : TBodyRead::kComplete;
}

/// Answers outside the web module. `close` ends the connection when the rest of the request
/// may still be on its way.
void SendPlain(HTTPServerResponse& response, HTTPResponse::HTTPStatus status,
               const std::string& text, bool close) {
  if (close) response.setKeepAlive(false);
  response.setStatusAndReason(status);
  response.setContentType("text/html");
  response.sendBuffer(text.data(), text.size());
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void SendAnswer(const TWebResponse& answer, HTTPServerResponse& response) {
  response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(answer.StatusCode()));
  response.setContentType(answer.ContentType());
  if (!StatusHasBody(answer.StatusCode())) {
    response.send();
  } else if (std::istream* stream = answer.ContentStream()) {
    response.setContentLength64(answer.ContentStreamLength());
    Poco::StreamCopier::copyStream(*stream, response.send());
  } else {
    response.sendBuffer(answer.Content().data(), answer.Content().size());
  }
}

/// Serves one request: reads its body, admits it into the web module and dispatches it.
class TRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit TRequestHandler(TAdmission& admission) : admission_(admission) {}

  void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
    std::string body;
    switch (ReadBody(request, body)) {
      case TBodyRead::kTooLarge:
        return SendPlain(response, HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE,
                         "Request body too large", true);
      case TBodyRead::kMalformed:
        return SendPlain(response, HTTPResponse::HTTP_BAD_REQUEST,
                         "Incomplete or malformed request body", true);
      case TBodyRead::kComplete:
        break;
    }
    TAdmissionSlot slot(admission_);
    if (!slot.Entered()) {
      return SendPlain(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, kBusyMessage, false);
    }
    TWebRequest web_request(request, std::move(body));
    TWebResponse web_response([&](const TWebResponse& answer) {
      // Free the place first: a client that sends its next request as soon as it has this
      // answer must find it free.
      slot.Release();
      SendAnswer(answer, response);
    });
    TWebModule2().DispatchRequest(web_request, web_response);
  }

 private:
  TAdmission& admission_;
};

class TRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit TRequestHandlerFactory(TAdmission& admission) : admission_(admission) {}

  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    // Poco takes ownership of the handler.
    return std::make_unique<TRequestHandler>(admission_).release();
  }

 private:
  TAdmission& admission_;
};

Poco::Net::HTTPServerParams::Ptr ServerParams() {
  auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
  params->setMaxThreads(kWorkerThreads);
  params->setMaxQueued(kMaxQueuedConnections);
  params->setThreadIdleTime(kDispatcherIdleTime);
  params->setKeepAlive(true);
  params->setMaxKeepAliveRequests(0);  // unlimited
  params->setKeepAliveTimeout(kConnectionTimeout);
  params->setTimeout(kConnectionTimeout);
  return params;
}

bool SystemHasIPv6() {
  try {
    Poco::Net::StreamSocket probe(Poco::Net::SocketAddress::IPv6);
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

/// Every local address: IPv6 dual-stack (IPv4 clients too) where the system has IPv6.
Poco::Net::ServerSocket BindListeningSocket(std::uint16_t port) {
  using Poco::Net::IPAddress;
  using Poco::Net::SocketAddress;
  Poco::Net::ServerSocket socket;
  if (SystemHasIPv6()) {
    socket.bind6(SocketAddress(IPAddress::wildcard(IPAddress::IPv6), port), true, false, false);
  } else {
    socket.bind(SocketAddress(IPAddress::wildcard(IPAddress::IPv4), port), true, false);
  }
  socket.listen(kListenBacklog);
  return socket;
}

}  // namespace

class THTTPServerBridgeImpl {
 public:
  ~THTTPServerBridgeImpl() { Stop(); }

  bool Start(std::uint16_t port) {
    Stop();
    try {
      socket_ = BindListeningSocket(port);
    } catch (const Poco::Exception&) {
      return false;
    }
    pool_ = std::make_unique<Poco::ThreadPool>("HTTP", 2, kWorkerThreads, kWorkerIdleSeconds);
    server_ = std::make_unique<Poco::Net::HTTPServer>(
        Poco::makeShared<TRequestHandlerFactory>(admission_), *pool_, socket_, ServerParams());
    server_->start();
    listening_ = true;
    return true;
  }

  void Stop() {
    if (!server_) return;
    listening_ = false;
    // Poco's stop neither closes the listening socket nor waits for the connections' threads.
    server_->stopAll(true);
    socket_.close();
    pool_->joinAll();
    server_.reset();
    pool_.reset();
  }

  bool Listening() const { return listening_; }

 private:
  TAdmission admission_;
  Poco::Net::ServerSocket socket_;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  std::atomic<bool> listening_{false};
};

THTTPServerBridge::THTTPServerBridge() : impl_(std::make_unique<THTTPServerBridgeImpl>()) {}

THTTPServerBridge::~THTTPServerBridge() = default;

bool THTTPServerBridge::Start(std::uint16_t port) { return impl_->Start(port); }

void THTTPServerBridge::Stop() { impl_->Stop(); }

bool THTTPServerBridge::Listening() const { return impl_->Listening(); }
