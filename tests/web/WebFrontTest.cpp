// The HTTP front against slow, idle and hostile clients: deadlines, caps and body budgets, over
// real sockets on loopback with the limits shortened.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/web/FrontTestSupport.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using fronttest::ClosedWithin;
using fronttest::ConnectFrom;
using fronttest::ReadHeaderBlock;
using fronttest::ReadUntilClosed;
using fronttest::SendAll;

const char kBusyMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";

// The longest any wait of these tests lasts; the front's own deadlines are far shorter, so only
// a front that never acts reaches it.
constexpr auto kNoHang = 30s;

class FrontTest : public TWebServerTest {
 protected:
  /// Restarts the server with `limits`.
  void Restart(const THTTPLimits& limits) {
    bridge_.Stop();
    bridge_.SetLimits(limits);
    ASSERT_TRUE(bridge_.Start(Port()));
  }

  static std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
};

TEST_F(FrontTest, HeaderDeadlineCountsFromTheFirstByteNotFromTheLast) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.header_time = 1s;
  Restart(limits);
  Poco::Net::StreamSocket socket = ConnectFrom("127.0.0.2", Port());
  ASSERT_TRUE(SendAll(socket, "GET /refreSH HTTP/1.1\r\n"));
  // One header line every 200 ms for as long as the connection stays open: a per-byte time-out
  // would keep waiting for ever, so only a deadline from the first byte closes it.
  const auto give_up = std::chrono::steady_clock::now() + kNoHang;
  bool closed = false;
  for (int i = 0; !closed && std::chrono::steady_clock::now() < give_up; ++i) {
    closed =
        !SendAll(socket, "X-Slow-" + std::to_string(i) + ": v\r\n") || ClosedWithin(socket, 200ms);
  }
  EXPECT_TRUE(closed) << "a header sent line by line was never cut off";
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

TEST_F(FrontTest, SlowBodyIsCutOffByTheRateRuleAndAnswered400) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.rate_window = 1s;
  limits.min_rate = 64 * 1024;
  // No pause of this client comes near the stall time: only the rate rule can cut it off.
  limits.stall_time = 10min;
  Restart(limits);
  Poco::Net::StreamSocket socket = ConnectFrom("127.0.0.2", Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendAll(
      socket, "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n"));
  // 1 KiB every 100 ms never stalls, but stays far below the rate.
  std::string answer;
  auto answered = std::chrono::milliseconds::max();
  while (answer.empty() && Since(start) < kNoHang) {
    if (!SendAll(socket, std::string(1024, 'b'))) break;
    socket.setReceiveTimeout(Poco::Timespan(0, 100000));
    char buffer[512];
    try {
      const int received = socket.receiveBytes(buffer, sizeof buffer);
      if (received > 0) answer.assign(buffer, static_cast<std::size_t>(received));
    } catch (const Poco::TimeoutException&) {
    }
    answered = Since(start);
  }
  socket.shutdownSend();
  answer += ReadUntilClosed(socket, kNoHang);
  EXPECT_EQ(RawStatus(answer), 400);
  // Not before the rate window has passed.
  EXPECT_GE(answered, 900ms);
}

