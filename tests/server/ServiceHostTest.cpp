// The real host program and library, copied into a station folder of their own (or a program
// folder beside it).
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "tests/db/FirebirdTestSupport.h"
#include "tests/support/TestStation.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TTestStation;
using testsupport::WaitFor;

// The slash is added here so that file names can be appended directly.
const std::string kBinDir = std::string(TAVRIX_BIN_DIR) + "/";
const std::string kLibrary = "libTavrixServerLib.so";

// Runs the host as a separate process and judges it from outside: by its HTTP answers, its two
// logs and its exit status. A test prepares the station folder, launches the host, waits until it
// is ready, sends a signal where it should stop, and reads the logs after the exit. Since nothing
// is shared in memory, the waits poll with a time limit.
class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"tavrix-service", "libTavrixServerLib.so"}) {
      // The target is a folder, so each file keeps its name. Working on copies lets a test replace
      // or delete the library without touching the build's own files.
      Poco::File(kBinDir + file).copyTo(station_.Folder());
    }
  }

  void TearDown() override {
    // Reached with a live host when an assertion ended the test early. The handle is null in a
    // test that did not get as far as launching.
    if (handle_ && Poco::Process::isRunning(*handle_)) Poco::Process::kill(*handle_);
  }

  void Launch() { Launch(station_.Folder(), {}); }

  /// Runs the host of `program_folder` there, with `environment` besides the sanitizers' own.
  void Launch(const std::string& program_folder, const Poco::Process::Env& environment) {
    Poco::Process::Env env = station_.SanitizerEnvironment();
    // The host unloads the server library, and with it the database client, before it ends: the
    // leak checker can no longer tell whose blocks are left. The library's leaks are checked in
    // LibraryUnloadTest, which loads and unloads it in the test's own process.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // Inserting into a map keeps keys that are already there, so a caller can add variables but
    // cannot replace ASAN_OPTIONS or the other sanitizer settings.
    env.insert(environment.begin(), environment.end());
    // The program folder is also the working directory, and the null pipes leave the standard
    // streams as they are. The handle of an earlier run is replaced, so that run must have ended
    // before: TearDown knows the last one alone.
    handle_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        program_folder + "tavrix-service", {}, program_folder, nullptr, nullptr, nullptr, env));
  }

  /// The answer to a start: refused for a closed database before anything else, else whatever
  /// the database makes of it.
  std::string StartAnswer() const {
    try {
      Poco::Net::HTTPClientSession session("127.0.0.1", port_);
      session.setTimeout(Poco::Timespan(5, 0));
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/inspectionStart2",
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      // The parameters travel as request headers; the body is empty, hence the content length of
      // 0.
      request.set("technik", "CZ-T-3201-000001-000001");
      request.set("protokol", "CZ-3201-26-12-0101");
      request.set("verzeApp", "60");
      request.setContentLength(0);
      session.sendRequest(request);
      Poco::Net::HTTPResponse response;
      std::string body;
      Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
      return body;
    } catch (const Poco::Exception& error) {
      // Returned as text, so that a refused connection shows up in the caller's comparison or
      // failure message instead of ending the test with an exception.
      return error.displayText();
    }
  }

  /// Waits (bounded) for the host to end; -1 when it did not.
  int WaitForExit() {
    int status = -1;
    // tryWait gives -1 while the process runs and its exit status afterwards. The lambda stores
    // each result in status, so the value that ends the wait is the one returned.
    WaitFor([&] { return (status = Poco::Process::tryWait(*handle_)) != -1; }, 15s);
    return status;
  }

  std::string ServerLog() const {
    std::string log;
    Poco::File logs(station_.PathOf("Log/Server"));
    // An empty result before the host has written anything lets callers poll this method from the
    // moment of launch.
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

  // Unlike ServerLog, this does not check that the file exists; a test that polls it while the
  // host starts has to check first.
  std::string ServiceLog() const {
    return testsupport::WithoutTimeStamps(
        platform::AnsiToUtf8(station_.ReadFile("Tavrix Service.log")));
  }

  bool Answers(const std::string& path, const std::string& expected) const {
    try {
      return testsupport::HttpGet(port_, path) == expected;
    } catch (const Poco::Exception&) {
      // While the host is still starting, the connection is refused. That counts as not yet, so
      // WaitFor can go on polling.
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
  // The signal may be sent only once the server answers; otherwise the test would stop a host that
  // is still starting.
  ASSERT_TRUE(WaitFor([&] { return Answers("/refreSH", "OK"); }, 15s));
  ::kill(handle_->id(), SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);

  const std::string server_log = ServerLog();
  EXPECT_NE(server_log.find("==   verze DLL: 2.6.0.0       ==\r\n"), std::string::npos);
  EXPECT_NE(server_log.find("[SERVER]  : spuštění služby    : OK\r\n"), std::string::npos);
  const std::string stop = testsupport::kStopLog;
  // Guards the subtraction in the next line: a log shorter than the stop text would wrap it and
  // make substr throw.
  ASSERT_GE(server_log.size(), stop.size());
  EXPECT_EQ(server_log.substr(server_log.size() - stop.size()), stop);

  const std::string service_log = ServiceLog();
  // Checks that each line is present, not the order in which they stand.
  for (const char* line : {"StartWebServer: true", "StopWebServer: true", "Knihovna uvolněna",
                           "Služba ukončena, stav 0"}) {
    EXPECT_NE(service_log.find(line), std::string::npos) << line << "\n" << service_log;
  }
}

TEST_F(ServiceHostTest, StopThatHangsEndsTheHostAfterTheBound) {
  // Overwrites the library copied by SetUp, under the name the host loads. No configuration is
  // written, and readiness is read from the service log, not asked over HTTP.
  Poco::File(TAVRIX_HANGING_STOP_LIBRARY).copyTo(station_.PathOf(kLibrary));
  Launch();
  ASSERT_TRUE(WaitFor(
      [&] {
        // The file appears only after the host has begun to log, so its existence is tested before
        // ServiceLog reads it.
        return Poco::File(station_.PathOf("Tavrix Service.log")).exists() &&
               ServiceLog().find("StartWebServer: true") != std::string::npos;
      },
      15s));
  ::kill(handle_->id(), SIGTERM);
  int status = -1;
  // WaitForExit gives up after 15 seconds, which may be less than the host's own bound. This wait
  // lasts 20 seconds longer than the bound: with a bound of 10 it would allow 30.
  WaitFor([&] { return (status = Poco::Process::tryWait(*handle_)) != -1; },
          std::chrono::seconds(TAVRIX_HOST_STOP_SECONDS) + 20s);
  // Tells a forced end apart from a clean stop, which gives 0, and a failed start, which gives 1.
  EXPECT_EQ(status, 2);
  const std::string service_log = ServiceLog();
  EXPECT_NE(service_log.find("Požadavek na zastavení služby"), std::string::npos) << service_log;
  // Has to be the last line: the host ends without unloading the library, so no line about a
  // released library may follow.
  EXPECT_TRUE(service_log.ends_with("Zastavení neskončilo do " +
                                    std::to_string(TAVRIX_HOST_STOP_SECONDS) +
                                    " s, služba končí bez uvolnění knihovny, stav 2\r\n"))
      << service_log;
}

TEST_F(ServiceHostTest, SecondRunOfTheDayStartsAfterTwoEmptyLines) {
  station_.WriteFile("SetupApp.xml", testsupport::SetupXml(port_, testsupport::FreeUdpPort()));
  // Both runs use the same port and log, so the first must have exited before the second is
  // launched. The stop goes through SIGINT here, which must end the host with status 0 just as
  // SIGTERM does.
  for (int run = 0; run < 2; ++run) {
    Launch();
    ASSERT_TRUE(WaitFor([&] { return Answers("/refreSH", "OK"); }, 15s));
    ::kill(handle_->id(), SIGINT);
    ASSERT_EQ(WaitForExit(), 0);
  }
  const std::string log = ServerLog();
  // The first run of the day begins at position 0, with no empty lines before its header.
  EXPECT_EQ(log.rfind("================================\r\n==   Start", 0), 0u);
  // The first line break ends the last stop line; the two after it are the empty lines that
  // separate the runs.
  EXPECT_NE(log.find("[UPGRADE] : vypnutí aktualizací: OK\r\n\r\n\r\n"
                     "================================\r\n==   Start"),
            std::string::npos)
      << log;
}

TEST_F(ServiceHostTest, StartRemovesThePhotoFilesThatAKilledServerLeftInTemp) {
  station_.WriteFile("SetupApp.xml", testsupport::SetupXml(port_, testsupport::FreeUdpPort()));
  // The two photo names cover upper and lower case hex endings, and a name with an m before the
  // underscore. The XML file shows that the removal goes by name and does not empty the folder.
  station_.WriteFile("Temp/CZ-3201-24-55-0002_PB-0123ABCD.jpg", "photo");
  station_.WriteFile("Temp/CZ-3201-24-55-0002m_PB-89abcdef.jpg", "thumbnail");
  station_.WriteFile("Temp/temp.xml", "the last export");
  Launch();
  ASSERT_TRUE(WaitFor([&] { return Answers("/refreSH", "OK"); }, 15s));
  std::vector<std::string> names;
  Poco::File(station_.PathOf("Temp")).list(names);
  // Checked while the host is still running, so the files must have gone during the start and not
  // at the stop.
  EXPECT_EQ(names, std::vector<std::string>{"temp.xml"});
  ::kill(handle_->id(), SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(ServiceHostTest, StationFolderOfTheEnvironmentHoldsSettingsAndLogsApartFromThePrograms) {
  // A second folder for the programs alone. The copies that SetUp put into the station folder are
  // not the ones launched here.
  TTestStation programs;
  for (const char* file : {"tavrix-service", "libTavrixServerLib.so"}) {
    Poco::File(kBinDir + file).copyTo(programs.Folder());
  }
  station_.WriteFile("SetupApp.xml", testsupport::SetupXml(port_, testsupport::FreeUdpPort()));
  // The working directory is the program folder too, so the variable is what leads the host to the
  // station folder.
  Launch(programs.Folder(), {{platform::kStationFolderVariable, station_.Folder()}});
  ASSERT_TRUE(WaitFor([&] { return Answers("/refreSH", "OK"); }, 15s));
  ::kill(handle_->id(), SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);

  EXPECT_NE(ServiceLog().find("Složka stanice: " + station_.Folder() + "\r\n"), std::string::npos)
      << ServiceLog();
  EXPECT_NE(ServerLog().find("[SERVER]  : spuštění služby    : OK\r\n"), std::string::npos);
  std::vector<std::string> program_files;
  Poco::File(programs.Folder()).list(program_files);
  // A folder listing comes in no fixed order, so it is sorted before the comparison.
  std::sort(program_files.begin(), program_files.end());
  // An exact match: a log or settings file written beside the programs would fail it.
  EXPECT_EQ(program_files, (std::vector<std::string>{"libTavrixServerLib.so", "tavrix-service"}));
}

TEST_F(ServiceHostTest, DatabaseServerThatComesUpAfterTheHostIsOpenedByTheRetry) {
  const std::string password = dbtest::ServerPassword();
  ASSERT_FALSE(password.empty()) << "the SYSDBA password of the server is not readable";
  dbtest::TServerFolder folder;
  const std::string database = folder.Path() + "BOOT.FDB";
  {
    // The inner scope destroys this connection object before the host is launched, so the test's
    // own database object does not stay open beside the host.
    TFirebird maker;
    maker.SetFBLibrary(dbtest::ClientLibrary());
    ASSERT_EQ(maker.CreateDatabase(0, "127.0.0.1", 3050, database, "SYSDBA", password), 0)
        << maker.LastErr();
  }
  // The host reaches the tests' Firebird server only through a port that nothing serves until
  // the proxy on it starts, after the host: the server seems to come up late.
  const std::uint16_t late_port = testsupport::FreeTcpPort();
  std::string setup = testsupport::SetupXml(port_, testsupport::FreeUdpPort());
  const std::string default_host = "<host>localhost</host>";
  // Swaps the default host for a complete set of connection settings. The interval of 1 replaces
  // the usual 10 seconds, which is why the retry line below says 1 sec., and it keeps the wait for
  // the reconnection short.
  setup.replace(setup.find(default_host), default_host.size(),
                "<fbClient>" + dbtest::ClientLibrary() + "</fbClient><host>127.0.0.1</host><port>" +
                    std::to_string(late_port) + "</port><dbPath>" + folder.Path() +
                    "</dbPath><dbName>BOOT.FDB</dbName><heslo>" + password +
                    "</heslo><interval>1</interval>");
  station_.WriteFile("SetupApp.xml", setup);
  Launch();
  // The start's own attempt must have failed before the server comes up: the HTTP server listens
  // before the start connects the database.
  const std::string retrying = "[FIREBIRD]: opakování připojení: každých 1 sec.\r\n";
  // The retry line is written after the failed first attempt, so finding it proves that this
  // attempt is over.
  ASSERT_TRUE(WaitFor([&] { return ServerLog().find(retrying) != std::string::npos; }, 30s))
      << ServerLog();
  // The four characters are the start of the answer given while the database is closed. HTTP
  // requests are served even though no connection exists yet.
  EXPECT_EQ(StartAnswer().substr(0, 4), "912/");

  // From here on the port leads to the real server. The proxy lives until the end of the test, so
  // it outlasts the host and its connection.
  dbtest::TTcpProxy late_server(late_port);
  const std::string opened = "[FIREBIRD]: připojení databáze : OK\r\n";
  EXPECT_TRUE(WaitFor([&] { return ServerLog().find(opened) != std::string::npos; }, 20s))
      << ServerLog();
  // The database is empty: the start's first statement meets it, no longer the closed answer.
  EXPECT_NE(StartAnswer().find("Table unknown"), std::string::npos) << StartAnswer();
  ::kill(handle_->id(), SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);

  const std::string log = ServerLog();
  const std::size_t retry = log.find(retrying);
  EXPECT_NE(retry, std::string::npos) << log;
  EXPECT_GT(log.find(opened), retry) << log;
  // The start's own attempt logs its failure; the retries do not.
  const std::string failed = "[FIREBIRD]: připojení databáze : !! CHYBA !!";
  // The second search begins one character after the first match, so it finds nothing as long as
  // the line occurs at most once.
  EXPECT_EQ(log.find(failed, log.find(failed) + 1), std::string::npos) << log;
  EXPECT_NE(log.find(testsupport::kStopLog), std::string::npos) << log;
}

TEST_F(ServiceHostTest, MissingConfigurationEndsTheHostWithStatusOne) {
  Launch();
  // The host ends by itself, without a signal, because the start returned false.
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_NE(ServerLog().find("== Konfigurační soubor NEBYL NALEZEN !! =="), std::string::npos);
  const std::string service_log = ServiceLog();
  EXPECT_NE(service_log.find("StartWebServer: false"), std::string::npos) << service_log;
  // The library is unloaded after a failed start as well.
  EXPECT_NE(service_log.find("Knihovna uvolněna"), std::string::npos) << service_log;
}

TEST_F(ServiceHostTest, MissingLibraryEndsTheHostWithStatusOne) {
  // Removes the copy in the station folder; the build's own library stays for the other tests.
  Poco::File(station_.PathOf(kLibrary)).remove();
  Launch();
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_NE(ServiceLog().find("Chyba knihovny"), std::string::npos);
}

// Needs no host: the copy is loaded into the test process itself, looked up and unloaded again.
TEST(LibraryUnloadTest, UnloadedLibraryIsReallyGone) {
  TTestStation station;
  Poco::File(kBinDir + kLibrary).copyTo(station.Folder());
  const std::string path = station.PathOf(kLibrary);
  // RTLD_NOW resolves all functions at once, so an unresolved one fails here and not at its first
  // call. RTLD_LOCAL keeps the library's symbols from being used by libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Looked up by plain names, so both functions must stay exported with C linkage; a C++ name
  // would be mangled and not found.
  EXPECT_NE(dlsym(library, "StartWebServer"), nullptr);
  EXPECT_NE(dlsym(library, "StopWebServer"), nullptr);
  ASSERT_EQ(dlclose(library), 0);
  // With RTLD_NOLOAD, dlopen gives a handle only if the library is still in memory. A zero from
  // dlclose does not prove that it left, since some kinds of symbols keep a library loaded; the
  // null here does.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
