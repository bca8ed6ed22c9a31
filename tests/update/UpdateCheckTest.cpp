// The update check against a loopback update source of the test's own, over HTTPS.
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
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
using testsupport::TTestStation;
using tools::TLoopbackCentre;
using tools::TRoute;

constexpr const char* kManifest = "/Tavrix-Server.xml";

std::string Crc(const std::string& bytes) {
  Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
  checksum.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::format("%08X", static_cast<unsigned>(checksum.checksum()));
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// One `file` of a manifest.
struct TManifestFile {
  std::string name;
  std::string crc{};   // "" = none
  std::string size{};  // "" = none
  std::string dir = "{app}bin";
  std::string dest_name{};  // "" = none
};

// The case tables reach the fixture's helpers, so they are public.
class UpdateCheckTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    certificate_folder_ = Poco::TemporaryFile::tempName();
    certificates_ = tools::MakeCertificates(certificate_folder_, "localhost");
  }
  static void TearDownTestSuite() { Poco::File(certificate_folder_).remove(true); }

  void SetUp() override {
    Poco::File(release_).createDirectories();
    TLoopbackCentre::TOptions options;
    options.cert_file = certificates_.server_cert;
    options.key_file = certificates_.server_key;
    options.files_folder = release_;
    centre_ = std::make_unique<TLoopbackCentre>(options);
  }

  std::string Url() const { return "https://localhost:" + std::to_string(centre_->Port()); }

  void Publish(const std::string& name, const std::string& bytes) const {
    std::ofstream(release_ + name, std::ios::binary) << bytes;
  }

  /// A manifest with one product of `version` whose files come from `source` (this source when
  /// empty).
  void PublishManifest(const std::string& version, const std::vector<TManifestFile>& files,
                       const std::string& run = "setup.bin", const std::string& source = "") const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n <product version=\"" + version +
        "\">\n  <servers><server url=\"" + (source.empty() ? Url() : source) +
        "/\"/></servers>\n  <files>\n";
    for (const TManifestFile& file : files) {
      xml += "   <file name=\"" + file.name + "\" dir=\"" + file.dir + "\" ver=\"" + version + "\"";
      if (!file.crc.empty()) xml += " crc=\"" + file.crc + "\"";
      if (!file.size.empty()) xml += " size=\"" + file.size + "\"";
      if (!file.dest_name.empty()) xml += " destName=\"" + file.dest_name + "\"";
      xml += "/>\n";
    }
    xml += "  </files>\n  <run name=\"" + run + "\" reboot=\"0\" param=\"/silent\"/>\n";
    xml += " </product>\n</products>\n";
    Publish("Tavrix-Server.xml", xml);
  }

  /// A file published with its true CRC and size.
  TManifestFile Good(const std::string& name, const std::string& bytes) const {
    Publish(name, bytes);
    return {name, Crc(bytes), std::to_string(bytes.size())};
  }

  int Check(const std::string& url, const std::string& app_version = "2.6.0") {
    TNewVersionThread check;
    check.AppPath = station_.Folder();
    check.CAFile = certificates_.ca_cert;
    check.SetURL(url);
    check.Soubor = "Tavrix-Server.xml";
    check.AppVer = app_version;
    check.Timeout = 1;
    int result = -1;
    std::string state_file;
    check.ProcVysledek = [&](bool, int code, const std::string& file) {
      result = code;
      state_file = file;
    };
    check.LogLine = [&](const std::string& line) { log_ += line + "\n"; };
    check.Start();
    check.Join();
    EXPECT_EQ(state_file, station_.PathOf("NovaVerze/Aktualizace.xml"));
    return result;
  }

  std::string Downloaded(const std::string& name) const {
    return ReadAll(station_.PathOf("NovaVerze/" + name));
  }
  std::string State() const { return Downloaded("Aktualizace.xml"); }
  bool Ready() const { return State().find("readyToInstall=\"1\"") != std::string::npos; }
  /// Names in the download folder, the state file included.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    Poco::File(station_.PathOf("NovaVerze")).list(names);
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline std::string certificate_folder_;
  static inline tools::TCertificateFiles certificates_;
  TTestStation station_;
  std::string release_ = station_.PathOf("release/");
  std::unique_ptr<TLoopbackCentre> centre_;
  std::string log_;  // the lines of the checks for the server log
};

