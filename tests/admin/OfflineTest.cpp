// The tablets' small routes: off-line protocol numbers, the free-number checks, the device log
// and the constant answers.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "config/uCommon.h"
#include "tests/admin/AdminTestSupport.h"

namespace admintest {
namespace {

using webtest::TAnswer;

// The tests steer the server from two sides: they lay out folders and files in the station, and
// they send requests whose parameters travel as headers. Every parameter is plain text, so the
// helpers can also carry values that are not numbers.
class OfflineTest : public AdminTest {
 protected:
  // Missing parent folders are created too, so a path such as 2024/05/CZ-3201-24-55-9001 needs one
  // call. A test that never calls this and writes no file there runs without the OFF_LINE folder.
  void MakeFolder(const std::string& relative) {
    Poco::File(station_.PathOf("drive_c/OFF_LINE/" + relative)).createDirectories();
  }
  TAnswer NextNumber(const std::string& stk, const std::string& rok, const std::string& mesic) {
    return PostHeaders("/cisloProtokoluTraktor",
                       {{"cislo_stk", stk}, {"rok", rok}, {"mesic", mesic}, {"sme", "1"}});
  }
  // The body is "0" when the protocol's folder exists and "1" when the number is free.
  TAnswer IsFree(const std::string& stk, const std::string& rok, const std::string& mesic,
                 const std::string& protokol) {
    return PostHeaders(
        "/protokolTraktoruVolny",
        {{"cislo_stk", stk}, {"rok", rok}, {"mesic", mesic}, {"protokol", protokol}});
  }
  // A log that was never written reads as an empty string, so a comparison with the expected text
  // fails cleanly instead of stopping at a missing file.
  std::string DeviceLog(const std::string& imei) {
    return station_.Exists("Log/IMEI/" + imei + ".log")
               ? station_.ReadFile("Log/IMEI/" + imei + ".log")
               : "";
  }
};

// Without a matching folder the first number is 9001. A folder whose ending is not a number still
// moves the count: 1004 has only "abc" and gets 9002, the same as if the folder were 9001. Numbers
// below the start do not lower it: 1005 has 100 and 12000 and gets 12001.
TEST_F(OfflineTest, NextTractorNumberFollowsTheFoldersOfItsPrefix) {
  // Each case has a station number of its own: the server remembers the numbers it gave.
  struct TCase {
    std::string stk;
    std::vector<std::string> folders;
    std::string answer;
  };
  const std::vector<TCase> cases{
      {"1001", {}, "9001"},
      {"1002", {"CZ-1002-24-05-9001", "CZ-1002-24-05-9002", "CZ-1002-24-05-9003"}, "9004"},
      // Listed by name: 9003 before X (not a number, so 9001): 9004, then 9005.
      {"1003", {"CZ-1003-24-05-X", "CZ-1003-24-05-9003"}, "9005"},
      {"1004", {"CZ-1004-24-05-abc"}, "9002"},
      {"1005", {"CZ-1005-24-05-12000", "CZ-1005-24-05-100"}, "12001"},
      // Other prefixes, letter case and files do not count.
      {"1006", {"CZ-1006-24-06-9500", "cz-1006-24-05-9500", "CZ-10060-24-05-9500"}, "9001"},
      // A number beyond 32 bits is not a number.
      {"1007", {"CZ-1007-24-05-99999999999"}, "9002"},
  };
  // The prefix is that of case 1006, so counting this file would turn the expected 9001 into 9701.
  station_.WriteFile("drive_c/OFF_LINE/CZ-1006-24-05-9700", "a file, not a folder");
  for (const TCase& test : cases) {
    // Case 1003 creates X before 9003, the reverse of the order by name, so its answer must not
    // depend on the order of creation.
    for (const std::string& folder : test.folders) MakeFolder(folder);
    const TAnswer answer = NextNumber(test.stk, "24", "05");
    EXPECT_EQ(answer.status, 200) << test.stk;
    EXPECT_EQ(answer.content_type, "text/html");
    EXPECT_EQ(answer.body, test.answer) << test.stk;
  }
}

// Both the memory of given numbers and the folders count, and the higher one wins. After 9001 and
// 9002 were given, a folder 9001 changes nothing and 9003 follows; a folder 9500 overtakes the
// memory and 9501 follows. Another month has a count of its own and starts at 9001 again.
TEST_F(OfflineTest, NextTractorNumberNeverRepeatsANumberItGave) {
  EXPECT_EQ(NextNumber("2001", "24", "05").body, "9001");  // no off-line folder at all
  EXPECT_EQ(NextNumber("2001", "24", "05").body, "9002");
  MakeFolder("CZ-2001-24-05-9001");
  EXPECT_EQ(NextNumber("2001", "24", "05").body, "9003");
  MakeFolder("CZ-2001-24-05-9500");
  EXPECT_EQ(NextNumber("2001", "24", "05").body, "9501");
  EXPECT_EQ(NextNumber("2001", "24", "06").body, "9001");
}

// Finding the next number and remembering it must be one step in the server; otherwise two
// requests could read the same state and get the same number. The folder 9010 makes 9011 the
// lowest possible answer.
TEST_F(OfflineTest, ParallelTabletsGetDifferentNumbers) {
  MakeFolder("CZ-3001-24-05-9010");
  constexpr int kTablets = 32;
  std::vector<std::string> numbers(kTablets);
  std::vector<std::thread> tablets;
  for (int i = 0; i < kTablets; ++i) {
    // Each thread writes only its own element of a vector that is already at full size, so the
    // threads need no lock. The index is captured by value because the loop goes on changing it.
    tablets.emplace_back([&, i] { numbers[i] = NextNumber("3001", "24", "05").body; });
  }
  for (std::thread& tablet : tablets) tablet.join();
  const std::set<std::string> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTablets));
  for (const std::string& number : numbers) EXPECT_GE(std::stoi(number), 9011);
}

