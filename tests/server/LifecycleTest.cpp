// The start and stop of the server in-process, on a station folder of its own.
#include <Poco/File.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "server/uServer.h"
#include "tests/support/TestStation.h"
#include "update/uAppInfo.h"

namespace {

using testsupport::HttpGet;
using testsupport::TTestStation;

// Runs the server inside the test process. The modules are reached through globals such as
// Firebird, AppSetting, CommModul and AppInfo, so they are loaded before and unloaded after each
// test. A test writes its configuration first, then starts the server and judges it by the return
// value, the state of the timers and sockets, HTTP answers and the text of the log.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the next line already uses the global Firebird object.
    server::LoadModules(station_.Folder());
    // Makes the database service count as not running, whatever the machine has installed.
    // kStartedLines depends on this: it expects the failed service line and the retry line.
    Firebird->SetServiceRunningOverride(false);
  }
  // Also runs after a failed assertion. Several tests end without StopWebServer, so unloading has
  // to cope with a server that is still started.
  void TearDown() override { server::UnloadModules(); }

  void WriteSetup() {
    station_.WriteFile("SetupApp.xml", testsupport::SetupXml(port_, broadcast_));
  }

  /// Today's server log as UTF-8, without time stamps.
  std::string ServerLog() const {
    // The application's own file name is turned into a path of this system. The file is read in
    // binary so that the line ends stay as written; a log that does not exist gives an empty
    // string.
    const std::string path = platform::NativePath(AppSetting->GetAppLogFileName());
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return testsupport::WithoutTimeStamps(platform::AnsiToUtf8(bytes.str()));
  }

  // Gives the log from the first header line up to the line that announces the service start, with
  // the ports of this test filled in. The client library's path comes from the loaded settings, so
  // call this after a start has read the configuration, not before.
  std::string ExpectedStart() const {
    const std::string summary_port = std::to_string(port_);
    return "================================\r\n"
           "==   Start systémové služby   ==\r\n"
           "==     Tavrix Server     ==\r\n"
           "==   verze DLL: 2.6.0.0       ==\r\n"
           "==   Výrobce: Velmont         ==\r\n"
           "==   Podpora: servis Velmont  ==\r\n"
           "==   Kontakt: www.example.com ==\r\n"
           "================================\r\n"
           "\r\n"
           "Načtení konfigurace\r\n"
           "- soubor: " +
           station_.Folder() +
           "SetupApp.xml\r\n"
           "\r\n"
           "Načtení konfiguračního souboru\r\n"
           "==============================\r\n"
           "\r\n"
           "Systémová služba Server [SERVER]\r\n"
           "--------------------------------\r\n"
           " - port serveru pro komunikaci : " +
           summary_port +
           "\r\n"
           " - port meziaplikačních zpráv  : " +
           std::to_string(broadcast_) +
           "\r\n"
           "\r\n"
           "Databáze Firebird [FIREBIRD]\r\n"
           "----------------------------\r\n"
           " - soubor klienta pro připojení: " +
           Nastaveni.Databaze.FBClient +
           "\r\n"
           " - prodleva před připojením DB : 10 sec.\r\n"
           " - počítač s umístěním databáze: localhost\r\n"
           " - port pro komunikaci s DB    : 3050\r\n"
           " - přihlašovací jméno do DB    : SYSDBA\r\n"
           " - používaná znaková sada      : WIN1250\r\n"
           " - komunikační protokol        : firebird-2.5\r\n"
           " - adresář umístění databáze   : C:\\Databaze\\\r\n"
           " - název databázového souboru  : TAVRIX.FDB\r\n"
           "\r\n"
           "ISTP-StationClient [ISTP-SC]\r\n"
           "----------------------------\r\n"
           " - adresa hostitele terminálu  : localhost\r\n"
           " - port pro komunikaci s ISTP  : 44003\r\n"
           " - typ terminálu ISTP-SC       : SKOLENI\r\n"
           "\r\n"
           "Aktualizace aplikací [UPGRADE]\r\n"
           "------------------------------\r\n"
           " - prodleva před aktualizací   : 1800 sec.\r\n"
           "\r\n"
           "========================================\r\n"
           "== Spuštění služby Tavrix Server ==\r\n"
           "========================================\r\n";
  }

  // What follows ExpectedStart when both ports are free and the database service counts as not
  // running. The retry of 10 seconds agrees with the connection delay listed in ExpectedStart.
  static constexpr const char* kStartedLines =
      "[SERVER]  : spuštění služby    : OK\r\n"
      "[SERVER]  : zprávy Broadcast   : OK\r\n"
      "[FIREBIRD]: spuštění služby    : !! CHYBA !!\r\n"
      "[FIREBIRD]: opakování připojení: každých 10 sec.\r\n"
      "[UPGRADE] : hlídač aktualizací : OK\r\n";

  // GoogleTest builds a new fixture object for each test, so the folder and both ports are chosen
  // anew. WriteSetup and ExpectedStart read the same two port members, which keeps the
  // configuration and the expected log in step.
  TTestStation station_;
  std::uint16_t port_ = testsupport::FreeTcpPort();
  std::uint16_t broadcast_ = testsupport::FreeUdpPort();
};

