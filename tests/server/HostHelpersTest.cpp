// The timer thread that stands for the host's message loop, the UDP endpoint and the small
// helpers of the communication module.
#include <Poco/Net/DatagramSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "comm/dmCommModul.h"
#include "comm/uUDPServer.h"
#include "platform/uPlatform.h"
#include "platform/uTimer.h"
#include "tests/support/TestStation.h"

namespace {

using namespace std::chrono_literals;

/// Counts ticks and remembers the thread they ran on.
struct TTickLog {
  // Guards count and thread, which the timer thread writes in Tick while the test thread reads
  // them.
  std::mutex mutex;
  std::condition_variable ticked;
  int count = 0;
  std::thread::id thread;

  void Tick() {
    std::lock_guard lock(mutex);
    ++count;
    thread = std::this_thread::get_id();
    ticked.notify_all();
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }
  bool WaitFor(int ticks, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate is also checked before the first wait, so ticks that came before the call
    // count. The result is false when count is still below ticks at the end of the limit.
    return ticked.wait_for(lock, limit, [&] { return count >= ticks; });
  }
};

TEST(TimerTest, EnabledTimersTickOnTheTimerThreadOnly) {
  platform::TTimerThread timer_thread;
  TTickLog first, second;
  platform::TTimer a(timer_thread, 10, [&] { first.Tick(); });
  platform::TTimer b(timer_thread, 10, [&] { second.Tick(); });
  // Five intervals of 10 ms go by, so a timer that ran from its creation would have ticked by now.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(first.Count(), 0) << "a new timer is disabled";

  a.SetEnabled(true);
  b.SetEnabled(true);
  ASSERT_TRUE(first.WaitFor(3, 5s));
  ASSERT_TRUE(second.WaitFor(3, 5s));
  // Both timers are still running, so the thread ids are read under both locks. The lock is
  // declared last and therefore released before the timers are destroyed; a handler waiting in
  // Tick can finish.
  std::scoped_lock lock(first.mutex, second.mutex);
  EXPECT_EQ(first.thread, second.thread);
  EXPECT_NE(first.thread, std::this_thread::get_id());
}

TEST(TimerTest, HandlerThatDisablesItsTimerRunsOnce) {
  platform::TTimerThread timer_thread;
  TTickLog log;
  // Declared ahead of the timer so that the handler can reach, by reference, the timer it runs on.
  // The pointer is set before SetEnabled lets the handler run.
  std::unique_ptr<platform::TTimer> timer;
  timer = std::make_unique<platform::TTimer>(timer_thread, 5, [&] {
    // Disabling comes before Tick, so once WaitFor sees the tick, Enabled is already false and the
    // last check cannot race with the handler.
    timer->SetEnabled(false);
    log.Tick();
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(log.WaitFor(1, 5s));
  // Twelve intervals of 5 ms, time enough for a second tick to show.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(log.Count(), 1);
  EXPECT_FALSE(timer->Enabled());
}

TEST(TimerTest, ThrowingHandlerDoesNotStopTheLoop) {
  platform::TTimerThread timer_thread;
  TTickLog log;
  // Shares the thread with the counting timer. An exception that left the thread's top function
  // would end the whole process through std::terminate.
  platform::TTimer failing(timer_thread, 5, [] { throw std::runtime_error("tick failed"); });
  platform::TTimer counting(timer_thread, 5, [&] { log.Tick(); });
  failing.SetEnabled(true);
  counting.SetEnabled(true);
  EXPECT_TRUE(log.WaitFor(3, 5s));
}

TEST(TimerTest, ZeroIntervalNeverFires) {
  platform::TTimerThread timer_thread;
  TTickLog log;
  platform::TTimer timer(timer_thread, 0, [&] { log.Tick(); });
  timer.SetEnabled(true);
  // The wait is meant to run out, so this test takes the full 50 ms.
  EXPECT_FALSE(log.WaitFor(1, 50ms));
}

TEST(UDPServerTest, HandsDatagramsToItsHandlerAndAnswersTheSender) {
  TUDPServer server;
  server.SetDatagramHandler(
      [](TUDPServer& udp, const std::string& data, const Poco::Net::SocketAddress& sender) {
        udp.SendTo("echo:" + data, sender);
      });
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(server.Start("0.0.0.0", port));
  EXPECT_TRUE(server.Listening());

  // Port 0 lets the system choose the client's port; the server learns it from the datagram's
  // sender address.
  Poco::Net::DatagramSocket client(Poco::Net::SocketAddress("127.0.0.1", 0));
  // Five seconds and no microseconds. A lost answer then ends the test with a timeout exception
  // instead of blocking it.
  client.setReceiveTimeout(Poco::Timespan(5, 0));
  const std::string message = "#TAVRIX_KLIENT";
  client.sendTo(message.data(), static_cast<int>(message.size()),
                Poco::Net::SocketAddress("127.0.0.1", port));
  char buffer[256];
  Poco::Net::SocketAddress from;
  const int length = client.receiveFrom(buffer, sizeof buffer, from);
  // The datagram carries no terminating zero, so the received length bounds the string.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "echo:#TAVRIX_KLIENT");

  server.Stop();
  EXPECT_FALSE(server.Listening());
  // The port is free again at once.
  EXPECT_TRUE(server.Start("0.0.0.0", port));
}

TEST(UDPServerTest, TakenPortFailsTheStart) {
  const std::uint16_t port = testsupport::FreeUdpPort();
  // Keeps the port bound until the test ends, so Start meets an address already in use.
  Poco::Net::DatagramSocket taken(Poco::Net::SocketAddress("0.0.0.0", port));
  TUDPServer server;
  EXPECT_FALSE(server.Start("0.0.0.0", port));
  EXPECT_FALSE(server.Listening());
}

TEST(CommModulTest, LocalIPIsNeverALoopbackAddress) {
  const std::string ip = TCommModul::GetLocalIP();
  EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

TEST(CommModulTest, AdaptersCarryTheirAddressFormsAndTheFilterDropsAddresslessOnes) {
  const auto all = TCommModul::GetNetworkAdapters(false);
  const auto with_address = TCommModul::GetNetworkAdapters(true);
  // The sizes are equal on a machine where each adapter has an address.
  EXPECT_LE(with_address.size(), all.size());
  for (const auto& adapter : with_address) {
    EXPECT_NE(adapter.IPAddress, "0.0.0.0");
    EXPECT_NE(adapter.IPAddress.rfind("127.", 0), 0u) << "loopback is no adapter";
    if (!adapter.MACAddress.empty()) {
      // Six pairs of hex digits and five dashes: 12 + 5 = 17.
      EXPECT_EQ(adapter.MACAddress.size(), 17u) << adapter.MACAddress;
      EXPECT_EQ(adapter.MACAddress.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    }
  }
}

TEST(CommModulTest, WmiGivesTheOperatingSystemCaptionOnly) {
  // The empty first argument stands for this machine. Another class or a named host gives an empty
  // string, not an error.
  EXPECT_EQ(TCommModul::GetWMIValue("", "Win32_OperatingSystem", "Caption"),
            platform::OperatingSystemName());
  EXPECT_EQ(TCommModul::GetWMIValue("", "Win32_BIOS", "SerialNumber"), "");
  EXPECT_EQ(TCommModul::GetWMIValue("otherhost", "Win32_OperatingSystem", "Caption"), "");
}

}  // namespace