// 2147483648 is one more than the highest signed 32-bit number. Trailing text as in "24x" and a
// sign without digits are refused as well, while "-24" passes at the end.
TEST_F(OfflineTest, RokMustBeA32BitNumber) {
  for (const std::string& rok :
       std::vector<std::string>{"", "abc", "24x", "2147483648", std::string(40, '9'), "+"}) {
    const TAnswer answer = NextNumber("4001", rok, "05");
    EXPECT_EQ(answer.status, 500) << rok;
    EXPECT_NE(answer.body.find("Internal Application Error"), std::string::npos);
  }
  EXPECT_EQ(NextNumber("4001", "-24", "x").status, 200);  // mesic is not read as a number
}

// The year 24 is looked up in the folder 2024. The months 55 and 75 are looked up in 05 and 25,
// fifty less, while the name of the protocol folder keeps the month as it was sent. For that
// reason "5" does not find CZ-3201-24-05-9002.
TEST_F(OfflineTest, FreeProtocolCheckLooksInTheYearAndMonthFolder) {
  MakeFolder("2024/05/CZ-3201-24-55-9001");
  MakeFolder("2024/25/CZ-3201-24-75-9001");
  MakeFolder("2024/05/CZ-3201-24-05-9002");
  struct TCase {
    std::string rok, mesic, protokol, answer;
  };
  const std::vector<TCase> cases{{"24", "55", "9001", "0"},
                                 {"24", "75", "9001", "0"},
                                 {"24", "05", "9002", "0"},
                                 {"24", "5", "9002", "1"},
                                 {"24", "55", "9002", "1"},
                                 {"23", "55", "9001", "1"},
                                 {"24", "05", "../05/CZ-3201-24-05-9002", "1"},
                                 {"24", "05", "9002\\..", "1"},
                                 {"24", "05", "C:", "1"},
                                 {"-2000", "05", "1", "1"}};
  // Protocols with path separators or a drive colon are answered like any number without a folder:
  // status 200 and "1".
  for (const TCase& test : cases) {
    const TAnswer answer = IsFree("3201", test.rok, test.mesic, test.protokol);
    EXPECT_EQ(answer.status, 200) << test.mesic << " " << test.protokol;
    EXPECT_EQ(answer.body, test.answer) << test.mesic << " " << test.protokol;
  }
  // Unlike the request for the next number, this check needs the month as a number too, since the
  // folder is derived from it. Forty digits overflow and give the same error as a letter.
  for (const auto& [rok, mesic] : std::vector<std::pair<std::string, std::string>>{
           {"x", "05"}, {"24", "x"}, {std::string(40, '1'), "05"}, {"24", std::string(40, '1')}}) {
    EXPECT_EQ(IsFree("3201", rok, mesic, "9001").status, 500) << rok << " " << mesic;
  }
}

