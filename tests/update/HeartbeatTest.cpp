// The heartbeat against a loopback centre of the test's own, over HTTPS with the test's own CA.
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "config/uNastaveni.h"
#include "platform/uTimer.h"
#include "tests/support/TestStation.h"
#include "tools/uLoopbackCentre.h"
#include "update/uAppInfo.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TTestStation;
using tools::TBeat;
using tools::TLoopbackCentre;

/// The fields a beat sends of its own, in arrival order (the client adds Host and the like).
std::vector<std::pair<std::string, std::string>> BeatFields(const TBeat& beat) {
  // Compared with exact case: a field sent as "AppName" would be left out, and the check for six
  // fields would fail.
  static const std::vector<std::string> kNames = {"velmontcmd", "ipaddress", "appname",
                                                  "appversion", "lastdate",  "lasttime"};
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : beat.headers) {
    if (std::find(kNames.begin(), kNames.end(), field.first) != kNames.end()) {
      fields.push_back(field);
    }
  }
  return fields;
}

std::string HeaderOf(const TBeat& beat, const std::string& name) {
  for (const auto& [key, value] : beat.headers) {
    if (Poco::icompare(key, name) == 0) return value;
  }
  return "<none>";
}

// The longest wait for something that should happen; waits end as soon as it does.
constexpr auto kNoHang = 30s;
// The module's connect and read time-out of a beat.
constexpr auto kBeatTimeout = 20s;

/// Waits at most `timeout` for `condition`.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = kNoHang) {
  // The condition is tested before the clock, so it gets at least one try even with a zero
  // timeout.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs TAppInfo against a loopback HTTPS centre. A test trusts the centre's CA, starts the centre,
// builds the module and calls tmrAppInfoTimer itself, so the first beat need not wait for the
// interval. The centre and module are locals of the test, so they are gone before the fixture's
// timer thread and station folder.
class HeartbeatTest : public ::testing::Test {
 protected:
  // One CA and certificate for the suite: openssl takes a while on a busy machine.
  static void SetUpTestSuite() {
    certificate_folder_ = Poco::TemporaryFile::tempName();
    // The certificate's name must be the host that HostOf puts into the address, or the beat is
    // refused as in the WrongHostName case.
    certificates_ = tools::MakeCertificates(certificate_folder_, "localhost");
  }
  static void TearDownTestSuite() { Poco::File(certificate_folder_).remove(true); }

  void SetUp() override { Nastaveni.Slozka = StationFolders(station_.Folder()); }

  std::unique_ptr<TLoopbackCentre> StartCentre(const tools::TCertificateFiles& files) {
    TLoopbackCentre::TOptions options;
    options.cert_file = files.server_cert;
    options.key_file = files.server_key;
    return std::make_unique<TLoopbackCentre>(options);
  }

  // Must come before the first beat: without this file in the station folder the centre's
  // certificate is not accepted, as the UntrustedCA case shows.
  void TrustCentre() { station_.WriteFile("ca.pem", ReadAll(certificates_.ca_cert)); }

  static std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  std::unique_ptr<TAppInfo> Module(const std::string& host, int interval_ms) {
    TAppInfoTarget target;
    target.WebURL = host;
    target.IPAddress = "10.1.2.3";
    auto module = std::make_unique<TAppInfo>(timer_thread_, target);
    // The interval and the enabled state are set after Resume, so the test's values are the ones
    // that stand.
    module->Resume();
    module->tmrAppInfo.SetInterval(interval_ms);
    module->tmrAppInfo.SetEnabled(true);
    return module;
  }

  static std::string HostOf(const TLoopbackCentre& centre) {
    return "localhost:" + std::to_string(centre.Port());
  }

  static inline std::string certificate_folder_;
  static inline tools::TCertificateFiles certificates_;
  // Declared before the timer thread and so destroyed after it: the folder is still there while
  // the thread ends.
  TTestStation station_;
  platform::TTimerThread timer_thread_;
};

