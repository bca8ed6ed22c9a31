// Photo deletion and measurement upload: answers, the job row, logs and what the terminal gets.
#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <optional>

#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "tests/photos/PhotoTestSupport.h"

namespace phototest {
namespace {

using starttest::ExpectLogLines;

// Path on the ISTP-SC side, used to pick the deletes out of the recorded terminal traffic; the
// station's own routes are "/inspectionDelPhoto" and "/delPhoto".
const char kDeletePath[] = "/api/inspection/photo";

// The defaults describe a PB photo of kOnline that is deleted successfully, so a table row names
// only the fields in which it differs. Designated initializers must keep the order of declaration,
// so a new field has to be placed with the existing rows in mind.
struct TDeleteCase {
  const char* name;
  std::string type = "PB";
  std::string protocol = kOnline;
  std::string offline = "0";
  std::optional<TTerminalAnswer> answer{};
  int db_version = 30;
  bool database_closed = false;
  std::string body = "OK";
  std::size_t terminal_deletes = 1;
  // Compared as one concatenated string. In SQL a NULL operand makes the whole concatenation NULL,
  // so "0|0|" also shows that the checksum becomes an empty string and not NULL.
  std::string row = "0|0|";  // pb, pb_folder, pb_crc32 afterwards
  // False for requests refused before anything is logged; the test then expects no log folder of
  // the current year.
  bool logged = true;
};

// Every job starts as "2|4|ABCD1234", so a case expecting that value says the row was left alone.
// With schema version 17 the counter and folder are reset but the checksum stays.
const TDeleteCase kDeleteCases[] = {
    {.name = "Deleted"},
    {.name = "TypeInOtherCase", .type = "pb"},
    {.name = "Refused",
     .answer = Refusal("530", "Fotografie neexistuje"),
     .body = "ERROR",
     .row = "2|4|ABCD1234"},
    {.name = "OldSchemaKeepsTheCrc", .db_version = 17, .row = "0|0|ABCD1234"},
    {.name = "DatabaseClosed",
     .database_closed = true,
     .body = "ERROR",
     .terminal_deletes = 0,
     .row = "2|4|ABCD1234"},
    {.name = "UnknownType",
     .type = "XY",
     .body = "ERROR",
     .terminal_deletes = 0,
     .row = "2|4|ABCD1234",
     .logged = false},
    {.name = "CodeWithBackslash",
     .protocol = "CZ-3201-24-05\\0001",
     .body = "ERROR",
     .terminal_deletes = 0,
     .row = "2|4|ABCD1234",
     .logged = false},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the bytes of the struct.
void PrintTo(const TDeleteCase& c, std::ostream* out) { *out << c.name; }

class DeleteTest : public PhotoTest, public ::testing::WithParamInterface<TDeleteCase> {
 protected:
  // The deletion log is filed under the current year and month, not under those in the inspection
  // code as the upload logs are. The month is padded, so May gives "05".
  std::string TodaysLog(const std::string& code) const {
    const Poco::DateTime now = Now();
    return ReadLog(Nastaveni.Slozka.LogPath + std::to_string(now.year()) + "\\" +
                   PadNumber(now.month(), 2) + "\\" + code + ".log");
  }
};

// Runs one table row: prepare the job row, choose how the terminal and the database behave, send
// the delete, then compare the answer, the terminal traffic, the row and the log.
TEST_P(DeleteTest, AnswersAndResetsAsTheTableSays) {
  const TDeleteCase& c = GetParam();
  AddJob(kOnline);
  Exec(std::string("UPDATE Jobs SET pb=2, pb_folder=4, pb_crc32='ABCD1234' WHERE "
                   "protocolNumber='") +
       kOnline + "'");
  SetDbVersion(c.db_version);
  TTerminalScript script;
  if (c.answer) script.Answers[TTerminalCall::DeletePhoto] = *c.answer;
  terminal_.SetDefaultScript(script);
  // Closed last, because adding the job, seeding its photo columns and setting the schema version
  // all need an open database.
  if (c.database_closed) firebird_->CloseDatabase(0);

  const TAnswer answer = Send("POST", "/inspectionDelPhoto",
                              {{"protocol", c.protocol}, {"imagetype", c.type}, {"offline", "1"}});

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, c.body);
  const std::vector<TTerminalRequest> deletes = TerminalRequests(kDeletePath);
  // An assertion that stops the test, so the access to deletes[0] below sees the expected number
  // of requests.
  ASSERT_EQ(deletes.size(), c.terminal_deletes);
  if (!deletes.empty()) {
    EXPECT_EQ(deletes[0].Method, "DELETE");
    // The terminal gets the type in lower case whichever case the device used: both "PB" and "pb"
    // arrive as "pb".
    EXPECT_EQ(starttest::JsonMember(deletes[0].Body, "photoType"), Poco::toLower(c.type));
  }
  // Must come before JobValue, which queries the same database.
  if (c.database_closed) firebird_->OpenDatabase(station_.PathOf("TAVRIX.FDB"));
  EXPECT_EQ(JobValue(kOnline, "pb || '|' || pb_folder || '|' || pb_crc32"), c.row);
  if (!c.logged) {
    EXPECT_FALSE(station_.Exists("Log/" + std::to_string(Now().year())));
    return;
  }
  std::vector<std::string> lines = {"Mazání fotografie", "-----------------"};
  // Expected only for a type received as exactly "PB"; the row that sends "pb" leaves this line
  // out.
  if (c.type == "PB") lines.push_back(" - typ fotografie : PB (předoboční pohled)");
  // "ANO" follows from the header offline=1 sent above. The last line reads 200 even for a refused
  // delete, since the failure is told by the body "ERROR" and not by the HTTP status.
  lines.insert(lines.end(),
               {" - off-line režim : ANO", "Odeslání odpovědi do zařízení",
                "-----------------------------", " - smazání fotografie    : 200 - OK"});
  ExpectLogLines(TodaysLog(kOnline), lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeleteTest, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal by the terminal gives 200 with "ERROR", but an exchange that cannot take place gives
// status 500 and a page naming the terminal path.
TEST_F(PhotoTest, DelPhotoIsTheSameRouteAndAFailedExchangeIsTheErrorPage) {
  AddJob(kOnline);
  EXPECT_EQ(Send("POST", "/delPhoto", {{"protocol", kOnline}, {"imagetype", "TCH"}}).body, "OK");
  UseTerminalPort(testsupport::FreeTcpPort());
  const TAnswer failed = Send("POST", "/delPhoto", {{"protocol", kOnline}, {"imagetype", "TCH"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("/api/inspection/photo"), std::string::npos) << failed.body;
}

const char kMeasurement[] = "CZ-123456-24-05-0001";

TEST_F(PhotoTest, MeasurementAcceptedAnswers1WithTheBodyAsAnsiText) {
  const std::string record = platform::Utf8ToAnsi("<mereni>Měření č. 1</mereni>");
  const TAnswer answer =
      Send("POST", "/inspectionMeasurement",
           {{"protokol", kMeasurement}, {"technik", "CZ-M-123456-000003"}}, record);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/html;charset=UTF-8");
  EXPECT_EQ(answer.body, "1");
  const std::vector<TTerminalRequest> requests = TerminalRequests("/api/inspection/measurement");
  ASSERT_EQ(requests.size(), 1u);
  // The member is called "base64" but carries the record as plain text. The request body went out
  // in ANSI bytes, while this comparison is with UTF-8 text.
  EXPECT_EQ(starttest::JsonMember(requests[0].Body, "base64"), "<mereni>Měření č. 1</mereni>");
  EXPECT_EQ(starttest::JsonMember(requests[0].Body, "userCode"), "CZ-M-123456-000003");
  EXPECT_EQ(ReadLog(Nastaveni.Slozka.LogPath + "2024\\05\\" + kMeasurement + ".log"), "");
}

TEST_F(PhotoTest, MeasurementRefusedAnswers0AndLogsEachOutput) {
  TTerminalScript script;
  script.Answers[TTerminalCall::Measurement] = Refusal("610", "Chybný formát měření");
  // This script is bound to the inspection code, unlike SetDefaultScript in the deletion test.
  terminal_.SetScript(kMeasurement, script);
  const TAnswer answer =
      Send("POST", "/inspectionMeasurement", {{"protokol", kMeasurement}, {"technik", "X"}}, "x");
  EXPECT_EQ(answer.body, "0");
  ExpectLogLines(ReadLog(Nastaveni.Slozka.LogPath + "2024\\05\\" + kMeasurement + ".log"),
                 {"NumericCode-610", "UserMessage-Chybný formát měření"});
}

// The codes tried are an empty one, one with backslashes and dots, and one with a slash. The
// closing request with a valid code gets 500 once the terminal port is changed, which shows that
// the earlier "0" answers came from checking the code and not from the exchange.
TEST_F(PhotoTest, MeasurementWithABadCodeAnswers0WithoutTheTerminal) {
  for (const char* code : {"", "CZ-1\\..\\x", "CZ-123456/24-05-0001"}) {
    EXPECT_EQ(Send("POST", "/inspectionMeasurement", {{"protokol", code}}, "x").body, "0");
  }
  EXPECT_EQ(terminal_.Requests().size(), 0u);
  UseTerminalPort(testsupport::FreeTcpPort());
  EXPECT_EQ(Send("POST", "/inspectionMeasurement", {{"protokol", kMeasurement}}, "x").status, 500);
}

}  // namespace
}  // namespace phototest