TEST_F(LifecycleTest, StartAndStopWriteTheServerLogLineForLine) {
  WriteSetup();
  ASSERT_TRUE(server::StartWebServer());
  EXPECT_TRUE(server::HTTPServerListening());
  EXPECT_EQ(HttpGet(port_, "/refreSH"), "OK");
  // The first beat (to this build's own supervision host, which nothing serves) switches the
  // timer off while it is in flight and on again when it ends.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A beat in flight leaves the timer disabled for a moment, so a single look could find it off.
  // The loop polls every 10 ms for at most five seconds, on the steady clock, which changes of the
  // system time do not move.
  while (!AppInfo->tmrAppInfo.Enabled() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(AppInfo->tmrAppInfo.Enabled());
  EXPECT_TRUE(CommModul->tmrAktualizace.Enabled());
  EXPECT_EQ(AppInfo->tmrAppInfo.Interval(), 300 * 1000);

  ASSERT_TRUE(server::StopWebServer());
  EXPECT_FALSE(server::HTTPServerListening());
  EXPECT_FALSE(AppInfo->tmrAppInfo.Enabled());
  EXPECT_FALSE(CommModul->tmrAktualizace.Enabled());
  // The whole log is compared, so an extra, missing or reordered line fails the test. It is read
  // after the stop because kStopLog must be its last part.
  EXPECT_EQ(ServerLog(), ExpectedStart() + kStartedLines + testsupport::kStopLog);
}

TEST_F(LifecycleTest, CisRouteAnswersErrorWhileNoExchangeWithCISExists) {
  WriteSetup();
  ASSERT_TRUE(server::StartWebServer());
  // The route still responds over HTTP; the word ERROR is the body of its answer.
  EXPECT_EQ(HttpGet(port_, "/cisDostupny"), "ERROR");
}

TEST_F(LifecycleTest, LaterStartOfTheDayBeginsWithTwoEmptyLinesAndRebindsThePort) {
  WriteSetup();
  ASSERT_TRUE(server::StartWebServer());
  ASSERT_TRUE(server::StopWebServer());
  ASSERT_TRUE(server::StartWebServer());
  EXPECT_EQ(HttpGet(port_, "/refreSH"), "OK");
  // The first run must stay in the file unchanged, as the second run appends to it. The second run
  // is not stopped here, so its part ends with the start lines and has no kStopLog.
  const std::string first = ExpectedStart() + kStartedLines + testsupport::kStopLog;
  EXPECT_EQ(ServerLog(), first + "\r\n\r\n" + ExpectedStart() + kStartedLines);
}

TEST_F(LifecycleTest, SecondStartWithoutStopRestartsTheServer) {
  WriteSetup();
  ASSERT_TRUE(server::StartWebServer());
  // A copy, because the second start sets the global value again.
  const Poco::DateTime first_start = Nastaveni.Server.Spusteno;
  // Puts a gap between the two start times, so that the strict comparison below does not hang on
  // the clock's resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(server::StartWebServer());
  EXPECT_GT(Nastaveni.Server.Spusteno, first_start);
  EXPECT_EQ(HttpGet(port_, "/refreSH"), "OK");
  const std::string log = ServerLog();
  // The old server is stopped after the new start has written its header and before the new one
  // listens. The first start writes the same header but no stop line after it, so this text can
  // match only at the second start.
  const std::string restart =
      "== Spuštění služby Tavrix Server ==\r\n"
      "========================================\r\n"
      "[SERVER]  : zastavení služby   : OK\r\n"
      "[SERVER]  : spuštění služby    : OK\r\n";
  EXPECT_NE(log.find(restart), std::string::npos) << log;
}

TEST_F(LifecycleTest, MissingConfigurationEndsTheStartWithItsNotice) {
  // No setup file was written, so the start ends before it switches on the timers or the UDP
  // endpoint.
  EXPECT_FALSE(server::StartWebServer());
  EXPECT_FALSE(server::HTTPServerListening());
  EXPECT_FALSE(AppInfo->tmrAppInfo.Enabled());
  EXPECT_FALSE(CommModul->tmrAktualizace.Enabled());
  EXPECT_FALSE(CommModul->UDPServer.Listening());
  const std::string notice =
      "\r\n==========================================\r\n"
      "== Konfigurační soubor NEBYL NALEZEN !! ==\r\n"
      "==========================================\r\n";
  const std::string log = ServerLog();
  // Without this check a shorter log would make the unsigned subtraction wrap and substr throw.
  ASSERT_GE(log.size(), notice.size());
  EXPECT_EQ(log.substr(log.size() - notice.size()), notice);
  // A failed start must not leave a configuration file of its own making.
  EXPECT_FALSE(station_.Exists("SetupApp.xml"));
}

TEST_F(LifecycleTest, LegacyFileIsWrittenAnewAsSetupApp) {
  // Holds just a few settings under the older file name, among them the ports of this test, so
  // that the start can succeed. The database name is a full path on purpose.
  station_.WriteFile(
      "Tavrix Setup.xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace>"
      "<ISTP-SC><port>44001</port></ISTP-SC><databaze><dbName>D:\\Data\\X.FDB</dbName>"
      "</databaze><server><port>" +
          std::to_string(port_) + "</port><broadcast>" + std::to_string(broadcast_) +
          "</broadcast></server></konfigurace>");
  ASSERT_TRUE(server::StartWebServer());
  EXPECT_NE(ServerLog().find("Uložení konfigurace v novém formátu\r\n\r\nNačtení konfiguračního"),
            std::string::npos);
  ASSERT_TRUE(station_.Exists("SetupApp.xml"));
  // The folder is split from the name on the way: D:\Data\X.FDB in the old file becomes X.FDB in
  // dbName of the new one.
  EXPECT_NE(station_.ReadFile("SetupApp.xml").find("<dbName>X.FDB</dbName>"), std::string::npos);
}

TEST_F(LifecycleTest, TakenHttpPortFailsTheStartButStartsTheRest) {
  WriteSetup();
  // Holds the HTTP port for the whole test. The start then returns false, but goes on with the
  // database and the update timer.
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("0.0.0.0", port_));
  EXPECT_FALSE(server::StartWebServer());
  EXPECT_FALSE(CommModul->UDPServer.Listening());
  EXPECT_TRUE(CommModul->tmrAktualizace.Enabled());
  const std::string log = ServerLog();
  // The database line follows the failed server line directly: without the HTTP server the
  // broadcast endpoint is not tried and writes no line.
  EXPECT_NE(log.find("[SERVER]  : spuštění služby    : !! CHYBA !!\r\n"
                     "[FIREBIRD]: spuštění služby    : !! CHYBA !!\r\n"
                     "[FIREBIRD]: opakování připojení: každých 10 sec.\r\n"
                     "[UPGRADE] : hlídač aktualizací : OK\r\n"),
            std::string::npos)
      << log;
}

