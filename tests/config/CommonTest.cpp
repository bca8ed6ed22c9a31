// The uCommon helpers.
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/uCommon.h"
#include "tests/support/TestStation.h"

namespace {

// These tests pin the exact results of the shared helpers: number padding, date parsing and
// formatting, file checksums and times, and folder listing. Most are plain input and output pairs.
// Those that touch files create a TTestStation first, whose temporary folder also serves drive
// paths, so a file written as "drive_c/Photo/..." is read back as "C:\Photo\...". ListFilesTest
// builds one small folder tree anew for each of its tests. The time zone test changes the
// environment of the whole process and must put it back before it ends.
struct PadCase {
  int value;
  int width;
  bool zeros;
  const char* expected;
};

TEST(PadNumber, PadsLeftTreatsMinusOneAsZeroAndNeverCuts) {
  // The width is a minimum, so 123 at width 2 stays whole. Only -1 turns into zero; another
  // negative number keeps its sign, which counts as a character and ends up behind the filling, as
  // -5 at width 3 gives "0-5".
  const PadCase cases[] = {
      {-1, 2, true, "00"}, {7, 2, true, "07"},   {123, 2, true, "123"}, {7, 3, false, "  7"},
      {0, 0, true, "0"},   {12, 2, false, "12"}, {-5, 3, true, "0-5"},  {2024, 4, true, "2024"},
  };
  for (const PadCase& c : cases) {
    EXPECT_EQ(PadNumber(c.value, c.width, c.zeros), c.expected)
        << c.value << " width " << c.width << " zeros " << c.zeros;
  }
}

TEST(TextToDateTime, XmlFormIgnoresFractionAndZone) {
  // The offset is dropped, not applied: 07:05:09 with +01:00 stays 07:05:09 and does not become
  // 06:05:09.
  const Poco::DateTime result = TextToDateTime("2024-01-18T07:05:09.123+01:00", MinDateTime());
  EXPECT_EQ(result, Poco::DateTime(2024, 1, 18, 7, 5, 9));
  EXPECT_EQ(result.millisecond(), 0);
  EXPECT_EQ(TextToDateTime("2024-12-31T23:59:59", MinDateTime()),
            Poco::DateTime(2024, 12, 31, 23, 59, 59));
}

TEST(TextToDateTime, EmptyTextGivesTheDefault) {
  const Poco::DateTime fallback(2000, 2, 3, 4, 5, 6);
  EXPECT_EQ(TextToDateTime("", fallback), fallback);
}

TEST(TextToDateTime, XmlFormWithANonNumericFieldThrows) {
  // A text that has the XML form but a bad field throws and ignores the default, unlike the locale
  // form below. A letter field, missing seconds and month 13 all end in the same exception type.
  EXPECT_THROW(TextToDateTime("2024-xx-18T07:05:09", MinDateTime()), Poco::SyntaxException);
  EXPECT_THROW(TextToDateTime("2024-01-18T07:05", MinDateTime()), Poco::SyntaxException);
  EXPECT_THROW(TextToDateTime("2024-13-18T07:05:09", MinDateTime()), Poco::SyntaxException);
}

TEST(TextToDateTime, LocaleFormParsesOrGivesTheDefault) {
  const Poco::DateTime fallback(2000, 1, 1);
  EXPECT_EQ(TextToDateTime("18.01.2024 07:05:09", fallback), Poco::DateTime(2024, 1, 18, 7, 5, 9));
  EXPECT_EQ(TextToDateTime("18.01.2024", fallback), Poco::DateTime(2024, 1, 18));
  // Day and month may have a single digit, and seconds that are left out count as 0.
  EXPECT_EQ(TextToDateTime("8.1.2024 7:05", fallback), Poco::DateTime(2024, 1, 8, 7, 5, 0));
  // The date must exist in the calendar: 31 February is neither moved into March nor reported by
  // an exception.
  EXPECT_EQ(TextToDateTime("31.02.2024", fallback), fallback);
  EXPECT_EQ(TextToDateTime("nonsense", fallback), fallback);
  // With a blank in place of the "T" this does not count as the XML form, so it gives the default
  // where a malformed XML text would throw.
  EXPECT_EQ(TextToDateTime("2024-01-18 07:05:09", fallback), fallback);
}

TEST(DateTimes, MinDateTimeAndXmlText) {
  EXPECT_EQ(MinDateTime(), Poco::DateTime(1753, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(DateTimeToXmlText(Poco::DateTime(2024, 1, 18, 7, 5, 0)), "2024-01-18T07:05:00");
  EXPECT_EQ(DateTimeToXmlText(Poco::DateTime(1999, 12, 31, 23, 9, 8)), "1999-12-31T23:09:08");
}

TEST(DateTimes, FileTimeToDateTimeGivesLocalTime) {
  const char* old_tz = std::getenv("TZ");
  // The text is copied because the setenv below may overwrite the storage getenv points to.
  // Afterwards old_tz serves only to tell an unset variable from a set one.
  const std::string saved = old_tz ? old_tz : "";
  // In this POSIX notation the sign is reversed: "CET-1" is one hour ahead of UTC. Summer time
  // runs from the last Sunday of March to the last Sunday of October, so 06:05 UTC becomes 07:05
  // in January and 08:05 in July.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // The C library has to reread TZ after each change, here and again after the old value is back.
  tzset();
  const Poco::Timestamp winter = Poco::DateTime(2024, 1, 18, 6, 5, 0).timestamp();
  const Poco::Timestamp summer = Poco::DateTime(2024, 7, 18, 6, 5, 0).timestamp();
  // Both conversions must run while the test zone is in force; the results are compared only after
  // the old zone is restored.
  const Poco::DateTime local_winter = FileTimeToDateTime(winter);
  const Poco::DateTime local_summer = FileTimeToDateTime(summer);
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(local_winter, Poco::DateTime(2024, 1, 18, 7, 5, 0));
  EXPECT_EQ(local_summer, Poco::DateTime(2024, 7, 18, 8, 5, 0));
}

TEST(SmallHelpers, IncludeBackslashBoolToIntAnoNe) {
  EXPECT_EQ(IncludeBackslash(""), "\\");
  EXPECT_EQ(IncludeBackslash("C:\\Photo"), "C:\\Photo\\");
  EXPECT_EQ(IncludeBackslash("C:\\Photo\\"), "C:\\Photo\\");
  // Only a backslash counts as a closing separator, so a path ending in a slash still gets one.
  EXPECT_EQ(IncludeBackslash("/tmp/x/"), "/tmp/x/\\");
  EXPECT_EQ(BoolToInt(true), 1);
  EXPECT_EQ(BoolToInt(false), 0);
  EXPECT_EQ(AnoNe(true), "ANO");
  EXPECT_EQ(AnoNe(false), "NE");
}

TEST(FileCRC32, GivesUpperCaseHexOfTheBytesOrEmptyText) {
  testsupport::TTestStation station;
  station.WriteFile("digits.txt", "123456789");
  station.WriteFile("drive_c/Photo/empty.jpg", "");
  // CBF43926 is the well-known check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(FileCRC32(station.PathOf("digits.txt")), "CBF43926");
  // An empty file has a checksum of its own, eight zeros, which callers can tell from the empty
  // text given for a missing file or a folder.
  EXPECT_EQ(FileCRC32("C:\\Photo\\empty.jpg"), "00000000");
  EXPECT_EQ(FileCRC32(station.PathOf("missing.txt")), "");
  EXPECT_EQ(FileCRC32(station.Folder()), "");
}

TEST(FileCreationTime, IsNowForANewFileAndForAMissingOne) {
  testsupport::TTestStation station;
  station.WriteFile("photo.jpg", "x");
  const Poco::Timespan tolerance(5, 0);
  const Poco::DateTime now = Now();
  // The file is made before now is read, so the difference may be negative and needs the absolute
  // value. totalSeconds drops the fraction, so 5.9 seconds would still pass as 5.
  EXPECT_LE(std::abs((FileCreationTime(station.PathOf("photo.jpg")) - now).totalSeconds()),
            tolerance.totalSeconds());
  EXPECT_LE(std::abs((FileCreationTime(station.PathOf("none.jpg")) - now).totalSeconds()),
            tolerance.totalSeconds());
}

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each folder level holds exactly one "*pb" picture, which makes the order of hits
    // predictable. The "JPG" in capitals checks that case is ignored, while b_zb.jpg and README
    // must be passed over.
    station_.WriteFile("drive_c/Photo/sub/deeper/d_pb.jpg", "d");
    station_.WriteFile("drive_c/Photo/sub/c_pb.JPG", "c");
    station_.WriteFile("drive_c/Photo/a_pb.jpg", "a");
    station_.WriteFile("drive_c/Photo/b_zb.jpg", "b");
    station_.WriteFile("drive_c/Photo/README", "r");
  }
  testsupport::TTestStation station_;
};

TEST_F(ListFilesTest, ListsTopFolderHitsBeforeThoseOfSubFolders) {
  // The entry already present shows that ListFiles appends to the list and does not clear it.
  std::vector<std::string> list{"kept"};
  std::vector<std::string> called;
  ListFiles("C:\\Photo", "*pb", "jpg", list,
            [&called](const std::string& path) { called.push_back(path); });
  const std::vector<std::string> expected{"kept", "C:\\Photo\\a_pb.jpg", "C:\\Photo\\sub\\c_pb.JPG",
                                          "C:\\Photo\\sub\\deeper\\d_pb.jpg"};
  EXPECT_EQ(list, expected);
  // The callback receives the new hits only, in list order, hence the comparison from the second
  // entry on.
  EXPECT_EQ(called, std::vector<std::string>(expected.begin() + 1, expected.end()));
}

TEST_F(ListFilesTest, StarDotStarMatchesEverythingIncludingDotEntriesAndFolders) {
  std::vector<std::string> list;
  // The closing backslash must not be doubled in the results. "*" as extension also takes names
  // without one, such as "deeper" and the dot entries.
  ListFiles("C:\\Photo\\sub\\", "*", "*", list);
  std::vector<std::string> top(list.begin(), list.begin() + 4);
  // The order inside one folder is left open, so each folder's share is sorted before comparing.
  // The first four entries belong to "sub", the remaining three to "deeper"; the dot entries are
  // listed but not descended into, or the count would not be seven.
  std::sort(top.begin(), top.end());
  const std::vector<std::string> expected_top{"C:\\Photo\\sub\\.", "C:\\Photo\\sub\\..",
                                              "C:\\Photo\\sub\\c_pb.JPG", "C:\\Photo\\sub\\deeper"};
  EXPECT_EQ(top, expected_top);
  ASSERT_EQ(list.size(), 7u);
  std::vector<std::string> deeper(list.begin() + 4, list.end());
  std::sort(deeper.begin(), deeper.end());
  const std::vector<std::string> expected_deeper{"C:\\Photo\\sub\\deeper\\.",
                                                 "C:\\Photo\\sub\\deeper\\..",
                                                 "C:\\Photo\\sub\\deeper\\d_pb.jpg"};
  EXPECT_EQ(deeper, expected_deeper);
}

TEST_F(ListFilesTest, MissingFolderAddsNothing) {
  std::vector<std::string> list;
  ListFiles("C:\\Nothing", "*", "*", list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
