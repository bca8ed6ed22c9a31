/*
 * Gives the web tests their HTTP clients, the expected page header and a freshly configured
 * server. Get and SendHeaders fill a plan for Exchange, which sends it through Poco's client
 * session, while RawExchange writes bytes straight to a socket so that malformed requests can be
 * sent too. SetUp resets the shared settings, sets short time limits and then starts the bridge;
 * TearDown stops it and clears the test routes. MainPageLines repeats the version and start time
 * stored by SetUp, so these must change together.
 */
#include "tests/web/WebTestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"

namespace webtest {

TAnswer Exchange(std::uint16_t port, const TRequestPlan& plan) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setTimeout(Poco::Timespan(30, 0));
  Poco::Net::HTTPRequest request(plan.method, plan.path, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [name, value] : plan.headers) request.add(name, value);
  if (!plan.content_type.empty()) request.setContentType(plan.content_type);
  // A POST declares its length even when the body is empty, so "Content-Length: 0" tells the
  // server not to wait for one. Other methods declare it only with a body.
  if (!plan.body.empty() || plan.method == "POST") request.setContentLength64(plan.body.size());
  session.sendRequest(request) << plan.body;
  Poco::Net::HTTPResponse response;
  // The stream belongs to the session, so the body is copied out before the session ends with this
  // function.
  std::istream& in = session.receiveResponse(response);
  TAnswer answer;
  answer.status = response.getStatus();
  answer.content_type = response.getContentType();
  answer.content_length = response.get("Content-Length", "");
  Poco::StreamCopier::copyToString(in, answer.body);
  return answer;
}

TAnswer Get(std::uint16_t port, const std::string& path) {
  TRequestPlan plan;
  plan.path = path;
  return Exchange(port, plan);
}

TAnswer SendHeaders(std::uint16_t port, const std::string& method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body) {
  TRequestPlan plan;
  plan.method = method;
  plan.path = path;
  plan.headers = headers;
  plan.body = body;
  return Exchange(port, plan);
}

std::string RawExchange(std::uint16_t port, const std::string& bytes, int wait_seconds) {
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
  // The limit applies to each single receive, so it starts again whenever bytes arrive.
  socket.setReceiveTimeout(Poco::Timespan(wait_seconds, 0));
  socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
  std::string answer;
  char buffer[4096];
  try {
    // A result of 0 means the server has closed its side in order, which ends the answer.
    for (int received = 0; (received = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(received));
    }
  } catch (const Poco::TimeoutException&) {
    // Records the failure without throwing, so the caller still gets the bytes received so far.
    ADD_FAILURE() << "the server kept the connection open for " << wait_seconds << " s";
  } catch (const Poco::Net::ConnectionResetException&) {
    // A server that closes with unread request bytes resets the connection.
  }
  return answer;
}

int RawStatus(const std::string& answer) {
  const std::size_t blank = answer.find(' ');
  // Searching backwards from position 0 tests only the very start of the text. In "HTTP/1.1 400
  // Bad Request" the blank is at 8, so the three characters from 9 give 400.
  if (answer.rfind("HTTP/", 0) != 0 || blank == std::string::npos) return 0;
  return std::stoi(answer.substr(blank + 1, 3));
}

std::vector<std::string> MainPageLines() {
  const std::string ip = TCommModul::GetLocalIP();
  const std::string font = "<font color=\"#FFFFFF\" size=\"2\" face=\"Courier New, Arial CE\"><b>";
  const auto row = [&](const std::string& label, const std::string& value) {
    return "        <tr><td>" + font + label + "</b></font></td><td>" + font + value +
           "</b></font></td></tr>";
  };
  // The start time is SetUp's 2024, 3, 5, 7, 8, 9 written day first: day and month without leading
  // zeros, the time with them. The indentation is part of the expected text.
  return {
      "<html><head>",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
      "<meta name=\"generator\" content=\"Tavrix Server\">",
      "<title>Tavrix Server</title></head>",
      "<body bgcolor=\"#FFFFFF\" link=\"#000000\" vlink=\"#000000\" alink=\"#000000\">",
      "<table width=\"100%\" border=\"0\">",
      "  <tr>",
      "    <td align=\"center\" colspan=\"3\" bgcolor=\"#1399D9\">",
      "      <font color=\"#FFFFFF\" size=\"6\" face=\"Verdana\"><b>Tavrix Server</b></font>",
      "      <table align=\"left\" border=\"0\">",
      row("Verze &nbsp;&nbsp;&nbsp;: ", "2.6.0"),
      row("Adresa IP: ", ip),
      row("Spuštěno : ", "5.3.2024 07:08:09"),
      "      </table>",
      "      <br/>",
      "    </td>",
      "  </tr>",
  };
}

// The last line gets a line end as well; an empty list gives an empty text.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

void TWebServerTest::SetUp() {
  // Starts from default settings, so nothing an earlier test stored carries over.
  Nastaveni = TNastaveni{};
  Nastaveni.Slozka = StationFolders(station_.Folder());
  port_ = testsupport::FreeTcpPort();
  Nastaveni.Server.Port = port_;
  Nastaveni.Server.Verze = "2.6.0";
  Nastaveni.Server.Spusteno = Poco::DateTime(2024, 3, 5, 7, 8, 9);
  // Clients that fall silent are cut off in seconds, not the station's half minute.
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.header_time = std::chrono::seconds(3);
  limits.stall_time = std::chrono::seconds(2);
  // The limits are handed over before Start, so they are in place for the first connection.
  bridge_.SetLimits(limits);
  ASSERT_TRUE(bridge_.Start(port_));
}

void TWebServerTest::TearDown() {
  bridge_.Stop();
  // The routes are set on the class, not on an object, so without this they would still be there
  // for the next test.
  TWebModule2::SetTestActions({});
}

}  // namespace webtest
