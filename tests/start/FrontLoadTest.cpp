// Tablets' starts while slow clients hold connections, while the terminal stalls, and while the
// server stops: the front keeps its bounds and nothing answered is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/uCommon.h"
#include "tests/start/StartTestSupport.h"
#include "tests/web/FrontTestSupport.h"
#include "web/WebInspectionStart.h"

namespace starttest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kBusyMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";

std::string Code(int n) { return "CZ-3201-24-05-" + PadNumber(n, 4); }

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

/// A start from the tablet's own address, and how long it took.
struct TTimedStart {
  TStartAnswer answer;
  std::chrono::milliseconds took{0};
};

class FrontLoadTest : public StartTest {
 protected:
  TTimedStart TabletStart(const std::string& technik, const std::string& protokol,
                          const std::string& source = "127.0.0.3") {
    webtest::TRequestPlan plan;
    plan.method = "POST";
    plan.path = "/inspectionStart2";
    plan.headers = {{"technik", technik}, {"protokol", protokol}, {"verzeApp", "13"}};
    const auto start = Clock::now();
    const webtest::TAnswer answer = fronttest::ExchangeFrom(source, port_, plan);
    return {answer, Since(start)};
  }

  /// Starts of `codes`, all posted at one moment; answers in the order of the codes.
  std::vector<TTimedStart> StartTogether(const std::vector<std::string>& codes) {
    std::vector<TTimedStart> answers(codes.size());
    std::latch ready(static_cast<std::ptrdiff_t>(codes.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        answers[i] = TabletStart(kNovak, codes[i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return answers;
  }

  /// The terminal answers the start of `code` only after `delay` (or when it stops).
  void Stall(const std::string& code, std::chrono::milliseconds delay) {
    TTerminalScript script = InspectionScript();
    script.Answers[TTerminalCall::InspectionStart].Delay = delay;
    terminal_.SetScript(code, script);
  }
};

TEST_F(FrontLoadTest, SlowAndIdleClientsNeverKeepATabletWaiting) {
  terminal_.SetDefaultScript(InspectionScript());
  // 64 connections that send their header one line at a time, and 64 kept-alive clients that
  // have had an answer and say nothing more.
  std::vector<Poco::Net::StreamSocket> slow_headers;
  std::vector<Poco::Net::StreamSocket> kept_alive;
  for (int i = 0; i < 64; ++i) {
    slow_headers.push_back(fronttest::ConnectFrom("127.0.0.2", port_));
    ASSERT_TRUE(fronttest::SendAll(slow_headers.back(), "POST /inspectionStart2 HTTP/1.1\r\n"));
    kept_alive.push_back(fronttest::ConnectFrom("127.0.0.4", port_));
    ASSERT_TRUE(fronttest::SendAll(kept_alive.back(), "GET /refreSH HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (auto& socket : slow_headers) fronttest::SendAll(socket, "Host: x\r\n");

  const TTimedStart tablet = TabletStart(kNovak, kInspection);
  EXPECT_EQ(tablet.answer.status, 200);
  EXPECT_EQ(tablet.answer.body.substr(0, 4), "100/") << tablet.answer.body;
  EXPECT_LT(tablet.took, 1000ms);
  // The slow ones are still open: nothing but the front's deadlines ends them.
  EXPECT_FALSE(fronttest::ClosedWithin(slow_headers.back(), 100ms));
}

TEST_F(FrontLoadTest, StartsBeyondThirtyTwoAgainstAStalledTerminalAreRefusedAtOnce) {
  std::vector<std::string> codes;
  for (int n = 1; n <= 40; ++n) {
    codes.push_back(Code(n));
    Stall(codes.back(), 2s);
  }
  const std::vector<TTimedStart> answers = StartTogether(codes);
  int refused = 0;
  for (const TTimedStart& start : answers) {
    if (start.answer.body != kBusyMessage) continue;
    ++refused;
    EXPECT_EQ(start.answer.status, 500);
    EXPECT_LT(start.took, 1000ms);
  }
  EXPECT_EQ(refused, 8);
}

TEST_F(FrontLoadTest, SameCodeRetriesDuringAStallAreAnsweredAfterOneLockWait) {
  SetStartLockWait(1s);
  Stall(kInspection, 3s);
  auto first = std::async(std::launch::async, [&] { return TabletStart(kNovak, kInspection); });
  std::this_thread::sleep_for(300ms);
  const std::vector<TTimedStart> retries = StartTogether({kInspection, kInspection, kInspection});
  SetStartLockWait(0ms);
  for (const TTimedStart& retry : retries) {
    EXPECT_EQ(retry.answer.status, 500);
    EXPECT_NE(retry.answer.body.find(kInspection), std::string::npos) << retry.answer.body;
    EXPECT_GE(retry.took, 900ms);
    EXPECT_LT(retry.took, 2000ms);
  }
  EXPECT_EQ(first.get().answer.body.substr(0, 4), "100/");
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 1);
}

TEST_F(FrontLoadTest, StopUnderLoadEndsWithinThreeSecondsAndKeepsEveryAnsweredStart) {
  // Half the codes are answered at once, the other half stall far beyond the stop (the terminal
  // serves 16 calls at a time).
  std::vector<std::string> codes;
  for (int n = 1; n <= 16; ++n) {
    codes.push_back(Code(n));
    if (n % 2 == 0) {
      Stall(codes.back(), 60s);
    } else {
      terminal_.SetScript(codes.back(), InspectionScript());
    }
  }
  std::vector<std::future<TTimedStart>> answers;
  for (const std::string& code : codes) {
    answers.push_back(std::async(std::launch::async, [&, code] {
      try {
        return TabletStart(kNovak, code);
      } catch (const Poco::Exception&) {
        return TTimedStart{};  // the stop closed the connection
      }
    }));
  }
  // Wait until the quick half is answered and the stalled half is at the terminal.
  for (int i = 0; i < 200 && TerminalRequests("/api/inspection/start").size() < 16; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(TerminalRequests("/api/inspection/start").size(), 16u);
  for (int i = 0; i < 100 && Integer("SELECT COUNT(*) FROM Jobs") < 8; ++i) {
    std::this_thread::sleep_for(50ms);
  }

  const auto stop_start = Clock::now();
  bridge_.Stop();
  const auto stop_took = Since(stop_start);
  std::printf("stop with 8 starts at a stalled terminal: %lld ms\n",
              static_cast<long long>(stop_took.count()));
  EXPECT_LT(stop_took, 3000ms);

  int answered = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const TTimedStart start = answers[i].get();
    if (start.answer.body.substr(0, 4) != "100/") continue;
    ++answered;
    EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs WHERE protocolNumber='" + codes[i] + "'"), 1)
        << codes[i];
  }
  EXPECT_GE(answered, 8);
}

}  // namespace
}  // namespace starttest
