// One exchange with ISTP-SC: a fresh HTTP client per call, the body in the ANSI code page.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <sstream>

#include "istp/uISTP.h"
#include "platform/uPlatform.h"

namespace {

// Answers are a few kilobytes; anything near this is not an answer of ISTP-SC.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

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
  Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
  const int read_timeout = ACall.ReadTimeout > 0 ? ACall.ReadTimeout : kISTPDefaultReadTimeout;
  session.setTimeout(Milliseconds(ACall.ConnectTimeout), Milliseconds(read_timeout),
                     Milliseconds(read_timeout));
  Poco::Net::HTTPRequest request(ACall.Method, uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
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
