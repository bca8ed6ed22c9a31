// The optional "localAddress" of the settings file: what GetLocalIP reports, read but never
// written; and the settings file replaced as a whole.
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace admintest {
namespace {

// Nastaveni is global state, so the whole of it is copied first and put back at the end; the
// checks are EXPECT, which let the test run on to that last line after a failed row. The empty
// value, the plain word and the IPv6 address must report the same as platform::LocalIPv4Address(),
// which is asked at run time because it depends on the computer.
TEST(LocalAddressTest, OnlyAnIPv4AddressStandsForTheLookUp) {
  const TNastaveni saved = Nastaveni;
  for (const auto& [configured, reported] :
       std::vector<std::pair<std::string, std::string>>{{"127.0.0.1", "127.0.0.1"},
                                                        {"192.168.1.20", "192.168.1.20"},
                                                        {"", platform::LocalIPv4Address()},
                                                        {"stanice", platform::LocalIPv4Address()},
                                                        {"::1", platform::LocalIPv4Address()}}) {
    Nastaveni.Server.LocalAddress = configured;
    EXPECT_EQ(TCommModul::GetLocalIP(), reported) << configured;
  }
  Nastaveni = saved;
}

TEST(LocalAddressTest, IsReadFromTheServerSectionAndNeverWritten) {
  testsupport::TTestStation station;
  // Starting from default settings means that the address checked below can only have come from
  // the file. Slozka has to point into the station before the settings are loaded and saved.
  Nastaveni = TNastaveni{};
  Nastaveni.Slozka = StationFolders(station.Folder());
  station.WriteFile("SetupApp.xml",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><konfigurace><databaze/><ISTP-SC/>"
                    "<server><localAddress>127.0.0.1</localAddress></server><NewProcedures/>"
                    "<aktualizace/><appInfo/></konfigurace>");
  TAppSetting settings;
  EXPECT_EQ(settings.LoadSettings(), 0);
  EXPECT_EQ(Nastaveni.Server.LocalAddress, "127.0.0.1");
  ::chmod(station.PathOf("SetupApp.xml").c_str(), 0600);
  settings.SaveSettings("ALL");
  struct stat file {};
  ASSERT_EQ(::stat(station.PathOf("SetupApp.xml").c_str(), &file), 0);
  // The mask drops the file type bits and keeps the permission bits. The mode was narrowed to 0600
  // before the save, so a replacement made with wider default rights would show here.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  // Kept where the station has it; a new file never gets it.
  EXPECT_NE(station.ReadFile("SetupApp.xml").find("<localAddress>127.0.0.1</localAddress>"),
            std::string::npos);
  ::unlink(station.PathOf("SetupApp.xml").c_str());
  // The address was loaded into Nastaveni above, yet a file built from nothing must not contain
  // it.
  settings.SaveSettings("ALL");
  EXPECT_EQ(station.ReadFile("SetupApp.xml").find("localAddress"), std::string::npos);
  std::vector<std::string> files;
  Poco::File(station.Folder()).list(files);
  EXPECT_EQ(files, std::vector<std::string>{"SetupApp.xml"});  // no temporary file left
  Nastaveni = TNastaveni{};
}

}  // namespace
}  // namespace admintest