TEST_F(UpdateCheckTest, CompleteReleaseIsVerifiedAndReadyToInstall) {
  PublishManifest("2.7.0",
                  {Good("server.bin", std::string(70000, 'x')), Good("setup.bin", "run me")});
  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_EQ(Downloaded("server.bin"), std::string(70000, 'x'));
  EXPECT_EQ(Downloaded("setup.bin"), "run me");
  EXPECT_TRUE(Ready());
  const std::string state = State();
  EXPECT_NE(state.find("<file name=\"server.bin\" success=\"1\">"), std::string::npos) << state;
  EXPECT_NE(state.find("<destDir>" + station_.Folder() + "bin</destDir>"), std::string::npos);
  EXPECT_NE(state.find("<run name=\"setup.bin\" param=\"/silent\" reboot=\"0\"/>"),
            std::string::npos);
  EXPECT_EQ(FolderNames(),
            (std::vector<std::string>{"Aktualizace.xml", "server.bin", "setup.bin"}));

  TNovaVerze module(station_.Folder(), false);
  EXPECT_TRUE(module.ReadyToInstall);
  EXPECT_EQ(module.FileToRun, station_.PathOf("NovaVerze/setup.bin"));
  EXPECT_EQ(module.FileParam, "/silent");

  // A second check finds every file verified and fetches nothing.
  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_EQ(centre_->Requests("/server.bin"), 1);
  EXPECT_TRUE(Ready());
}

/// A release with one bad file: nothing of that file is kept and the release is not ready.
struct BadFileCase {
  const char* name;
  TManifestFile (*file)(UpdateCheckTest&);
  int result;
};

