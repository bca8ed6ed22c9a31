// The station folder: the one the environment names, in absolute form, else the program folder.
#include <Poco/Path.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace {

// These tests settle which folder is the station folder: that of a running TTestStation, else the
// one named by the environment variable, else the program folder. The variable belongs to the
// whole process, so the fixture removes it after each test.
class StationFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(platform::kStationFolderVariable); }
};

TEST_F(StationFolderTest, EnvironmentNamesTheStationFolderAndItsDrivesNotTheProgramFolder) {
  // Read before the variable is set, to show below that the program folder does not follow it.
  const std::string program_folder = platform::ProgramFolder();
  const struct {
    const char* value;
    std::string expected;
  } cases[] = {
      {"/var/lib/tavrix", "/var/lib/tavrix/"},
      {"/var/lib/tavrix/", "/var/lib/tavrix/"},
      {"station", Poco::Path::current() + "station/"},
  };
  for (const auto& station : cases) {
    setenv(platform::kStationFolderVariable, station.value, 1);
    // The result ends in exactly one slash, and a relative name is resolved against the current
    // folder.
    EXPECT_EQ(platform::StationFolder(), station.expected) << station.value;
    EXPECT_EQ(platform::NativePath("C:\\OFF_LINE\\a.jpg"),
              station.expected + "drive_c/OFF_LINE/a.jpg");
    EXPECT_EQ(platform::ProgramFolder(), program_folder);
  }
}

TEST_F(StationFolderTest, WithoutTheEnvironmentItIsTheProgramFolder) {
  EXPECT_EQ(platform::StationFolder(), platform::ProgramFolder());
  // A variable that is set but empty counts as not set.
  setenv(platform::kStationFolderVariable, "", 1);
  EXPECT_EQ(platform::StationFolder(), platform::ProgramFolder());
}

TEST_F(StationFolderTest, ATestsProgramFolderStandsForBoth) {
  setenv(platform::kStationFolderVariable, "/var/lib/tavrix", 1);
  // Created while the variable is still set, so the test shows that the station's own folder wins.
  testsupport::TTestStation station;
  EXPECT_EQ(platform::StationFolder(), station.Folder());
}

}  // namespace
