// One exchange with ISTP-SC: a fresh HTTP client per call, the body in the ANSI code page.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "istp/uISTP.h"
#include "platform/uPlatform.h"

namespace {

// Answers are a few kilobytes; anything near this is not an answer of ISTP-SC.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

/// The connections of the exchanges in progress, so that a stop can close them.
class TExchangeRegistry {
 public:
  /// Throws TISTPError while exchanges are refused.
  std::uint64_t Add(const Poco::Net::StreamSocket& socket) {
    std::lock_guard lock(mutex_);
    if (refusing_) throw TISTPError("the server is stopping");
    const std::uint64_t id = next_id_++;
    handles_.emplace(id, std::make_unique<platform::TSocketShutdownHandle>(
                             static_cast<int>(socket.impl()->sockfd())));
    return id;
  }
  void Remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    handles_.erase(id);
  }
  void AbortAll() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    for (auto& [id, handle] : handles_) handle->Shutdown();
  }
  void Allow() {
    std::lock_guard lock(mutex_);
    refusing_ = false;
  }

 private:
  std::mutex mutex_;
  bool refusing_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<platform::TSocketShutdownHandle>> handles_;
};

TExchangeRegistry& Registry() {
  static TExchangeRegistry registry;
  return registry;
}

/// An exchange's place in the registry for its whole life.
class TRegisteredExchange {
 public:
  explicit TRegisteredExchange(const Poco::Net::StreamSocket& socket)
      : id_(Registry().Add(socket)) {}
  ~TRegisteredExchange() { Registry().Remove(id_); }
  TRegisteredExchange(const TRegisteredExchange&) = delete;
  TRegisteredExchange& operator=(const TRegisteredExchange&) = delete;

 private:
  std::uint64_t id_;
};

Poco::Timespan Milliseconds(int milliseconds) {
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(milliseconds) * 1000);
}

/// The whole answer body, at most kMaxAnswerBytes.
std::string ReadAnswer(std::istream& in) {
  std::string body;
  char buffer[16 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (body.size() > kMaxAnswerBytes) throw TISTPError("the answer is too large");
  }
  if (in.bad()) throw TISTPError("the answer was cut off");
  return body;
}

TISTPReply Exchange(const TISTPCall& ACall, const Poco::URI& uri, const std::string& body) {
  // Connected first, so that the connection is registered before anything can block on it.
  Poco::Net::StreamSocket socket;
  socket.connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()),
                 Milliseconds(ACall.ConnectTimeout));
  const TRegisteredExchange registered(socket);
  const int read_timeout = ACall.ReadTimeout > 0 ? ACall.ReadTimeout : kISTPDefaultReadTimeout;
  socket.setSendTimeout(Milliseconds(read_timeout));
  socket.setReceiveTimeout(Milliseconds(read_timeout));
  Poco::Net::HTTPClientSession session(socket);
  session.setTimeout(Milliseconds(ACall.ConnectTimeout), Milliseconds(read_timeout),
                     Milliseconds(read_timeout));
  Poco::Net::HTTPRequest request(ACall.Method, uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost(uri.getHost(), uri.getPort());
  request.setContentType("application/json");
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request).write(body.data(), static_cast<std::streamsize>(body.size()));
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  TISTPReply reply;
  reply.Status = static_cast<int>(response.getStatus());
  if (reply.Status == Poco::Net::HTTPResponse::HTTP_OK) reply.Body = ReadAnswer(in);
  return reply;
}

}  // namespace

TISTPReply ISTPExchange(const TISTPCall& ACall, const std::string& AAddress,
                        const Poco::JSON::Object& AJson) {
  const std::string url = AAddress + ACall.Path;
  std::ostringstream json;
  AJson.stringify(json);
  try {
    const Poco::URI uri(url);
    if (uri.getScheme() != "http") {
      throw TISTPError("unsupported scheme \"" + uri.getScheme() + "\"");
    }
    return Exchange(ACall, uri, platform::Utf8ToAnsi(json.str()));
  } catch (const TISTPError& error) {
    throw TISTPError(url + ": " + error.message());
  } catch (const Poco::Exception& error) {
    throw TISTPError(url + ": " + error.displayText(), error);
  }
}

void ISTPAbortExchanges() { Registry().AbortAll(); }

void ISTPAllowExchanges() { Registry().Allow(); }