class BadFileTest : public UpdateCheckTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, LeavesTheReleaseNotReady) {
  const BadFileCase& c = GetParam();
  const TManifestFile bad = c.file(*this);
  PublishManifest("3.0", {bad, Good("setup.bin", "run me")});
  EXPECT_EQ(Check(Url()), c.result);
  EXPECT_FALSE(Ready());
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Aktualizace.xml", "setup.bin"}));
  EXPECT_FALSE(Poco::File(station_.PathOf("evil.bin")).exists());
  TNovaVerze module(station_.Folder(), false);
  EXPECT_FALSE(module.ReadyToInstall);
  EXPECT_EQ(module.FileToRun, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(BadFileCase{"LowerCaseCrc",
                                  [](UpdateCheckTest& t) {
                                    TManifestFile file = t.Good("a.bin", "\x01\x02payload");
                                    file.crc = Poco::toLower(file.crc);
                                    return file;
                                  },
                                  kUpdateNotCompleted},
                      BadFileCase{"LargerThanAnnounced",
                                  [](UpdateCheckTest& t) {
                                    TManifestFile file = t.Good("a.bin", std::string(200000, 'y'));
                                    file.size = "1000";
                                    file.crc = "";
                                    return file;
                                  },
                                  kUpdateNotCompleted},
                      BadFileCase{"SmallerThanAnnounced",
                                  [](UpdateCheckTest& t) {
                                    TManifestFile file = t.Good("a.bin", "short");
                                    file.size = "6";
                                    return file;
                                  },
                                  kUpdateNotCompleted},
                      BadFileCase{"Missing",
                                  [](UpdateCheckTest&) {
                                    return TManifestFile{"a.bin", "", ""};
                                  },
                                  kUpdateNotCompleted},
                      BadFileCase{"PathName",
                                  [](UpdateCheckTest& t) {
                                    t.Publish("evil.bin", "x");
                                    return TManifestFile{"../evil.bin", "", ""};
                                  },
                                  kUpdateNotCompleted},
                      BadFileCase{"Truncated",
                                  [](UpdateCheckTest& t) {
                                    TRoute route;
                                    route.body = "half";
                                    route.missing_bytes = 4;
                                    t.centre_->SetRoute("/a.bin", route);
                                    return TManifestFile{"a.bin", "", "8"};
                                  },
                                  kUpdateNotCompleted},
                      BadFileCase{"Redirected",
                                  [](UpdateCheckTest& t) {
                                    TRoute route;
                                    route.status = 302;
                                    route.location = "https://localhost:1/a.bin";
                                    t.centre_->SetRoute("/a.bin", route);
                                    return TManifestFile{"a.bin", "", ""};
                                  },
                                  kUpdateHostNotConnected},
                      BadFileCase{"Stalled",
                                  [](UpdateCheckTest& t) {
                                    TRoute route;
                                    route.body = "";
                                    route.missing_bytes = 10;
                                    route.stall = 3000ms;
                                    t.centre_->SetRoute("/a.bin", route);
                                    return TManifestFile{"a.bin", "", ""};
                                  },
                                  kUpdateHostNotConnected}),
    [](const auto& info) { return std::string(info.param.name); });

/// Outcomes of the manifest request.
struct ManifestCase {
  const char* name;
  void (*publish)(UpdateCheckTest&);
  std::string app_version;
  int result;
};

class ManifestTest : public UpdateCheckTest, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestTest, EndsInItsResultWithoutDownloading) {
  const ManifestCase& c = GetParam();
  c.publish(*this);
  EXPECT_EQ(Check(Url(), c.app_version), c.result);
  EXPECT_EQ(centre_->Requests("/a.bin"), 0);
  EXPECT_FALSE(Poco::File(station_.PathOf("NovaVerze/a.bin")).exists());
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestTest,
    ::testing::Values(
        ManifestCase{"NotFound", [](UpdateCheckTest&) {}, "2.6.0", kUpdateVersionIsActual},
        ManifestCase{
            "SameVersionByItsFirstThreeNumbers",
            [](UpdateCheckTest& t) { t.PublishManifest("1.2.3.9", {t.Good("a.bin", "a")}); },
            "1.2.3.1", kUpdateVersionIsActual},
        ManifestCase{"NonNumericVersion",
                     [](UpdateCheckTest& t) { t.PublishManifest("x.y.z", {t.Good("a.bin", "a")}); },
                     "2.6.0", kUpdateVersionIsActual},
        ManifestCase{"NotXml", [](UpdateCheckTest& t) { t.Publish("Tavrix-Server.xml", "{}"); },
                     "2.6.0", kUpdateHostNotConnected},
        ManifestCase{"OverOneMebibyte",
                     [](UpdateCheckTest& t) {
                       t.Publish(
                           "Tavrix-Server.xml",
                           "<a>" + std::string(TNewVersionThread::kMaxManifestBytes, ' ') + "</a>");
                     },
                     "2.6.0", kUpdateHostNotConnected},
        ManifestCase{"Redirected",
                     [](UpdateCheckTest& t) {
                       TRoute route;
                       route.status = 301;
                       route.location = "https://localhost:1/";
                       t.centre_->SetRoute(kManifest, route);
                     },
                     "2.6.0", kUpdateHostNotConnected},
        ManifestCase{"NewerWithoutFiles",
                     [](UpdateCheckTest& t) {
                       t.Publish("Tavrix-Server.xml", "<p><product version=\"9.0\"/></p>");
                     },
                     "2.6.0", kUpdateNotCompleted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckTest, ShortUrlMakesNoRequest) {
  // Four characters once SetURL has added its slash.
  EXPECT_EQ(Check("htt"), kUpdateUrlNotDefined);
  EXPECT_EQ(centre_->Requests(kManifest), 0);
}

TEST_F(UpdateCheckTest, UntrustedSourceIsNotConnected) {
  PublishManifest("3.0", {Good("a.bin", "a")});
  TNewVersionThread check;
  check.AppPath = station_.Folder();
  check.SetURL(Url());
  check.Soubor = "Tavrix-Server.xml";
  check.AppVer = "2.6.0";
  int result = -1;
  check.ProcVysledek = [&](bool, int code, const std::string&) { result = code; };
  check.Execute();
  EXPECT_EQ(result, kUpdateHostNotConnected);
  EXPECT_EQ(centre_->Requests(kManifest), 0);
}

TEST_F(UpdateCheckTest, EarlierFailedFileKeepsTheReleaseNotReady) {
  PublishManifest("3.0", {TManifestFile{"gone.bin", "", ""}, Good("setup.bin", "run me")});
  EXPECT_EQ(Check(Url()), kUpdateNotCompleted);
  EXPECT_FALSE(Ready());
  EXPECT_NE(State().find("<file name=\"gone.bin\" success=\"0\">"), std::string::npos);
  // Once the missing file is published, the next check fetches only it.
  Good("gone.bin", "back");
  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_EQ(centre_->Requests("/setup.bin"), 1);
  EXPECT_TRUE(Ready());
}

TEST_F(UpdateCheckTest, InterruptedDownloadIsCleanedUpAndFetchedAgain) {
  PublishManifest("3.0", {Good("a.bin", "fresh"), Good("setup.bin", "run me")});
  // What a process killed mid-download leaves: a partial file, and a state that claims a file
  // which is no longer on disk.
  station_.WriteFile("NovaVerze/a.bin.tmp1-0", "fre");
  station_.WriteFile("NovaVerze/Aktualizace.xml",
                     "<newVersion><files readyToInstall=\"0\">"
                     "<file success=\"1\" name=\"setup.bin\"><crc/></file></files></newVersion>");
  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Aktualizace.xml", "a.bin", "setup.bin"}));
  EXPECT_EQ(Downloaded("setup.bin"), "run me");
}

/// A manifest file that must not be fetched: refused with its name in the log, never requested,
/// never in the state, and the release is not ready.
struct TRefusalCase {
  const char* name;
  TManifestFile file;
  bool http_source = false;  // the product's files come from an http:// address
};

class RefusalTest : public UpdateCheckTest, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(RefusalTest, RefusesLogsAndLeavesTheReleaseNotReady) {
  const TRefusalCase& c = GetParam();
  Publish(c.file.name, "<newVersion><files readyToInstall=\"1\"/></newVersion>");
  const std::string source =
      c.http_source ? "http://localhost:" + std::to_string(centre_->Port()) : "";
  PublishManifest("3.0", {c.file, Good("setup.bin", "run me")}, "setup.bin", source);
  EXPECT_EQ(Check(Url()), kUpdateNotCompleted);
  EXPECT_EQ(centre_->Requests("/" + c.file.name), 0);
  EXPECT_NE(log_.find("Soubor aktualizace odmítnut: " + c.file.name + " - "), std::string::npos)
      << log_;
  const std::string state = State();
  EXPECT_NE(state.find("<newVersion>"), std::string::npos) << state;
  EXPECT_EQ(state.find("name=\"" + c.file.name + "\""), std::string::npos) << state;
  EXPECT_FALSE(Ready());
  for (const std::string& name : FolderNames()) {
    EXPECT_TRUE(name == "Aktualizace.xml" || name == "setup.bin") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        TRefusalCase{"FileOverHttpUnderHttps", {.name = "a.bin"}, true},
        TRefusalCase{"ParentFolderInDir", {.name = "a.bin", .dir = "{app}..\\..\\evil"}},
        TRefusalCase{"ParentFolderBelowAFolder", {.name = "a.bin", .dir = "{app}bin/../../evil"}},
        TRefusalCase{"AbsoluteDir", {.name = "a.bin", .dir = "/etc"}},
        TRefusalCase{"DriveInDir", {.name = "a.bin", .dir = "C:\\Windows"}},
        TRefusalCase{"NetworkShareInDir", {.name = "a.bin", .dir = "{app}\\\\server\\share"}},
        TRefusalCase{"PathInDestName", {.name = "a.bin", .dest_name = "..\\evil.dll"}},
        TRefusalCase{"StateFileName", {.name = "Aktualizace.xml"}},
        TRefusalCase{"StateFileNameInOtherCase", {.name = "aktualizace.XML"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainFolderTest, AcceptsFoldersInsideTheProgramFolderOnly) {
  for (const char* dir :
       {"", "{app}", "{app}\\", "{app}bin", "{app}\\bin", "{app}/bin/x", "bin\\x\\", "plug-ins"}) {
    EXPECT_TRUE(update::IsPlainFolder(dir)) << dir;
  }
  for (const char* dir : {"..", "{app}..", "{app}\\..\\x", "bin/../x", "\\Windows", "/etc", "C:\\x",
                          "{app}\\\\x", "bin\\\\x", "x{app}", "bin\x01"}) {
    EXPECT_FALSE(update::IsPlainFolder(dir)) << dir;
  }
}

TEST_F(UpdateCheckTest, AVerifiedFileIsTrustedOnlyWithItsSizeAndCrcOnDisk) {
  PublishManifest("2.7.0",
                  {Good("server.bin", std::string(1000, 'x')), Good("setup.bin", "run me")});
  ASSERT_EQ(Check(Url()), kUpdateReady);
  // Same size, other bytes: the flag in the state file still says verified.
  station_.WriteFile("NovaVerze/server.bin", std::string(1000, 'y'));
  station_.WriteFile("NovaVerze/setup.bin", "run it");
  TNovaVerze module(station_.Folder(), false);
  EXPECT_TRUE(module.ReadyToInstall);
  EXPECT_EQ(module.FileToRun, "");

  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_EQ(centre_->Requests("/server.bin"), 2);
  EXPECT_EQ(Downloaded("server.bin"), std::string(1000, 'x'));
  EXPECT_EQ(Downloaded("setup.bin"), "run me");

  // A newer release that gives a name other contents fetches it again.
  PublishManifest("2.8.0",
                  {Good("server.bin", std::string(1000, 'z')), Good("setup.bin", "run me")});
  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_EQ(Downloaded("server.bin"), std::string(1000, 'z'));
  EXPECT_EQ(centre_->Requests("/setup.bin"), 2);
  EXPECT_NE(State().find("<version>2.8.0</version>"), std::string::npos) << State();
}

TEST_F(UpdateCheckTest, StateFileThatCannotBeWrittenKeepsTheEarlierOne) {
  PublishManifest("2.7.0", {Good("setup.bin", "run me")});
  ASSERT_EQ(Check(Url()), kUpdateReady);
  const std::string earlier = State();
  PublishManifest("2.8.0", {Good("setup.bin", "run me too")});
  {
    // No file of this process may grow to the state file's size: as on a full disk.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit earlier_limit = limit;
    const sighandler_t earlier_handler = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = Check(Url());
    ::setrlimit(RLIMIT_FSIZE, &earlier_limit);
    ::signal(SIGXFSZ, earlier_handler);
    EXPECT_EQ(result, kUpdateDirectoryNotCreated);
  }
  EXPECT_EQ(State(), earlier);
  EXPECT_EQ(Downloaded("setup.bin"), "run me");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Aktualizace.xml", "setup.bin"}));
  EXPECT_NE(
      log_.find("Stav aktualizací nelze uložit: " + station_.PathOf("NovaVerze/Aktualizace.xml")),
      std::string::npos)
      << log_;
}

TEST_F(UpdateCheckTest, UnreadableStateFileStartsAnew) {
  PublishManifest("3.0", {Good("setup.bin", "run me")});
  station_.WriteFile("NovaVerze/Aktualizace.xml", "<newVersion><files");
  EXPECT_EQ(Check(Url()), kUpdateReady);
  EXPECT_TRUE(Ready());
}

TEST(VersionToIntTest, CountsThreeNumbers) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2.1.15.300", 20115}, {"2.1.15", 20115}, {"2.1", 20100},    {"2", 20000},
      {"2.x.3", 20003},      {"", 0},           {"1.2.3.9", 10203}};
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(TNewVersionThread::VersionToInt(text), value) << text;
  }
}

TEST(SetURLTest, AppendsASlashAndIgnoresBlanks) {
  TNewVersionThread check;
  check.SetURL("https://example.invalid/upd");
  EXPECT_EQ(check.URL(), "https://example.invalid/upd/");
  check.SetURL("   ");
  EXPECT_EQ(check.URL(), "https://example.invalid/upd/");
}

TEST(NovaVerzeTest, StartAfterInstallationRemovesTheDownloadFolder) {
  TTestStation station;
  station.WriteFile("NovaVerze/sub/a.bin", "a");
  station.WriteFile("NovaVerze/Aktualizace.xml",
                    "<newVersion><files readyToInstall=\"1\"/></newVersion>");
  EXPECT_TRUE(TNovaVerze(station.Folder(), false).ReadyToInstall);
  EXPECT_TRUE(station.Exists("NovaVerze/sub/a.bin"));
  EXPECT_FALSE(TNovaVerze(station.Folder(), true).ReadyToInstall);
  EXPECT_FALSE(station.Exists("NovaVerze"));
}

}  // namespace
