// The real host program and library, copied into a station folder of their own.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Process.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TTestStation;

const std::string kBinDir = std::string(TAVRIX_BIN_DIR) + "/";
const std::string kLibrary = "libTavrixServerLib.so";

/// Polls `condition` for at most `limit`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"tavrix-service", "libTavrixServerLib.so"}) {
      Poco::File(kBinDir + file).copyTo(station_.Folder());
    }
  }

  void TearDown() override {
    if (handle_ && Poco::Process::isRunning(*handle_)) Poco::Process::kill(*handle_);
  }

  void Launch() {
    Poco::Process::Env env = station_.SanitizerEnvironment();
    // The host unloads the server library, and with it the database client, before it ends: the
    // leak checker can no longer tell whose blocks are left. The library's leaks are checked in
    // LibraryUnloadTest, which loads and unloads it in the test's own process.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    handle_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        station_.PathOf("tavrix-service"), {}, station_.Folder(), nullptr, nullptr, nullptr, env));
  }

  /// Waits (bounded) for the host to end; -1 when it did not.
  int WaitForExit() {
    int status = -1;
    WaitFor([&] { return (status = Poco::Process::tryWait(*handle_)) != -1; }, 15s);
    return status;
  }

  std::string ServerLog() const {
    std::string log;
    Poco::File logs(station_.PathOf("Log/Server"));
    if (!logs.exists()) return log;
    // The one server log of this run, wherever today's folders are.
    std::vector<std::string> years;
    logs.list(years);
    for (const auto& year : years) {
      std::vector<std::string> months;
      Poco::File(logs.path() + "/" + year).list(months);
      for (const auto& month : months) {
        std::vector<std::string> files;
        Poco::File(logs.path() + "/" + year + "/" + month).list(files);
        for (const auto& file : files) {
          log += station_.ReadFile("Log/Server/" + year + "/" + month + "/" + file);
        }
      }
    }
    return testsupport::WithoutTimeStamps(platform::AnsiToUtf8(log));
  }

  std::string ServiceLog() const {
    return testsupport::WithoutTimeStamps(
        platform::AnsiToUtf8(station_.ReadFile("Tavrix Service.log")));
  }

  bool Answers(const std::string& path, const std::string& expected) const {
    try {
      return testsupport::HttpGet(port_, path) == expected;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

  TTestStation station_;
  std::uint16_t port_ = testsupport::FreeTcpPort();
  std::unique_ptr<Poco::ProcessHandle> handle_;
};

TEST_F(ServiceHostTest, RunsTheServerUntilSigtermThenStopsAndUnloads) {
  station_.WriteFile("SetupApp.xml", testsupport::SetupXml(port_, testsupport::FreeUdpPort()));
  Launch();
  ASSERT_TRUE(WaitFor([&] { return Answers("/refreSH", "OK"); }, 15s));
  ::kill(handle_->id(), SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);

  const std::string server_log = ServerLog();
  EXPECT_NE(server_log.find("==   verze DLL: 2.6.0.0       ==\r\n"), std::string::npos);
  EXPECT_NE(server_log.find("[SERVER]  : spuštění služby    : OK\r\n"), std::string::npos);
  const std::string stop = testsupport::kStopLog;
  ASSERT_GE(server_log.size(), stop.size());
  EXPECT_EQ(server_log.substr(server_log.size() - stop.size()), stop);

  const std::string service_log = ServiceLog();
  for (const char* line : {"StartWebServer: true", "StopWebServer: true", "Knihovna uvolněna",
                           "Služba ukončena, stav 0"}) {
    EXPECT_NE(service_log.find(line), std::string::npos) << line << "\n" << service_log;
  }
}

TEST_F(ServiceHostTest, StopThatHangsEndsTheHostAfterTheBound) {
  Poco::File(TAVRIX_HANGING_STOP_LIBRARY).copyTo(station_.PathOf(kLibrary));
  Launch();
  ASSERT_TRUE(WaitFor(
      [&] {
        return Poco::File(station_.PathOf("Tavrix Service.log")).exists() &&
               ServiceLog().find("StartWebServer: true") != std::string::npos;
      },
      15s));
  ::kill(handle_->id(), SIGTERM);
  int status = -1;
  WaitFor([&] { return (status = Poco::Process::tryWait(*handle_)) != -1; },
          std::chrono::seconds(TAVRIX_HOST_STOP_SECONDS) + 20s);
  EXPECT_EQ(status, 2);
  const std::string service_log = ServiceLog();
  EXPECT_NE(service_log.find("Požadavek na zastavení služby"), std::string::npos) << service_log;
  EXPECT_TRUE(service_log.ends_with("Zastavení neskončilo do " +
                                    std::to_string(TAVRIX_HOST_STOP_SECONDS) +
                                    " s, služba končí bez uvolnění knihovny, stav 2\r\n"))
      << service_log;
}

TEST_F(ServiceHostTest, SecondRunOfTheDayStartsAfterTwoEmptyLines) {
  station_.WriteFile("SetupApp.xml", testsupport::SetupXml(port_, testsupport::FreeUdpPort()));
  for (int run = 0; run < 2; ++run) {
    Launch();
    ASSERT_TRUE(WaitFor([&] { return Answers("/refreSH", "OK"); }, 15s));
    ::kill(handle_->id(), SIGINT);
    ASSERT_EQ(WaitForExit(), 0);
  }
  const std::string log = ServerLog();
  EXPECT_EQ(log.rfind("================================\r\n==   Start", 0), 0u);
  EXPECT_NE(log.find("[UPGRADE] : vypnutí aktualizací: OK\r\n\r\n\r\n"
                     "================================\r\n==   Start"),
            std::string::npos)
      << log;
}

TEST_F(ServiceHostTest, MissingConfigurationEndsTheHostWithStatusOne) {
  Launch();
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_NE(ServerLog().find("== Konfigurační soubor NEBYL NALEZEN !! =="), std::string::npos);
  const std::string service_log = ServiceLog();
  EXPECT_NE(service_log.find("StartWebServer: false"), std::string::npos) << service_log;
  EXPECT_NE(service_log.find("Knihovna uvolněna"), std::string::npos) << service_log;
}

TEST_F(ServiceHostTest, MissingLibraryEndsTheHostWithStatusOne) {
  Poco::File(station_.PathOf(kLibrary)).remove();
  Launch();
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_NE(ServiceLog().find("Chyba knihovny"), std::string::npos);
}

TEST(LibraryUnloadTest, UnloadedLibraryIsReallyGone) {
  TTestStation station;
  Poco::File(kBinDir + kLibrary).copyTo(station.Folder());
  const std::string path = station.PathOf(kLibrary);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "StartWebServer"), nullptr);
  EXPECT_NE(dlsym(library, "StopWebServer"), nullptr);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