TEST_F(LifecycleTest, TakenBroadcastPortKeepsTheServerRunning) {
  WriteSetup();
  // The broadcast port alone is taken. This costs one failure line in the log, while the start
  // still returns true and HTTP requests are answered.
  Poco::Net::DatagramSocket taken(Poco::Net::SocketAddress("0.0.0.0", broadcast_));
  EXPECT_TRUE(server::StartWebServer());
  EXPECT_NE(ServerLog().find("[SERVER]  : zprávy Broadcast   : !! CHYBA !!\r\n"),
            std::string::npos);
  EXPECT_EQ(HttpGet(port_, "/refreSH"), "OK");
}

TEST_F(LifecycleTest, RunningDatabaseServiceConnectsAndLogsTheOutcome) {
  std::string setup = testsupport::SetupXml(port_, broadcast_);
  // Replacing zero characters inserts the element in front of host. If the setup text lost its
  // host element, find would give npos and replace would throw.
  setup.replace(setup.find("<host>"), 0, "<fbClient>C:\\Firebird\\missing.dll</fbClient>\r\n    ");
  station_.WriteFile("SetupApp.xml", setup);
  // Must be set before the start, which asks for the service state and goes on to connect only
  // when it counts as running.
  Firebird->SetServiceRunningOverride(true);
  ASSERT_TRUE(server::StartWebServer());
  EXPECT_EQ(Firebird->FBLibrary(), "C:\\Firebird\\missing.dll");
  const std::string log = ServerLog();
  // The named library does not exist, so the service line is OK, the connection fails, and the
  // reason stands between the failure and the retry line. The start as a whole still succeeds.
  EXPECT_NE(log.find("[FIREBIRD]: spuštění služby    : OK\r\n"
                     "[FIREBIRD]: připojení databáze : !! CHYBA !!\r\n"
                     "[FIREBIRD]: Chyba - DLL knihovna nebyla nalezena\r\n"
                     "[FIREBIRD]: opakování připojení: každých 10 sec.\r\n"
                     "[UPGRADE] : hlídač aktualizací : OK\r\n"),
            std::string::npos)
      << log;
}

TEST_F(LifecycleTest, UnwritableLogIsSkippedAndTheServerServes) {
  WriteSetup();
  // A file where the log folder belongs: no log line can be written, even by root.
  station_.WriteFile("Log", "not a folder");
  // Start and stop both report success although no line can be written: their results depend on
  // the server, not on its log.
  EXPECT_TRUE(server::StartWebServer());
  EXPECT_EQ(HttpGet(port_, "/refreSH"), "OK");
  EXPECT_TRUE(server::StopWebServer());
}

}  // namespace
