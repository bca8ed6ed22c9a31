// The update timer's check inside the server modules: its log lines and its stop.
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "server/uServer.h"
#include "tests/support/TestStation.h"
#include "tools/uLoopbackCentre.h"
#include "update/uNovaVerze.h"

namespace {

using namespace std::chrono_literals;

class UpdateTimerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificate_folder_ = Poco::TemporaryFile::tempName();
    certificates_ = tools::MakeCertificates(certificate_folder_, "localhost");
  }
  static void TearDownTestSuite() { Poco::File(certificate_folder_).remove(true); }

  void SetUp() override {
    server::LoadModules(station_.Folder());
    TCommModul::SetUpdateCheckForTests(true);
    std::ifstream ca(certificates_.ca_cert, std::ios::binary);
    std::ostringstream pem;
    pem << ca.rdbuf();
    station_.WriteFile("ca.pem", pem.str());
    station_.WriteFile("release/a.bin", "payload");
    tools::TLoopbackCentre::TOptions options;
    options.cert_file = certificates_.server_cert;
    options.key_file = certificates_.server_key;
    options.files_folder = station_.PathOf("release/");
    centre_ = std::make_unique<tools::TLoopbackCentre>(options);
    Nastaveni.Server.Verze = "2.6.0";
    Nastaveni.Aktualizace.URL = "https://localhost:" + std::to_string(centre_->Port());
  }
  void TearDown() override {
    server::UnloadModules();
    TCommModul::SetUpdateCheckForTests(false);
  }

  std::string ServerLog() const {
    std::ifstream file(platform::NativePath(AppSetting->GetAppLogFileName()), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return testsupport::WithoutTimeStamps(platform::AnsiToUtf8(bytes.str()));
  }

  bool WaitForLog(const std::string& tail) const {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = ServerLog();
      if (log.size() >= tail.size() &&
          log.compare(log.size() - tail.size(), tail.size(), tail) == 0)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string SetUpLines() const {
    return "\r\nKontrola aktualizací\r\n--------------------\r\n"
           " - verze aplikace              : 2.6.0\r\n"
           " - knihovny SSL                : " +
           station_.Folder() +
           "\r\n"
           " - adresa aktualizací          : " +
           Nastaveni.Aktualizace.URL + "/\r\n";
  }

  static inline std::string certificate_folder_;
  static inline tools::TCertificateFiles certificates_;
  testsupport::TTestStation station_;
  std::unique_ptr<tools::TLoopbackCentre> centre_;
};

TEST_F(UpdateTimerTest, NothingNewerIsLoggedAndRecheckedIn45Minutes) {
  CommModul->ResumeUpdateCheck();
  CommModul->tmrAktualizaceTimer();
  const std::string expected = SetUpLines() +
                               "\r\nVýsledek kontroly aktualizací\r\n"
                               "-----------------------------\r\n"
                               " - výsledek stažení aktualizací: VERSION IS ACTUAL\r\n"
                               " - popis výsledku aktualizací  : Používáte aktuální verzi.\r\n"
                               " - příští vyhledání aktualizací: 45 minut\r\n";
  EXPECT_TRUE(WaitForLog(expected)) << ServerLog();
  EXPECT_EQ(ServerLog(), expected);
  EXPECT_TRUE(CommModul->tmrAktualizace.Enabled());
  EXPECT_EQ(CommModul->tmrAktualizace.Interval(), 2700000);
}

TEST_F(UpdateTimerTest, ReadyReleaseIsLoggedWithoutAnotherCheck) {
  station_.WriteFile("release/Tavrix-Server.xml",
                     "<p><product version=\"2.7\"><servers><server url=\"" +
                         Nastaveni.Aktualizace.URL +
                         "/\"/></servers><files><file name=\"a.bin\"/></files>"
                         "<run name=\"a.bin\"/></product></p>");
  CommModul->ResumeUpdateCheck();
  CommModul->tmrAktualizaceTimer();
  const std::string expected = SetUpLines() +
                               "\r\nVýsledek kontroly aktualizací\r\n"
                               "-----------------------------\r\n"
                               " - výsledek stažení aktualizací: NEW VERSION FOUND\r\n"
                               " - popis výsledku aktualizací  : Nová verze k dispozici.\r\n"
                               " - připraveno k instalaci aktualizací...\r\n";
  EXPECT_TRUE(WaitForLog(expected)) << ServerLog();
  EXPECT_FALSE(CommModul->tmrAktualizace.Enabled());
}

TEST_F(UpdateTimerTest, StopCutsAStalledCheckShortAndPlansNoOther) {
  // The check's own connect and read time-out.
  const std::chrono::seconds check_timeout(TNewVersionThread().Timeout);
  tools::TRoute stalled;
  stalled.missing_bytes = 100;
  stalled.stall = 2 * check_timeout;
  centre_->SetRoute("/Tavrix-Server.xml", stalled);
  const auto started = std::chrono::steady_clock::now();
  CommModul->ResumeUpdateCheck();
  CommModul->tmrAktualizaceTimer();
  while (centre_->Requests("/Tavrix-Server.xml") == 0 &&
         std::chrono::steady_clock::now() < started + check_timeout) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(centre_->Requests("/Tavrix-Server.xml"), 1);
  CommModul->StopUpdateCheck();
  // A stop that let the check run on would return only once the check's time-out ended it.
  EXPECT_LT(std::chrono::steady_clock::now(), started + check_timeout)
      << "the stop waited for the stalled answer";
  EXPECT_FALSE(CommModul->tmrAktualizace.Enabled());
}

TEST_F(UpdateTimerTest, DefaultBuildStartsNoCheck) {
  TCommModul::SetUpdateCheckForTests(false);
  CommModul->ResumeUpdateCheck();
  CommModul->tmrAktualizace.SetEnabled(true);
  CommModul->tmrAktualizaceTimer();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(CommModul->tmrAktualizace.Enabled());
  EXPECT_EQ(centre_->Requests("/Tavrix-Server.xml"), 0);
  EXPECT_EQ(ServerLog(), "");
}

}  // namespace
