// One exchange with ISTP-SC: a fresh HTTP client per call, the body in the ANSI code page.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "config/uCommon.h"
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

// Members at least this long that hold only Base64 text (photos) are written in one pass.
constexpr std::size_t kLongMemberBytes = 64 * 1024;

bool IsBase64Text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == '\r' || c == '\n';
  });
}

/// Base64 text as a JSON string writes it: only its line breaks need escapes.
std::string EscapedBase64(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

/// The request as compact JSON in the station's ANSI code page. Poco's writer escapes a string
/// character by character, which for a photo's megabytes of Base64 costs more than the exchange
/// itself: such members are written in the text as placeholders and put in afterwards, in the
/// same form, without a code-page pass (Base64 is ASCII).
std::string RequestText(const Poco::JSON::Object& AJson) {
  Poco::JSON::Object json(AJson);
  std::vector<std::string> names;
  json.getNames(names);
  std::vector<std::pair<std::string, std::string>> long_members;  // placeholder, Base64 text
  for (const std::string& name : names) {
    const Poco::Dynamic::Var value = json.get(name);
    if (!value.isString()) continue;
    const std::string& text = value.extract<std::string>();
    if (text.size() < kLongMemberBytes || !IsBase64Text(text)) continue;
    long_members.emplace_back("@tavrix-long-member-" + std::to_string(long_members.size()) + "@",
                              text);
    json.set(name, long_members.back().first);
  }
  std::ostringstream stream;
  json.stringify(stream);
  std::string text = platform::Utf8ToAnsi(stream.str());
  for (const auto& [placeholder, base64] : long_members) {
    const std::size_t at = text.find("\"" + placeholder + "\"");
    if (at != std::string::npos) text.replace(at + 1, placeholder.size(), EscapedBase64(base64));
  }
  return text;
}

/// A request body: text, or text around the Base64 of a photo that is encoded as it is sent.
struct TRequestBody {
  std::string head;
  std::string_view photo;
  std::string tail;

  // Whole lines per piece of the photo: the pieces' texts join with one line break.
  static constexpr std::size_t kPieceBytes = 1024 * 57;
  // The line break of Base64 text inside a JSON string.
  static constexpr std::string_view kEscapedBreak = "\\r\\n";

  std::size_t Size() const {
    const std::size_t groups = (photo.size() + 2) / 3;
    const std::size_t breaks = groups == 0 ? 0 : (groups - 1) / 19;
    return head.size() + groups * 4 + breaks * kEscapedBreak.size() + tail.size();
  }

  void WriteTo(std::ostream& out) const {
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string piece;
    for (std::size_t at = 0; at < photo.size(); at += kPieceBytes) {
      piece.clear();
      if (at > 0) piece += kEscapedBreak;
      AppendBase64Lines(photo.substr(at, kPieceBytes), kEscapedBreak, piece);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
};

/// The request's text split around the photo's place.
TRequestBody PhotoRequestBody(const Poco::JSON::Object& AJson, std::string_view photo) {
  std::string text = RequestText(AJson);
  const std::size_t at = text.find(std::string("\"") + kISTPPhotoBytes + "\"");
  if (at == std::string::npos) throw TISTPError("the request has no place for the photo");
  const std::size_t tail_at = at + 1 + std::string_view(kISTPPhotoBytes).size();
  return {text.substr(0, at + 1), photo, text.substr(tail_at)};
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

TISTPReply Exchange(const TISTPCall& ACall, const Poco::URI& uri, const TRequestBody& body) {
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
  request.setContentLength(static_cast<std::streamsize>(body.Size()));
  body.WriteTo(session.sendRequest(request));
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  TISTPReply reply;
  reply.Status = static_cast<int>(response.getStatus());
  if (reply.Status == Poco::Net::HTTPResponse::HTTP_OK) reply.Body = ReadAnswer(in);
  return reply;
}

std::mutex last_exchange_mutex;
std::optional<TISTPExchangeRecord> last_exchange;

void RecordExchange(const TISTPCall& call, const std::string& result) {
  TISTPExchangeRecord record{Now(), call.Path, result};
  std::lock_guard lock(last_exchange_mutex);
  last_exchange = std::move(record);
}

TISTPReply SendRequest(const TISTPCall& ACall, const std::string& AAddress,
                       const TRequestBody& body) {
  const std::string url = AAddress + ACall.Path;
  try {
    const Poco::URI uri(url);
    if (uri.getScheme() != "http") {
      throw TISTPError("unsupported scheme \"" + uri.getScheme() + "\"");
    }
    TISTPReply reply = Exchange(ACall, uri, body);
    RecordExchange(ACall, "HTTP " + std::to_string(reply.Status));
    return reply;
  } catch (const TISTPError& error) {
    RecordExchange(ACall, error.message());
    throw TISTPError(url + ": " + error.message());
  } catch (const Poco::Exception& error) {
    RecordExchange(ACall, error.displayText());
    throw TISTPError(url + ": " + error.displayText(), error);
  }
}

}  // namespace

TISTPReply ISTPExchange(const TISTPCall& ACall, const std::string& AAddress,
                        const Poco::JSON::Object& AJson) {
  return SendRequest(ACall, AAddress, {RequestText(AJson), {}, ""});
}

TISTPReply ISTPExchange(const TISTPCall& ACall, const std::string& AAddress,
                        const Poco::JSON::Object& AJson, std::string_view APhoto) {
  return SendRequest(ACall, AAddress, PhotoRequestBody(AJson, APhoto));
}

std::optional<TISTPExchangeRecord> ISTPLastExchange() {
  std::lock_guard lock(last_exchange_mutex);
  return last_exchange;
}

void ISTPAbortExchanges() { Registry().AbortAll(); }

void ISTPAllowExchanges() { Registry().Allow(); }