TEST_F(FrontTest, BodiesOverTheLimitAreAnswered413BeforeTheyAreRead) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.max_body_bytes = 1024 * 1024;
  Restart(limits);
  {
    // Announced: answered on the header, though the client goes on sending.
    Poco::Net::StreamSocket socket = ConnectFrom("127.0.0.2", Port());
    SendAll(socket,
            "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n");
    SendAll(socket, std::string(256 * 1024, 'b'));
    socket.shutdownSend();
    EXPECT_EQ(RawStatus(ReadUntilClosed(socket, kNoHang)), 413);
  }
  {
    // Chunked: cut off once it grows past the limit.
    Poco::Net::StreamSocket socket = ConnectFrom("127.0.0.2", Port());
    SendAll(socket,
            "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "40000\r\n" + std::string(0x40000, 'c') + "\r\n";
    for (int i = 0; i < 8 && SendAll(socket, chunk); ++i) {
    }
    socket.shutdownSend();
    EXPECT_EQ(RawStatus(ReadUntilClosed(socket, kNoHang)), 413);
  }
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

TEST_F(FrontTest, ConnectionsBeyondTheCapOfAnAddressAreClosedAtOnce) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.max_connections_per_address = 4;
  // The held connections outlast the test: only the cap can close a connection here.
  limits.keep_alive_time = 10min;
  Restart(limits);
  std::vector<Poco::Net::StreamSocket> held;
  for (int i = 0; i < 4; ++i) held.push_back(ConnectFrom("127.0.0.2", Port()));
  Poco::Net::StreamSocket fifth = ConnectFrom("127.0.0.2", Port());
  EXPECT_TRUE(ClosedWithin(fifth, kNoHang));
  EXPECT_FALSE(ClosedWithin(held.front(), 200ms));
  // Other addresses are served as before.
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

TEST_F(FrontTest, KeptAliveConnectionWithoutANewRequestClosesAfterTheKeepAliveTime) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.keep_alive_time = 500ms;
  Restart(limits);
  Poco::Net::StreamSocket socket = ConnectFrom("127.0.0.2", Port());
  ASSERT_TRUE(SendAll(socket, "GET /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = ReadUntilClosed(socket, kNoHang);
  const auto closed_after = Since(start);
  EXPECT_EQ(RawStatus(answer), 200);
  // Kept open after the answer, and closed by the keep-alive time rather than never.
  EXPECT_GE(closed_after, 400ms);
  EXPECT_LT(closed_after, kNoHang) << "the idle connection was never closed";
}

TEST_F(FrontTest, KeptAliveClientFindsItsBodyBudgetFreeAsSoonAsItHasTheAnswer) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.max_bodies_per_address = 1;
  Restart(limits);
  // One tablet posting one body after another on its connection never has two in reception.
  Poco::Net::HTTPClientSession session(ConnectFrom("127.0.0.2", Port()));
  session.setKeepAlive(true);
  session.setTimeout(Poco::Timespan(10, 0));
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("127.0.0.1", Port());
    request.setKeepAlive(true);
    request.setContentLength(4);
    session.sendRequest(request) << "body";
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    refused += response.getStatus() == 200 ? 0 : 1;
  }
  EXPECT_EQ(refused, 0);
}

TEST_F(FrontTest, HeadAnswerHasTheLengthOfItsBodyAndNoBody) {
  const std::string page = Get(Port(), "/").body;
  ASSERT_FALSE(page.empty());
  Poco::Net::StreamSocket socket = ConnectFrom("127.0.0.2", Port());
  // The second request on the connection is read right after the first answer's header.
  ASSERT_TRUE(SendAll(socket,
                      "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      "GET /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::string answers = ReadUntilClosed(socket, kNoHang);
  const std::size_t first_end = answers.find("\r\n\r\n");
  ASSERT_NE(first_end, std::string::npos);
  const std::string head = answers.substr(0, first_end);
  EXPECT_EQ(RawStatus(head), 200);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(page.size())), std::string::npos);
  const std::string rest = answers.substr(first_end + 4);
  EXPECT_EQ(rest.rfind("HTTP/1.1 200", 0), 0u) << rest.substr(0, 80);
  EXPECT_EQ(rest.substr(rest.size() - 6), "\r\n\r\nOK");
}

TEST_F(FrontTest, ABodyBeyondTheTotalBudgetIsRefusedAtOnceUntilABodyInReceptionEnds) {
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.max_bodies_bytes = 2 * 1024 * 1024;
  Restart(limits);
  const auto post_header = [](std::size_t length, const std::string& extra) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  constexpr std::size_t kHeldBytes = 1536 * 1024;
  constexpr std::size_t kOtherBytes = 1024 * 1024;
  // "100 Continue" comes once the held body's share of the budget is reserved.
  Poco::Net::StreamSocket held = ConnectFrom("127.0.0.2", Port());
  ASSERT_TRUE(SendAll(held, post_header(kHeldBytes, "Expect: 100-continue\r\n")));
  ASSERT_EQ(RawStatus(ReadHeaderBlock(held, kNoHang)), 100);

  Poco::Net::StreamSocket refused = ConnectFrom("127.0.0.3", Port());
  ASSERT_TRUE(SendAll(refused, post_header(kOtherBytes, "")));
  refused.shutdownSend();
  const std::string refusal = ReadUntilClosed(refused, kNoHang);
  EXPECT_EQ(RawStatus(refusal), 500);
  EXPECT_TRUE(refusal.ends_with(kBusyMessage)) << refusal;

  ASSERT_TRUE(SendAll(held, std::string(kHeldBytes, 'h')));
  EXPECT_EQ(RawStatus(ReadUntilClosed(held, kNoHang)), 200);
  // The held body's answer gave its share back.
  TRequestPlan plan;
  plan.method = "POST";
  plan.body = std::string(kOtherBytes, 'o');
  EXPECT_EQ(fronttest::ExchangeFrom("127.0.0.3", Port(), plan).status, 200);
}

}  // namespace
}  // namespace webtest
