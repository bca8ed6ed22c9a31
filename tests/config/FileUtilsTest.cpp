// The log writer and the version text.
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/uFileUtils.h"
#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace {

// These tests cover the log writer, from the bytes of one line to many threads sharing a file, and
// the version text and number. A ToLog call that names a file makes it current for the calling
// thread, and later calls without a name go on writing there; a thread that has named none writes
// the default file, here Self.Log. The fixture resets the current name before and after each test,
// because the same thread runs one test after the other. Success is reported by the return value,
// and content is checked byte by byte in the file.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { writer_.SetLogFileName(""); }
  void TearDown() override { writer_.SetLogFileName(""); }

  testsupport::TTestStation station_;
  // Must stay declared after station_, since members are initialized in order and the default name
  // is built from the station's folder.
  TFileUtils writer_{station_.Folder() + "Self.Log"};
};

TEST_F(FileUtilsTest, WritesAnsiBytesWithCrLfAndNoStampWithoutCas) {
  ASSERT_TRUE(writer_.ToLog(station_.PathOf("a.log"), "Načtení konfigurace", false));
  ASSERT_TRUE(writer_.ToLog("Žluťoučký kůň", false));
  // The UTF-8 text arrives as one byte per letter in Windows-1250: "č" is E8, "í" is ED, "Ž" is
  // 8E. The second line lands in the same file although its call names none.
  EXPECT_EQ(station_.ReadFile("a.log"),
            "Na\xE8ten\xED konfigurace\r\n"
            "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2\r\n");
}

TEST_F(FileUtilsTest, ControlCharactersOtherThanLineBreaksAndTabsAreWrittenAsQuestionMarks) {
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  // The literal is split after each escape, as a following "c", "d" or "e" would be read as one
  // more hex digit.
  const std::string text = std::string(
      "a\0b\x0B"
      "c\x0C"
      "d\x1B"
      "e\x7F"
      "f\tg\r\nh",
      16);
  ASSERT_TRUE(writer_.ToLog(station_.PathOf("d.log"), text, false));
  // Five characters are replaced one for one: 00, 0B, 0C, 1B and 7F. The tab and the line break
  // inside the text pass unchanged.
  EXPECT_EQ(station_.ReadFile("d.log"), "a?b?c?d?e?f\tg\r\nh\r\n");
}

