// The HTTP server: binding, stopping, the limit of parallel requests and clients that misbehave.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/web/WebTestSupport.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;

// The refusal test compares the whole body with this text, so both spaces after the full stop
// count.
const char kBusyMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";

using ServerTest = TWebServerTest;

// SetUp has already started the bridge, so even round 0 stops a running server. The second round
// shows that a restarted server gives up its port just as the first one did.
TEST_F(ServerTest, StartStopAndStartAgainBindTheSamePort) {
  for (int round = 0; round < 2; ++round) {
    bridge_.Stop();
    EXPECT_FALSE(bridge_.Listening());
    // Fatal on failure, since the request below would have no listener to answer it.
    ASSERT_TRUE(bridge_.Start(Port()));
    EXPECT_TRUE(bridge_.Listening());
    EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
  }
}

// Tries both kinds of occupied port: first one held by another bridge, then one held by a bare
// socket that speaks no HTTP. The last request shows that the failed starts left the fixture's own
// server working.
TEST_F(ServerTest, StartFailsWhileThePortIsTaken) {
  THTTPServerBridge second(WebModuleService());
  EXPECT_FALSE(second.Start(Port()));
  EXPECT_FALSE(second.Listening());

  // Port 0 lets the system pick a free port, and the holder occupies it until the test ends.
  Poco::Net::ServerSocket holder(Poco::Net::SocketAddress("127.0.0.1", 0));
  EXPECT_FALSE(second.Start(holder.address().port()));
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

TEST_F(ServerTest, ServesIPv6LoopbackClients) {
  // Only a computer without IPv6 leaves the server nothing to bind there.
  try {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress(Poco::Net::IPAddress("::1"), 0));
  } catch (const Poco::Exception& error) {
    GTEST_SKIP() << "this computer has no IPv6 loopback: " << error.displayText();
  }
  // The fixture's port number is used again with the IPv6 address, so the server must accept on
  // both loopback addresses under one port.
  Poco::Net::HTTPClientSession session(
      Poco::Net::SocketAddress(Poco::Net::IPAddress("::1"), Port()));
  Poco::Net::HTTPRequest request("GET", "/refreSH", Poco::Net::HTTPMessage::HTTP_1_1);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string body;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
  EXPECT_EQ(body, "OK");
}

/// A route whose requests wait inside the web module until released (at most 30 s).
class THeldRoute {
 public:
  // The lambda keeps a pointer to this object, so the route may be requested only while the object
  // lives.
  TWebActionItem Action() {
    return {
        "testHold", "/testHold", TMethodType::Any,
        [this](TWebModule2&, const TWebActionItem&, TWebRequest&, TWebResponse& response, bool&) {
          std::unique_lock lock(mutex_);
          ++inside_;
          changed_.notify_all();
          // Waiting gives up the mutex, which lets further requests enter and be counted. After 30
          // s the request goes on unreleased and still answers "held", so a failed test cannot
          // hang for good.
          changed_.wait_for(lock, 30s, [this] { return released_; });
          response.SetContent("held");
        }};
  }
  // Returns false when fewer than count requests have arrived within 30 s.
  bool WaitUntilInside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return inside_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Frees waiting requests when a test leaves early through a failed assertion.
  ~THeldRoute() { Release(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts entries since construction and is never lowered, so it is not the number of requests
  // waiting now.
  int inside_ = 0;
  bool released_ = false;
};

// Fills all 32 places with requests that cannot finish, then sends one more. The futures are
// declared after the held route and therefore destroyed before it; each waits for its client, so
// the route outlives the clients.
TEST_F(ServerTest, ThirtyThirdParallelRequestIsRefusedAndThe32AreServed) {
  THeldRoute held;
  TWebModule2::SetTestActions({held.Action()});
  std::vector<std::future<TAnswer>> answers;
  for (int i = 0; i < 32; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return Get(Port(), "/testHold"); }));
  }
  // The extra request may go out only when all 32 are inside; sent sooner, it could still find a
  // free place and be served.
  ASSERT_TRUE(held.WaitUntilInside(32));

  // Asks for a route that answers at once, so a wrongly admitted request would fail the checks
  // below instead of waiting in the held route.
  const TAnswer refused = Get(Port(), "/refreSH");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, kBusyMessage);

  // Must come before the futures are read, because no held answer is sent until the release.
  held.Release();
  for (auto& answer : answers) {
    const TAnswer served = answer.get();
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "held");
  }
  EXPECT_EQ(Get(Port(), "/refreSH").status, 200);
}