TEST_F(HeartbeatTest, BeatPostsSixLowerCaseFieldsInOrderWithAnEmptyBody) {
  TrustCentre();
  auto centre = StartCentre(certificates_);
  // With a minute between beats, only the one triggered by hand is expected during the test.
  auto module = Module(HostOf(*centre), 60000);
  module->tmrAppInfoTimer();
  ASSERT_TRUE(centre->WaitForBeats(1, kNoHang));
  const TBeat beat = centre->Beats().front();
  EXPECT_EQ(beat.method, "POST");
  EXPECT_EQ(beat.uri, "/index.php");
  EXPECT_EQ(beat.body, "");
  EXPECT_EQ(HeaderOf(beat, "Content-Length"), "0");
  const auto fields = BeatFields(beat);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], std::make_pair(std::string("velmontcmd"), std::string("keepAlive")));
  EXPECT_EQ(fields[1], std::make_pair(std::string("ipaddress"), std::string("10.1.2.3")));
  EXPECT_EQ(fields[2], std::make_pair(std::string("appname"), std::string("Tavrix Server")));
  EXPECT_EQ(fields[3], std::make_pair(std::string("appversion"), std::string("2.6.0")));
  EXPECT_EQ(fields[4].first, "lastdate");
  // Only the form of date and time is checked, since their values depend on the clock.
  EXPECT_TRUE(std::regex_match(fields[4].second, std::regex(R"(\d{4}-\d\d-\d\d)")));
  EXPECT_EQ(fields[5].first, "lasttime");
  EXPECT_TRUE(std::regex_match(fields[5].second, std::regex(R"(\d\d:\d\d:\d\d)")));
  // The timer comes back on after the beat has ended, which may be later than its arrival at the
  // centre, hence the polling.
  EXPECT_TRUE(Eventually([&] { return module->tmrAppInfo.Enabled(); }));
}

TEST_F(HeartbeatTest, OneBeatInFlightAndTheNextOneIntervalAfterItEnded) {
  TrustCentre();
  auto centre = StartCentre(certificates_);
  // Set before the beat is sent, so that even the first one stays unanswered.
  centre->HoldBeats(true);
  auto module = Module(HostOf(*centre), 150);
  module->tmrAppInfoTimer();
  ASSERT_TRUE(centre->WaitForBeats(1, kNoHang));
  // Held for several intervals: the timer stays off and no second beat starts.
  std::this_thread::sleep_for(600ms);
  // 600 ms are four intervals of 150 ms, enough for a timer left running to show a second beat.
  EXPECT_EQ(centre->Beats().size(), 1u);
  EXPECT_FALSE(module->tmrAppInfo.Enabled());
  // Taken before the release, so the measured gap cannot come out shorter than the real one.
  const auto released = std::chrono::steady_clock::now();
  centre->HoldBeats(false);
  ASSERT_TRUE(centre->WaitForBeats(2, kNoHang));
  // The bound is 10 ms below the interval, which leaves room for the granularity of timers.
  EXPECT_GE(centre->Beats()[1].arrived - released, 140ms);
}

TEST_F(HeartbeatTest, StopWithAHeldBeatCutsItShortAndNoBeatFollows) {
  TrustCentre();
  auto centre = StartCentre(certificates_);
  centre->HoldBeats(true);
  auto module = Module(HostOf(*centre), 100);
  // Taken before the beat starts, so its time-out cannot expire earlier than `sent` plus
  // kBeatTimeout; a stop that returns sooner did not wait for it.
  const auto sent = std::chrono::steady_clock::now();
  module->tmrAppInfoTimer();
  ASSERT_TRUE(centre->WaitForBeats(1, kNoHang));
  module->Stop();
  // A stop that waited for the held beat would return only once the beat's time-out ended it.
  EXPECT_LT(std::chrono::steady_clock::now(), sent + kBeatTimeout)
      << "the stop waited for the held beat";
  EXPECT_FALSE(module->tmrAppInfo.Enabled());
  // Releasing the centre and waiting four intervals of 100 ms would reveal a beat or a timer that
  // survived the stop.
  centre->HoldBeats(false);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(centre->Beats().size(), 1u);
  EXPECT_FALSE(module->tmrAppInfo.Enabled());
}