/// Whether text begins with a time stamp "dd.mm.yyyy hh:nn:ss ".
bool StartsWithStamp(const std::string& text) {
  // A 9 stands for any digit and the other characters for themselves. With the closing blank the
  // form is 20 characters long, the offset at which the tests cut off the stamp.
  const std::string form = "99.99.9999 99:99:99 ";
  if (text.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // The cast is needed because the log holds bytes above 7F, and isdigit is undefined for
    // negative values.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (form[i] == '9' ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

TEST_F(FileUtilsTest, StampsOnlyNonEmptyTextWithCas) {
  ASSERT_TRUE(writer_.ToLog(station_.PathOf("b.log"), "řádek", true));
  // Empty text gives a bare line end whether or not a stamp is asked for, hence the two extra line
  // ends in the expected text.
  ASSERT_TRUE(writer_.ToLog("", true));
  ASSERT_TRUE(writer_.ToLog("", false));
  const std::string log = station_.ReadFile("b.log");
  EXPECT_TRUE(StartsWithStamp(log)) << log;
  // The minimum keeps substr from throwing when the log is shorter than a stamp, so the test then
  // fails by comparison. "dek" stands in a literal of its own because "d" and "e" are hex digits.
  EXPECT_EQ(log.substr(std::min<std::size_t>(20, log.size())),
            "\xF8\xE1"
            "dek\r\n\r\n\r\n");
}

TEST_F(FileUtilsTest, ThreeArgumentToLogLeavesTheFileCurrent) {
  const std::string file = station_.PathOf("Log/2024/05/CZ-1234-24-05-0001.log");
  ASSERT_TRUE(writer_.ToLog(station_.PathOf("c.log"), "first", false));
  EXPECT_EQ(writer_.LogFileName(), station_.PathOf("c.log"));
  ASSERT_TRUE(writer_.ToLog("second", false));
  EXPECT_EQ(station_.ReadFile("c.log"), "first\r\nsecond\r\n");
  // The default file is not even created when the thread named another one first.
  EXPECT_FALSE(station_.Exists("Self.Log"));
  EXPECT_FALSE(writer_.ToLog(file, "no folder", false)) << "ToLog creates no folders";
}

TEST_F(FileUtilsTest, ThreadWithoutChoiceWritesTheDefaultFile) {
  ASSERT_TRUE(writer_.ToLog(station_.PathOf("main.log"), "main", false));
  std::string seen_by_thread;
  std::thread other([&] {
    // The new thread starts without a choice of its own although the main thread has already made
    // one. The text is read only after join, so the two threads do not race for it.
    seen_by_thread = writer_.LogFileName();
    writer_.ToLog("default", false);
    writer_.ToLog(station_.PathOf("other.log"), "other", false);
  });
  other.join();
  EXPECT_EQ(seen_by_thread, station_.Folder() + "Self.Log");
  // The other thread switched to other.log in the meantime, which must not move this thread's
  // current file.
  EXPECT_EQ(writer_.LogFileName(), station_.PathOf("main.log"));
  ASSERT_TRUE(writer_.ToLog("main again", false));
  EXPECT_EQ(station_.ReadFile("Self.Log"), "default\r\n");
  EXPECT_EQ(station_.ReadFile("other.log"), "other\r\n");
  EXPECT_EQ(station_.ReadFile("main.log"), "main\r\nmain again\r\n");
}

TEST_F(FileUtilsTest, LinesOfManyThreadsStayWhole) {
  const std::string file = station_.PathOf("shared.log");
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // The results are not checked here; a failed write shows as a missing line in the count of
        // 4 * 200 = 800.
        writer_.ToLog(file, "thread " + std::to_string(t) + " line " + std::to_string(i), false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream log(station_.ReadFile("shared.log"));
  int count = 0;
  for (std::string line; std::getline(log, line); ++count) {
    // getline takes off the line feed only, so a whole line begins with "thread " and ends with
    // the carriage return. Two lines written into each other would break one of these checks or
    // the count.
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    ASSERT_EQ(line.back(), '\r') << line;
    ASSERT_NE(line.find(" line "), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

std::string Today() { return Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%d.%m.%Y"); }

TEST_F(FileUtilsTest, LinesOfOneCallStayTogetherBesideOtherThreadsAndCarryTodaysStamp) {
  const std::string file = station_.PathOf("batches.log");
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  // The day is taken before and after the threads run, as the test may pass midnight and both
  // dates are then right.
  const std::string day_before = Today();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string call = std::to_string(t) + "/" + std::to_string(i);
        // The three lines go out in one call and must not be parted by another thread. The empty
        // one in the middle gets no stamp even with stamps on.
        writer_.ToLog(file, {"begin " + call, "", "end " + call}, true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string day_after = Today();
  std::istringstream log(station_.ReadFile("batches.log"));
  int calls = 0;
  // The log is read in groups of three, so a single foreign line between them would shift the
  // groups and fail the checks below.
  for (std::string begin, empty, end; std::getline(log, begin); ++calls) {
    ASSERT_TRUE(std::getline(log, empty) && std::getline(log, end));
    ASSERT_TRUE(StartsWithStamp(begin) && StartsWithStamp(end)) << begin << end;
    const std::string day = begin.substr(0, 10);
    EXPECT_TRUE(day == day_before || day == day_after) << begin;
    // The stamp takes 20 characters and "begin " another 6, so the label starts at 26; 27 also
    // counts the closing carriage return. For "3/17" the line has 31 characters, and 31 - 27 = 4
    // remain.
    const std::string call = begin.substr(26, begin.size() - 27);
    EXPECT_EQ(begin.substr(20), "begin " + call + "\r");
    EXPECT_EQ(empty, "\r");
    // This check ties the group together: the last line must carry the label found in the first.
    EXPECT_EQ(end.substr(20), "end " + call + "\r");
  }
  EXPECT_EQ(calls, kThreads * kCalls);
}

TEST_F(FileUtilsTest, UnwritableFileGivesFalseWithoutThrowing) {
  // With a regular file in the folder's place the path cannot be opened, whatever rights the test
  // runs with.
  station_.WriteFile("Log", "a regular file where the Log folder should be");
  // Starts as true so that the false expected below can only come from the call.
  bool written = true;
  EXPECT_NO_THROW(written = writer_.ToLog(station_.PathOf("Log/Server/x.log"), "line", true));
  EXPECT_FALSE(written);
}

TEST(FileUtilsVersion, ClampsNumbersAndPacksTheOwnVersion) {
  // The build's version is 2.6.0.0: 2 * 65536, plus 6 * 256 from two numbers on.
  const struct {
    int numbers;
    const char* text;
    int packed;
  } cases[] = {
      {0, "2", 131072},     {1, "2", 131072},       {2, "2.6", 132608},
      {3, "2.6.0", 132608}, {4, "2.6.0.0", 132608}, {9, "2.6.0.0", 132608},
  };
  // The count of numbers is held between 1 and 4: 0 gives the same as 1, and 9 the same as 4. In
  // the packed form 2.6 is 131072 + 1536 = 132608, and the two zeros behind it add nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(TFileUtils::GetVersionStr(c.numbers), c.text) << c.numbers;
    EXPECT_EQ(TFileUtils::GetVersionStr("", c.numbers), c.text) << c.numbers;
    EXPECT_EQ(TFileUtils::GetVersionInt(c.numbers), c.packed) << c.numbers;
    EXPECT_EQ(TFileUtils::GetVersionInt("", c.numbers), c.packed) << c.numbers;
  }
  EXPECT_EQ(TFileUtils::GetVersionStr(platform::OwnModulePath(), 4), "2.6.0.0");
}

TEST(FileUtilsVersion, AForeignFileGivesZeros) {
  testsupport::TTestStation station;
  // The file has only the two letters a Windows program begins with and no version behind them. It
  // must give the same as a missing file: zeros, as many as asked for, and no exception.
  station.WriteFile("other.dll", "MZ");
  for (const std::string& file : {station.PathOf("other.dll"), station.PathOf("missing.dll")}) {
    EXPECT_EQ(TFileUtils::GetVersionStr(file, 1), "0");
    EXPECT_EQ(TFileUtils::GetVersionStr(file, 3), "0.0.0");
    EXPECT_EQ(TFileUtils::GetVersionStr(file, 4), "0.0.0.0");
    EXPECT_EQ(TFileUtils::GetVersionInt(file, 4), 0);
  }
}

}  // namespace