// Each client sends its next request only after reading the previous answer, so at most 32 of the
// 800 requests are under way at once, exactly the permitted number.
TEST_F(ServerTest, KeepAliveClientsAtTheLimitAreNeverRefused) {
  constexpr int kClients = 32;
  constexpr int kRequestsEach = 25;
  std::vector<std::future<int>> refusals;
  for (int i = 0; i < kClients; ++i) {
    refusals.push_back(std::async(std::launch::async, [this] {
      Poco::Net::HTTPClientSession session("127.0.0.1", Port());
      session.setKeepAlive(true);
      session.setTimeout(Poco::Timespan(30, 0));
      int refused = 0;
      for (int n = 0; n < kRequestsEach; ++n) {
        Poco::Net::HTTPRequest request("GET", "/refreSH", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        // The body is read to its end so that the same connection can carry the next request.
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        if (response.getStatus() != 200) ++refused;
      }
      return refused;
    }));
  }
  for (auto& refused : refusals) EXPECT_EQ(refused.get(), 0);
}

// Both clients run in parallel so that their waits overlap. The fixture's limits of 3 s for the
// header and 2 s for a stall lie well below the 15 s that RawExchange waits by default. The
// stalled client declares 10 body bytes and sends 3.
TEST_F(ServerTest, SilentClientsAreClosedAfterTheTimeout) {
  // One client sends nothing, the other stops in the middle of its body.
  auto silent = std::async(std::launch::async, [this] { return RawExchange(Port(), ""); });
  auto stalled = std::async(std::launch::async, [this] {
    return RawExchange(
        Port(), "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  });
  EXPECT_EQ(silent.get(), "");
  EXPECT_EQ(RawStatus(stalled.get()), 400);
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

TEST_F(ServerTest, ClientsThatLeaveMidRequestDoNotDisturbTheServer) {
  // The requests break off inside a header name, after 3 of 1000 declared body bytes, and after 3
  // bytes of a chunk whose hexadecimal size 10 means 16.
  const std::vector<std::string> partial_requests = {
      "GET /refreSH HTTP/1.1\r\nHo",
      "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nabc",
      "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
  };
  for (const std::string& bytes : partial_requests) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", Port()));
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    socket.close();
  }
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

struct TBadRequestCase {
  std::string name;
  std::string bytes;
  int status;  // 0: closed without an answer
};

class BadRequestTest : public TWebServerTest,
                       public ::testing::WithParamInterface<TBadRequestCase> {};

// RawExchange returns once the server closes the connection, so each case also requires that
// close, not just the status.
TEST_P(BadRequestTest, GetsAClearAnswerAndTheServerGoesOn) {
  EXPECT_EQ(RawStatus(RawExchange(Port(), GetParam().bytes)), GetParam().status);
  EXPECT_EQ(Get(Port(), "/refreSH").body, "OK");
}

// Each line in headers must bring its own line end; the final one added here makes the blank line
// that closes the header. "Connection: close" lets RawExchange finish as soon as the answer is
// complete.
std::string RequestWithHeaders(const std::string& headers) {
  return "GET /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
}

// Numbered names keep the fields distinct: a count of 2 gives X-Field-0 and X-Field-1.
std::string ManyHeaders(int count) {
  std::string headers;
  for (int i = 0; i < count; ++i) headers += "X-Field-" + std::to_string(i) + ": v\r\n";
  return headers;
}

// The too large body is only declared, 104857600 bytes with none sent, so the 413 has to come from
// the header alone. The overflowing length has 23 digits, more than 64 bits can hold. The names
// become parts of the test names, where GoogleTest accepts no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequestTest,
    ::testing::Values(
        TBadRequestCase{"LongHeaderValue",
                        RequestWithHeaders("technik: " + std::string(10000, 'a') + "\r\n"), 400},
        TBadRequestCase{"TooManyHeaders", RequestWithHeaders(ManyHeaders(150)), 400},
        TBadRequestCase{"LongUri", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", 400},
        TBadRequestCase{"DeclaredBodyTooLarge", RequestWithHeaders("Content-Length: 104857600\r\n"),
                        413},
        TBadRequestCase{"ContentLengthNotANumber", RequestWithHeaders("Content-Length: many\r\n"),
                        400},
        TBadRequestCase{"NegativeContentLength", RequestWithHeaders("Content-Length: -5\r\n"), 400},
        TBadRequestCase{"ControlCharactersInHeader", RequestWithHeaders("protokol: a\x01\x7F\r\n"),
                        400},
        TBadRequestCase{"NotHttp", std::string(64, '\x16') + "\r\n\r\n", 400},
        TBadRequestCase{"ContentLengthOverflows",
                        RequestWithHeaders("Content-Length: 99999999999999999999999\r\n"), 400},
        TBadRequestCase{"ChunkSizeNotHexadecimal",
                        "POST /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
                        400},
        TBadRequestCase{"UnsupportedVersion", "GET /refreSH HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
                        505}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace webtest
