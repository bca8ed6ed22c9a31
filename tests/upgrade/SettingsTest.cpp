// The tool's settings reader, its connection, and the whole run with its stage statuses.
#include <Poco/File.h>

#include "tests/upgrade/UpgradeTestSupport.h"

namespace upgradetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The settings as one line, for comparing.
std::string Describe(const upgrade::TToolSettings& s) {
  // Eight fields are joined by seven bars, so untouched settings read "||0|||||", with the port as
  // the only visible value. AppPath is left out because it differs for each station folder; the
  // test compares it separately.
  return s.FBClient + "|" + s.Host + "|" + std::to_string(s.Port) + "|" + s.UserName + "|" +
         s.Password + "|" + s.Adresar + "|" + s.Soubor + "|" + s.Protocol;
}

// `keys` goes inside the databaze section and must bring its own line breaks. The server section
// before it has a port of its own, 8080, which would show up in the result if the reader looked
// outside the database section.
std::string Databaze(const std::string& keys) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace>\r\n  <server>\r\n    "
         "<port>8080</port>\r\n  </server>\r\n  <databaze>\r\n" +
         keys + "  </databaze>\r\n</konfigurace>\r\n";
}

struct TSettingsCase {
  const char* name;
  std::optional<std::string> setup;   // "SetupApp.xml"
  std::optional<std::string> legacy;  // "Tavrix Setup.xml"
  // The cases use 0 when "SetupApp.xml" was read, 1 when there is no usable configuration and 2
  // when the legacy file was taken.
  int result;
  const char* settings;  // as Describe gives them
  friend void PrintTo(const TSettingsCase& test, std::ostream* out) { *out << test.name; }
};

class LoadSettingsTest : public ::testing::TestWithParam<TSettingsCase> {
 protected:
  // GoogleTest builds a new fixture for each case, so files written by one case are not seen by
  // the next.
  testsupport::TTestStation station_;
};

TEST_P(LoadSettingsTest, ReadsOnlyTheDatabaseSectionWithoutDefaults) {
  const TSettingsCase& test = GetParam();
  if (test.setup) station_.WriteFile("SetupApp.xml", *test.setup);
  if (test.legacy) station_.WriteFile("Tavrix Setup.xml", *test.legacy);
  upgrade::TToolSettings settings;
  settings.AppPath = station_.Folder();
  // A value from earlier use must not survive. No case expects this host, not even those that
  // return 1, so the reader has to reset the fields before it can fail. AppPath is its input and
  // must stay.
  settings.Host = "left over";

  EXPECT_EQ(upgrade::LoadSettings(settings), test.result);
  EXPECT_EQ(Describe(settings), test.settings);
  EXPECT_EQ(settings.AppPath, station_.Folder());
}

// The port is 3051 and not 3050, the value used for an unreadable port, so a match proves that it
// was read. The interval and the character set have no counterpart in the line below.
const char* const kAllKeys =
    "    <fbClient>/usr/lib/fb/libfbclient.so</fbClient>\r\n    <interval>10</interval>\r\n"
    "    <host>db.stanice</host>\r\n    <port>3051</port>\r\n"
    "    <dbPath>C:\\Databaze\\</dbPath>\r\n    <dbName>TAVRIX.FDB</dbName>\r\n"
    "    <uzivatel>SYSDBA</uzivatel>\r\n    <heslo>tajné</heslo>\r\n"
    "    <znakovaSada>WIN1250</znakovaSada>\r\n    <protokol>firebird-2.5</protokol>\r\n";
const char* const kAllKeysRead =
    "/usr/lib/fb/libfbclient.so|db.stanice|3051|SYSDBA|tajné|C:\\Databaze\\|TAVRIX.FDB|"
    "firebird-2.5";

INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettingsTest,
    ::testing::Values(
        TSettingsCase{"EveryKey", "\xEF\xBB\xBF" + Databaze(kAllKeys), std::nullopt, 0,
                      kAllKeysRead},
        TSettingsCase{"SetupFileBeforeLegacy", Databaze(kAllKeys),
                      Databaze("    <host>legacy</host>\r\n"), 0, kAllKeysRead},
        TSettingsCase{"EmptyKeysAndTextPort",
                      Databaze("    <host></host>\r\n    <port>x</port>\r\n"
                               "    <dbPath>/data</dbPath>\r\n"),
                      std::nullopt, 0, "||3050|||/data||"},
        TSettingsCase{"AnsiFile",
                      "<?xml version=\"1.0\" encoding=\"windows-1250\"?><konfigurace><databaze>"
                      "<heslo>tajn\xE9</heslo></databaze></konfigurace>",
                      std::nullopt, 0, "||0||tajné|||"},
        TSettingsCase{"NoDatabaseSection",
                      "<?xml version=\"1.0\"?><konfigurace><server/></konfigurace>", std::nullopt,
                      1, "||0|||||"},
        TSettingsCase{"NotXml", "<konfigurace>", std::nullopt, 1, "||0|||||"},
        TSettingsCase{"NoFile", std::nullopt, std::nullopt, 1, "||0|||||"},
        TSettingsCase{"LegacyWithFullName", std::nullopt,
                      Databaze("    <host>localhost</host>\r\n    <dbPath>X:\\</dbPath>\r\n"
                               "    <dbName>D:\\Data\\STK.FDB</dbName>\r\n"),
                      2, "|localhost|0|||D:\\Data\\|STK.FDB|"},
        TSettingsCase{"LegacyWithoutDatabaseSection", std::nullopt,
                      "<?xml version=\"1.0\"?><konfigurace/>", 2, "||0|||||"}),
    [](const ::testing::TestParamInfo<TSettingsCase>& info) { return info.param.name; });

struct TReasonCase {
  const char* name;
  const char* file;      // written as "SetupApp.xml"; nullptr: no file
  const char* contains;  // the reason names this
};

class LoadSettingsReasonTest : public ::testing::TestWithParam<TReasonCase> {
 protected:
  testsupport::TTestStation station_;
};

TEST_P(LoadSettingsReasonTest, SaysWhyThereIsNoUsableConfiguration) {
  if (GetParam().file != nullptr) station_.WriteFile("SetupApp.xml", GetParam().file);
  upgrade::TToolSettings settings;
  settings.AppPath = station_.Folder();
  std::string reason;

  // All three cases return the same code, so the reason is what tells them apart.
  EXPECT_EQ(upgrade::LoadSettings(settings, &reason), 1);
  EXPECT_THAT(reason, HasSubstr(GetParam().contains));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettingsReasonTest,
    ::testing::Values(TReasonCase{"NoFile", nullptr, "Tavrix Setup.xml"},
                      TReasonCase{"NotXml", "<konfigurace>", "SetupApp.xml"},
                      TReasonCase{"NoDatabaseSection", "<konfigurace><server/></konfigurace>",
                                  "databaze"}),
    [](const ::testing::TestParamInfo<TReasonCase>& info) { return info.param.name; });

/// A station folder whose "SetupApp.xml" names a database file in it.
class ToolRunTest : public UpgradeTest {
 protected:
  /// Writes the configuration for dbPath + dbName and gives the settings to run with.
  upgrade::TToolSettings Configure(const std::string& db_path, const std::string& db_name) {
    // The values are inserted without XML escaping, so a path containing & or < would make the
    // file unreadable. Host and port are left out and therefore load as empty and 0.
    station_.WriteFile("SetupApp.xml",
                       Databaze("    <fbClient>" + ClientLibrary() + "</fbClient>\r\n" +
                                "    <dbPath>" + db_path + "</dbPath>\r\n    <dbName>" + db_name +
                                "</dbName>\r\n    <uzivatel>SYSDBA</uzivatel>\r\n" +
                                "    <protokol>firebirdd-2.5</protokol>\r\n"));
    upgrade::TToolSettings settings;
    // Only the folder is set here. RunUpgrade reads the file itself, but a test that calls
    // ConnectDB directly must call LoadSettings first.
    settings.AppPath = station_.Folder();
    return settings;
  }

  TFirebird tool_;
};

TEST_F(ToolRunTest, RunsEveryStageOnTheConfiguredDatabase) {
  UseBase();
  // The path and the name are joined without a separator, so this relies on Folder() ending with
  // one.
  upgrade::TToolSettings settings = Configure(station_.Folder(), "TAVRIX.FDB");

  const upgrade::TUpgradeResult result = upgrade::RunUpgrade(tool_, settings, observer_);

  EXPECT_TRUE(result.ok);
  EXPECT_THAT(observer_.Stages(), ElementsAre("1:OK", "2:OK", "3:OK", "4:OK", "5:OK"));
  EXPECT_EQ(tool_.Protocol(), "firebirdd-2.5");
  EXPECT_EQ(StoredCounter("DBVer"), 30);
}

