// The substitute terminal itself: scripts per code, recording, unknown requests and Stop.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "istp/uISTP.h"
#include "tests/istp/ISTPPrinters.h"
#include "tools/uSubstituteTerminal.h"

namespace {

/// Sends one request to the terminal; returns the status.
int Send(std::uint16_t port, const std::string& method, const std::string& path,
         const std::string& body) {
  // The session lives for this one call, so each request opens its own connection. The 10-second
  // time-out keeps a terminal that never answers from hanging the test; a failed exchange leaves
  // as a Poco exception, not as a status.
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setTimeout(Poco::Timespan(10, 0));
  Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  return static_cast<int>(response.getStatus());
}

/// Posts a start of `code` to the terminal's address; returns the answer text.
std::string StartAnswer(const TSubstituteTerminal& terminal, const std::string& code,
                        const TISTPCall& call = kISTPInspectionStart) {
  Poco::JSON::Object json = NewISTPRequest();
  BuildStartRequest(json, "CZ-T-1234-567890-123456", code);
  return ISTPExchange(call, terminal.Address(), json).Body;
}

class SubstituteTerminalTest : public testing::Test {
 protected:
  // Port 0 leaves the choice of a free port to the system, so tests must ask `Port()` or
  // `Address()` after the start. Each test gets a fresh terminal, so scripts and recorded requests
  // never pass from one test to the next.
  void SetUp() override { terminal_.Start(0); }

  TSubstituteTerminal terminal_;
};

TEST_F(SubstituteTerminalTest, ScriptOfTheCodeElseDefaultScript) {
  TTerminalScript refusing;
  refusing.Answers[TTerminalCall::InspectionStart] = Refusal("305", "Obsazeno");
  terminal_.SetScript("CZ-1234-24-05-0001", refusing);
  TTerminalScript fallback;
  fallback.Inspection.RegistrationPlate = "1A1 1111";
  terminal_.SetDefaultScript(fallback);

  const RStartResponse refused = ParseStartResponse(StartAnswer(terminal_, "CZ-1234-24-05-0001"));
  EXPECT_EQ(GetISTPAnswer(refused.Result), (ROutput{"305", "Obsazeno"}));
  const RStartResponse started = ParseStartResponse(StartAnswer(terminal_, "CZ-9999-24-05-0001"));
  EXPECT_TRUE(started.Result.IsSuccess);
  EXPECT_EQ(started.RegistrationPlate, "1A1 1111");
}

TEST_F(SubstituteTerminalTest, UnknownOrMalformedRequestsAreRecordedAndRefused) {
  // A known path with the wrong method gets the same 404 as an unknown path; 400 is for a known
  // call whose body does not parse.
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      {"GET", "/api/inspection/start", "", 404},
      {"POST", "/api/inspection/unknown", "{}", 404},
      {"POST", "/api/inspection/start", "not json", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(terminal_.Port(), c.method, c.path, c.body), c.status) << c.path;
  }
  const std::vector<TTerminalRequest> requests = terminal_.Requests();
  // The loop below indexes `cases` with the index of the request, so a differing count has to end
  // the test here.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Method, cases[i].method);
    EXPECT_EQ(requests[i].Path, cases[i].path);
    EXPECT_EQ(requests[i].Body, cases[i].body);
    EXPECT_EQ(requests[i].Header("host"), "127.0.0.1:" + std::to_string(terminal_.Port()));
  }
  terminal_.ClearRequests();
  EXPECT_TRUE(terminal_.Requests().empty());
}

TEST_F(SubstituteTerminalTest, RecordingOffKeepsNoRequests) {
  terminal_.SetRecording(false);
  StartAnswer(terminal_, "CZ-1234-24-05-0001");
  EXPECT_TRUE(terminal_.Requests().empty());
}

TEST_F(SubstituteTerminalTest, StopCutsDelayedAnswerShort) {
  TTerminalScript slow;
  // `operator[]` creates the answer with its default values; only the delay is changed.
  slow.Answers[TTerminalCall::InspectionStart].Delay = std::chrono::seconds(100);
  terminal_.SetDefaultScript(slow);
  // No read time-out of its own: the client would wait for the default 60 seconds.
  const TISTPCall patient{"POST", "/api/inspection/start", 10000, 0};
  // The call blocks until the terminal stops, so it needs a thread of its own; a deferred call
  // would not send anything before `get()`. If an assertion returns early, the future's destructor
  // still waits for that thread, while `patient` is alive.
  auto answer =
      std::async(std::launch::async, [&] { return StartAnswer(terminal_, "X", patient); });
  // Waits up to 200 x 50 ms = 10 seconds for the request to be recorded, so that `Stop` meets an
  // answer already under way.
  for (int i = 0; i < 200 && terminal_.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(terminal_.Requests().size(), 1u);
  terminal_.Stop();
  // 30 seconds is well below the scripted 100, so an answer ready by then was ended by `Stop` and
  // not by the delay running out.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // `get()` rethrows here what the exchange threw in the other thread.
  EXPECT_THROW(answer.get(), TISTPError);
}

TEST_F(SubstituteTerminalTest, StartsAgainAfterStop) {
  terminal_.Stop();
  // The second start may get another port; `StartAnswer` reads the address at each call and so
  // follows it.
  terminal_.Start(0);
  EXPECT_TRUE(ParseBaseResponse(StartAnswer(terminal_, "A")).IsSuccess);
}

}  // namespace