// Asking must not create the folder, so its absence is checked after each of the two requests.
// Station 5001 appears in no other test here, because the server's memory of given numbers would
// change the 9001.
TEST_F(OfflineTest, FreeProtocolWithoutTheOffLineFolderIsFree) {
  EXPECT_EQ(IsFree("3201", "24", "05", "9001").body, "1");
  EXPECT_FALSE(station_.Exists("drive_c/OFF_LINE"));
  EXPECT_EQ(NextNumber("5001", "24", "05").body, "9001");
  EXPECT_FALSE(station_.Exists("drive_c/OFF_LINE"));
}

// Only the year and month parts have to be numbers: 2x and 0x fail, and CZ-3201-24 fails because
// it ends before the month. The first letters are not checked, so a Č, which takes two bytes in
// UTF-8, is accepted.
TEST_F(OfflineTest, ProtocolNumberPositionsMustBeNumbers) {
  struct TCase {
    std::string protokol;
    int status;
  };
  for (const TCase& test : std::vector<TCase>{{"CZ-3201-24-05-0001", 200},
                                              {"CZ-3201-2x-05-0001", 500},
                                              {"CZ-3201-24-0x-0001", 500},
                                              {"CZ-3201-24", 500},
                                              {"ČZ-3201-24-05-0001", 200},
                                              {"", 500}}) {
    const TAnswer answer = PostHeaders("/protokolVolny", {{"protokol", test.protokol}});
    EXPECT_EQ(answer.status, test.status) << test.protokol;
    if (test.status == 200) {
      EXPECT_EQ(answer.body, "OK");
    }
  }
}

TEST_F(OfflineTest, ConstantAnswers) {
  EXPECT_EQ(PostHeaders("/stornoProhlidky", {}).body, "OK");
  const TAnswer traktor = webtest::Get(Port(), "/protokolTraktor");
  EXPECT_EQ(traktor.body, "0000/9001");
  EXPECT_EQ(traktor.content_type, "text/html");
}

