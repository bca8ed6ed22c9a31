// Tablets' starts while slow clients hold connections, while the terminal stalls, and while the
// server stops: the front keeps its bounds and nothing answered is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/uCommon.h"
#include "istp/uISTP.h"
#include "tests/start/StartTestSupport.h"
#include "tests/web/FrontTestSupport.h"
#include "web/uCodeLock.h"

namespace starttest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kBusyMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";

// The longest any wait of these tests lasts.
constexpr auto kNoHang = 30s;
// How long a start waits for the terminal's answer before it gives up.
constexpr std::chrono::milliseconds kStartTimeout(kISTPInspectionStart.ReadTimeout);

std::string Code(int n) { return "CZ-3201-24-05-" + PadNumber(n, 4); }

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

/// Waits until `condition` holds, at most kNoHang; whether it held.
template <class Condition>
bool Eventually(Condition condition) {
  const auto end = Clock::now() + kNoHang;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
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
  // The front's deadlines lie beyond the test: the slow and idle clients hold their connections
  // all along, so a tablet answered meanwhile has waited for none of them.
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.header_time = 10min;
  limits.keep_alive_time = 10min;
  bridge_.Stop();
  bridge_.SetLimits(limits);
  ASSERT_TRUE(bridge_.Start(port_));
  terminal_.SetDefaultScript(InspectionScript());
  // 64 connections that send their header one line at a time, and 64 kept-alive clients that
  // have had an answer and say nothing more.
  std::vector<Poco::Net::StreamSocket> slow_headers;
  std::vector<Poco::Net::StreamSocket> kept_alive;
  for (int i = 0; i < 64; ++i) {
    slow_headers.push_back(fronttest::ConnectFrom("127.0.0.2", port_));
    ASSERT_TRUE(fronttest::SendAll(slow_headers.back(), "POST /inspectionStart2 HTTP/1.1\r\n"));
    kept_alive.push_back(fronttest::ConnectFrom("127.0.0.4", port_));
    ASSERT_TRUE(
        fronttest::SendAll(kept_alive.back(), "GET /refreSH HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  for (auto& socket : slow_headers) fronttest::SendAll(socket, "Host: 127.0.0.1\r\n");

  const TTimedStart tablet = TabletStart(kNovak, kInspection);
  EXPECT_EQ(tablet.answer.status, 200);
  EXPECT_EQ(tablet.answer.body.substr(0, 4), "100/") << tablet.answer.body;
  EXPECT_FALSE(fronttest::ClosedWithin(slow_headers.back(), 100ms));
  EXPECT_FALSE(fronttest::ClosedWithin(kept_alive.back(), 100ms));
}

TEST_F(FrontLoadTest, StartsBeyondThirtyTwoAgainstAStalledTerminalAreRefusedAtOnce) {
  std::vector<std::string> codes;
  for (int n = 1; n <= 40; ++n) {
    codes.push_back(Code(n));
    // Beyond the start's own time-out: an admitted start is answered only when it gives up or
    // the terminal stops.
    Stall(codes.back(), 2 * kStartTimeout);
  }
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<TStartAnswer> in_order;  // answers in the order they came
  std::vector<std::thread> tablets;
  for (const std::string& code : codes) {
    tablets.emplace_back([&, code] {
      TStartAnswer answer;
      try {
        answer = TabletStart(kNovak, code).answer;
      } catch (const Poco::Exception&) {
        // Left without an answer: counted as neither.
      }
      std::lock_guard lock(mutex);
      in_order.push_back(answer);
      answered.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    answered.wait_for(lock, kNoHang, [&] { return in_order.size() >= 8; });
  }
  terminal_.Stop();
  for (std::thread& tablet : tablets) tablet.join();

  ASSERT_EQ(in_order.size(), codes.size());
  const auto refusal = [](const TStartAnswer& answer) { return answer.body == kBusyMessage; };
  EXPECT_EQ(std::count_if(in_order.begin(), in_order.end(), refusal), 8);
  // Refused while every admitted start still waited at the terminal.
  EXPECT_TRUE(std::all_of(in_order.begin(), in_order.begin() + 8, refusal));
  for (const TStartAnswer& answer : in_order) {
    if (refusal(answer)) {
      EXPECT_EQ(answer.status, 500);
    }
  }
}

TEST_F(FrontLoadTest, SameCodeRetriesDuringAStallAreAnsweredAfterOneLockWait) {
  SetStartLockWait(1s);
  // Well inside the start's own time-out, and several lock waits long.
  Stall(kInspection, kStartTimeout / 2);
  auto first = std::async(std::launch::async, [&] { return TabletStart(kNovak, kInspection); });
  // Once the terminal has its call, the first start holds the code's lock.
  ASSERT_TRUE(Eventually([&] { return TerminalRequests("/api/inspection/start").size() == 1; }));
  const std::vector<TTimedStart> retries = StartTogether({kInspection, kInspection, kInspection});
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout)
      << "the retries waited for the first start to end";
  SetStartLockWait(0ms);
  for (const TTimedStart& retry : retries) {
    EXPECT_EQ(retry.answer.status, 500);
    EXPECT_NE(retry.answer.body.find(kInspection), std::string::npos) << retry.answer.body;
    EXPECT_GE(retry.took, 900ms);
  }
  EXPECT_EQ(first.get().answer.body.substr(0, 4), "100/");
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 1);
}

TEST_F(FrontLoadTest, StopUnderLoadEndsTheStalledStartsAndKeepsEveryAnsweredStart) {
  // Half the codes are answered at once, the other half stall far beyond the stop (the terminal
  // serves 16 calls at a time).
  std::vector<std::string> codes;
  for (int n = 1; n <= 16; ++n) {
    codes.push_back(Code(n));
    if (n % 2 == 0) {
      Stall(codes.back(), 2 * kStartTimeout);
    } else {
      terminal_.SetScript(codes.back(), InspectionScript());
    }
  }
  const auto launched = Clock::now();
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
  // The quick half is answered and the stalled half is at the terminal.
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    ASSERT_EQ(answers[i].wait_for(kNoHang), std::future_status::ready) << codes[i];
  }
  ASSERT_TRUE(Eventually([&] { return TerminalRequests("/api/inspection/start").size() == 16; }));

  bridge_.Stop();
  // A stop that waited for the stalled starts would return only once they had given up.
  EXPECT_LT(Clock::now(), launched + kStartTimeout) << "the stop waited for the stalled terminal";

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