// The timer is switched on with interval 0, which must neither fire at once nor repeat: only the
// beat sent by hand arrives.
TEST_F(HeartbeatTest, ZeroIntervalSendsTheFirstBeatOnly) {
  TrustCentre();
  auto centre = StartCentre(certificates_);
  auto module = Module(HostOf(*centre), 0);
  module->tmrAppInfoTimer();
  ASSERT_TRUE(centre->WaitForBeats(1, kNoHang));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(centre->Beats().size(), 1u);
}

/// A beat that cannot be delivered is lost and the timer comes back on as after a success.
struct LostBeatCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Whether the CA that signed the centre's certificate is written to the station's "ca.pem".
  bool trust_ca;
  const char* certificate_name;  // the name the centre's certificate is made for
};

class LostBeatTest : public HeartbeatTest, public ::testing::WithParamInterface<LostBeatCase> {};

TEST_P(LostBeatTest, IsLostAndTheTimerComesBack) {
  const LostBeatCase& c = GetParam();
  // Makes a CA and certificate of its own in the station folder, leaving the suite's shared pair
  // alone.
  const auto files = tools::MakeCertificates(station_.PathOf("other"), c.certificate_name);
  if (c.trust_ca) station_.WriteFile("ca.pem", ReadAll(files.ca_cert));
  auto centre = StartCentre(files);
  auto module = Module(HostOf(*centre), 60000);
  module->tmrAppInfoTimer();
  EXPECT_TRUE(Eventually([&] { return module->tmrAppInfo.Enabled(); }));
  // The client gives up during the TLS handshake, before it sends the request, so the centre
  // records nothing.
  EXPECT_EQ(centre->Beats().size(), 0u);
}

// Each case has a single defect: the first has the right name but an unknown CA, the second a
// known CA but the wrong name.
INSTANTIATE_TEST_SUITE_P(Certificates, LostBeatTest,
                         ::testing::Values(LostBeatCase{"UntrustedCA", false, "localhost"},
                                           LostBeatCase{"WrongHostName", true, "wrong.invalid"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeartbeatTest, RefusedConnectionLosesTheBeat) {
  std::uint16_t port = 0;
  {
    // Takes a port from the system and closes it at the end of the block, so that nothing listens
    // there when the beat connects.
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = closed.address().port();
  }
  auto module = Module("localhost:" + std::to_string(port), 60000);
  module->tmrAppInfoTimer();
  EXPECT_TRUE(Eventually([&] { return module->tmrAppInfo.Enabled(); }));
}

// Drives TAppInfoThread directly, without the module and its timer, so address, CA file and
// time-outs are set by hand.
TEST_F(HeartbeatTest, LaterFieldOfTheSameNameWinsInTheRequest) {
  TrustCentre();
  auto centre = StartCentre(certificates_);
  TAppInfoThread beat;
  beat.WebURL = HostOf(*centre);
  beat.CAFile = station_.PathOf("ca.pem");
  beat.SetConnectTimeout(5);
  beat.SetReadTimeout(5);
  EXPECT_EQ(beat.ConnectTimeout(), 5);
  beat.AddHeader("Station", "first");
  beat.AddHeader("STATION", "second");
  // The lookup ignores case and finds the first entry, although the request below carries the
  // second.
  EXPECT_EQ(beat.GetHeader("station"), "first");
  EXPECT_EQ(beat.GetHeader("missing"), "");
  // Atomic, because the callback may run on the beat's thread while the test owns the counter.
  std::atomic<int> after_send{0};
  beat.AfterSend = [&](TAppInfoThread&) { ++after_send; };
  beat.Start();
  // Once the thread has been joined the beat is over, so the checks below need no waiting.
  beat.Join();
  EXPECT_EQ(after_send.load(), 1);
  ASSERT_EQ(centre->Beats().size(), 1u);
  // HeaderOf returns the first match, so "second" also shows that "first" was not sent ahead of
  // it.
  EXPECT_EQ(HeaderOf(centre->Beats().front(), "station"), "second");
  beat.ClearHeaders();
  EXPECT_EQ(beat.GetHeader("station"), "");
}

}  // namespace
