// Names of the handlers' log files and the check of values that become part of a file name.
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/uNastaveni.h"
#include "tests/support/TestStation.h"
#include "web/uWebLogs.h"

namespace {

// Checks which values IsSafeFileNamePart accepts as part of a file name, and which names
// ErrorLogFileName and InspectionLogFileName build. The first check is a plain table. The second
// needs a fixture that points the global Nastaveni at a test station's folder, because the name
// functions take no folder argument.
struct TFileNameCase {
  std::string name;
  std::string value;
  bool safe;
};

class SafeFileNameTest : public ::testing::TestWithParam<TFileNameCase> {};

TEST_P(SafeFileNameTest, RefusesSeparatorsDrivesParentPartsControlsAndBadUtf8) {
  EXPECT_EQ(IsSafeFileNamePart(GetParam().value), GetParam().safe);
}

// Two dots in a row fail even inside "x..y", while a single dot passes. The Nul row states its
// length, 3, because a string made from the bare literal would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Values, SafeFileNameTest,
    ::testing::Values(
        TFileNameCase{"InspectionCode", "CZ-3306-24-05-0001", true},
        TFileNameCase{"Imei", "358240051111110", true},
        TFileNameCase{"CzechText", "Škoda Octavia", true}, TFileNameCase{"Empty", "", true},
        TFileNameCase{"SingleDot", "a.b", true}, TFileNameCase{"Slash", "a/b", false},
        TFileNameCase{"Backslash", "a\\b", false}, TFileNameCase{"DriveColon", "C:", false},
        TFileNameCase{"ParentPart", "..", false}, TFileNameCase{"ParentInside", "x..y", false},
        TFileNameCase{"LineFeed", "a\nb", false},
        TFileNameCase{"Nul", std::string("a\0b", 3), false},
        TFileNameCase{"Delete", "a\x7F", false},
        TFileNameCase{"LoneContinuationByte", "a\x80", false},
        TFileNameCase{"TruncatedSequence", "a\xC5", false},
        TFileNameCase{"OverlongSlash", "a\xC0\xAF", false},
        TFileNameCase{"Surrogate", "\xED\xA0\x80", false}),
    [](const auto& info) { return info.param.name; });

class LogNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from default settings, so values left by an earlier test cannot leak in. AppPath
    // comes before LogPath, which is built from it.
    Nastaveni = TNastaveni{};
    Nastaveni.Slozka.AppPath = station_.Folder();
    Nastaveni.Slozka.LogPath = Nastaveni.Slozka.AppPath + "Log\\";
  }

  testsupport::TTestStation station_;
};

TEST_F(LogNamesTest, ErrorLogIsBesideTheLogFolder) {
  EXPECT_EQ(ErrorLogFileName(), station_.Folder() + "Log\\-Chyby-.log");
}

TEST_F(LogNamesTest, InspectionLogIsInItsYearAndMonthFolderWhichIsCreated) {
  // The two-digit year 24 becomes "2024" and month 5 is padded to "05".
  EXPECT_EQ(InspectionLogFileName(24, 5, "CZ-3306-24-05-0001"),
            station_.Folder() + "Log\\2024\\05\\CZ-3306-24-05-0001.log");
  EXPECT_TRUE(station_.Exists("Log/2024/05"));
}

TEST_F(LogNamesTest, InspectionLogRefusesUnsafeCodesAndOddDates) {
  EXPECT_THROW(InspectionLogFileName(24, 5, "..\\..\\x"), std::invalid_argument);
  EXPECT_THROW(InspectionLogFileName(2024, 5, "CZ-1"), std::invalid_argument);
  EXPECT_THROW(InspectionLogFileName(24, -1, "CZ-1"), std::invalid_argument);
  // The refusals must come before any folder is created.
  EXPECT_FALSE(station_.Exists("Log"));
}

}  // namespace