// The manufacturer "---" leaves out the device block, so the first log holds only the dated body;
// the second has the block in front. The body arrives as UTF-8 and is stored as Windows-1250, one
// byte for each Czech letter. Line breaks inside the body stay, and one more closes the entry.
TEST_F(OfflineTest, DeviceLogWritesTheDeviceBlockAndTheDatedBody) {
  const std::string today = PadNumber(Now().day(), 2) + "." + PadNumber(Now().month(), 2) + "." +
                            PadNumber(Now().year(), 4);
  EXPECT_EQ(PostHeaders("/mobilLog", {{"imei", "356938035643809"}, {"vyrobce", "---"}},
                        "Spuštění aplikace\r\nřádek 2")
                .body,
            "OK");
  // The literal is split after \xE1 because a hexadecimal escape takes in every hexadecimal digit
  // that follows, and the "de" of the next word would become part of it. The other split literals
  // here have the same reason.
  EXPECT_EQ(DeviceLog("356938035643809"), today +
                                              " Spu\x9At\xECn\xED aplikace\r\n\xF8\xE1"
                                              "dek 2\r\n");
  // The byte \xC3 announces a character of two bytes, but \x28 is an ordinary opening bracket and
  // cannot continue it.
  EXPECT_EQ(PostHeaders("/mobilLog",
                        {{"imei", "356938035643810"},
                         {"vyrobce", "Samsung"},
                         {"oznaceni", "SM-T505"},
                         {"model", "Galaxy Tab A7"},
                         {"os", "11"},
                         {"sdk", "30"}},
                        "bad \xC3\x28 byte")
                .body,
            "OK");
  EXPECT_EQ(DeviceLog("356938035643810"),
            "\r\nInformace p\xF8ipojen\xE9ho za\xF8\xEDzen\xED\r\n"
            "------------------------------\r\nV\xFDrobce: Samsung\r\nOzna\xE8"
            "en\xED: SM-T505\r\nModel: Galaxy Tab A7\r\nOS: 11\r\nSDK: 30\r\n\r\n" +
                today + " bad ?( byte\r\n");  // the invalid byte alone is replaced
}

// A refused name is still answered with "OK", so the answer tells nothing and the files left in
// the station have to be examined.
TEST_F(OfflineTest, DeviceLogRefusesDeviceNamesThatLeaveItsFolder) {
  for (const char* imei : {"../escape", "..\\escape", "a/b", "C:x", "..", "\xFF"}) {
    EXPECT_EQ(PostHeaders("/mobilLog", {{"imei", imei}, {"vyrobce", "---"}}, "body").body, "OK")
        << imei;
  }
  // A control character never reaches the handler: the transport refuses the header.
  EXPECT_EQ(PostHeaders("/mobilLog", {{"imei", "x\x01y"}, {"vyrobce", "---"}}, "body").status, 400);
  // Values the transport cannot carry arrive empty and go to the log of the empty name.
  std::vector<std::string> files;
  // Listing a folder that does not exist throws in Poco, so its existence is asked first. No
  // folder at all is a valid result too, and then the loop has nothing to check.
  if (station_.Exists("Log/IMEI")) Poco::File(station_.PathOf("Log/IMEI")).list(files);
  for (const std::string& file : files) EXPECT_EQ(file, ".log");
  EXPECT_FALSE(station_.Exists("Log/escape.log"));
  EXPECT_FALSE(station_.Exists("escape.log"));
  EXPECT_FALSE(station_.Exists("Log/IMEI/a"));
}

// Every body begins and ends with the digit of its device. Two mixed entries would therefore show
// as a wrong length or as two different digits in one line. The number of devices must stay below
// ten, or the digit would become two characters and the length check would fail.
TEST_F(OfflineTest, ParallelDevicesWriteWholeLines) {
  constexpr int kDevices = 8;
  constexpr int kRounds = 10;
  const std::string body(200 * 1024, 'x');  // large bodies make interleaving likely if unguarded
  std::vector<std::thread> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        PostHeaders("/mobilLog", {{"imei", "shared"}, {"vyrobce", "---"}},
                    std::to_string(i) + body + std::to_string(i));
      }
    });
  }
  for (std::thread& device : devices) device.join();
  const std::string log = DeviceLog("shared");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(at, end - at);
    // The date takes ten characters and the space after it one, which makes 11; the two digits add
    // 2. With the body of 204800 that is 204813, and the first digit stands at index 11.
    ASSERT_EQ(line.size(), 11 + 2 + body.size());
    EXPECT_EQ(line[11], line.back());
    ++lines;
    at = end + 2;
  }
  // Eight devices with ten rounds each make 80 lines, so a lost entry is noticed even when all the
  // others are whole.
  EXPECT_EQ(lines, static_cast<std::size_t>(kDevices * kRounds));
}

}  // namespace
}  // namespace admintest