TEST_F(ToolRunTest, JoinsDbPathAndDbNameAsWritten) {
  // The copy bears the name that plain joining gives: "data" + "TAVRIX.FDB". If a separator were
  // put between them, the connection would look for another file and fail.
  Poco::File(BaseTemplate()).copyTo(station_.PathOf("dataTAVRIX.FDB"));
  const std::string folder = station_.Folder();
  upgrade::TToolSettings settings = Configure(folder + "data", "TAVRIX.FDB");
  ASSERT_EQ(upgrade::LoadSettings(settings), 0);

  EXPECT_TRUE(upgrade::ConnectDB(tool_, settings));
  EXPECT_EQ(tool_.Database(), folder + "dataTAVRIX.FDB");
}

TEST_F(ToolRunTest, ConnectionNeedsTheServiceAndTheClientLibrary) {
  UseBase();
  upgrade::TToolSettings settings = Configure(station_.Folder(), "TAVRIX.FDB");
  ASSERT_EQ(upgrade::LoadSettings(settings), 0);

  std::string reason;
  // Each obstacle is tried without and with the reason argument, since both forms must refuse.
  tool_.SetServiceRunningOverride(false);
  EXPECT_FALSE(upgrade::ConnectDB(tool_, settings));
  EXPECT_FALSE(upgrade::ConnectDB(tool_, settings, &reason));
  EXPECT_THAT(reason, HasSubstr("service"));
  // The override has to be lifted before the next check; otherwise the stopped service would still
  // be the cause and the empty client library would go untested.
  tool_.SetServiceRunningOverride(std::nullopt);
  settings.FBClient.clear();
  EXPECT_FALSE(upgrade::ConnectDB(tool_, settings));
  EXPECT_FALSE(upgrade::ConnectDB(tool_, settings, &reason));
  EXPECT_FALSE(reason.empty());
  // None of the four refused attempts may leave a database open.
  EXPECT_FALSE(tool_.IsDatabaseOpen(0));
}

TEST_F(ToolRunTest, StopsAtTheStageThatFails) {
  upgrade::TToolSettings settings;
  settings.AppPath = station_.Folder();
  EXPECT_FALSE(upgrade::RunUpgrade(tool_, settings, observer_).ok);
  EXPECT_THAT(observer_.Stages(), ElementsAre("1:CHYBA"));

  // A legacy file without the section counts as read; the empty values do not connect.
  station_.WriteFile("Tavrix Setup.xml", "<?xml version=\"1.0\"?><konfigurace/>");
  // The observer collects entries across runs, so without clearing it "1:CHYBA" from the first run
  // would still be in the list.
  observer_.shown.clear();
  EXPECT_FALSE(upgrade::RunUpgrade(tool_, settings, observer_).ok);
  EXPECT_THAT(observer_.Stages(), ElementsAre("1:OK", "2:CHYBA"));
}

TEST_F(ToolRunTest, UnguardedReceiptsErrorEndsTheRunAsAFailureWithItsText) {
  UseBase();
  // The table exists before the run, so the step that creates it fails as a duplicate and the
  // engine's error names it.
  Exec("CREATE TABLE UCTENKYFATEXTY (ID INTEGER)");
  upgrade::TToolSettings settings = Configure(station_.Folder(), "TAVRIX.FDB");

  const upgrade::TUpgradeResult result = upgrade::RunUpgrade(tool_, settings, observer_);

  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.error, HasSubstr("UCTENKYFATEXTY"));
  EXPECT_THAT(observer_.Stages(), ElementsAre("1:OK", "2:OK", "3:OK", "4:CHYBA"));
  EXPECT_EQ(observer_.StepTexts().back(), "Texty na fakturách");
  // The DBVer chain had finished and keeps its version, while the receipts chain stopped before
  // storing its first one.
  EXPECT_EQ(StoredCounter("DBVer"), 30);
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), std::nullopt);
  EXPECT_FALSE(Columns("UCTENKYOBJEDNAVKY").empty());  // earlier steps stay committed
}

}  // namespace
}  // namespace upgradetest
