// "/inspectionStart2" for inspection codes: every answer the device can get, the rows it leaves,
// and the routes that lead to it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "tests/start/StartTestSupport.h"

namespace starttest {
namespace {

// Rows that end with the error page expect this type too, because the test compares it before it
// looks at the status.
const char kTextType[] = "text/html;charset=UTF-8";
const char k200[] = "200/Chybné vstupní parametry (kód technika).";
const char k201[] = "201/Chybné vstupní parametry (kód prohlídky).";
const char k906[] = "906/Off-line prohlídka mimo ISTP-SC není podporována.";
const char k912[] =
    "912/Databáze není dostupná, zkuste opakovat opakovat, jinak kontaktujte správce sítě.";
// Only the beginning of the answer: rows that use it append two carriage returns and the name of
// the technician who holds the inspection.
const char k903[] = "903/Prohlídku již zahájil technik ";
// Parts are split by slashes: number, message, technician's name, make and model, registration
// number. Rows where the message or the technician differs write out the whole text themselves.
const char kStarted[] = "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456";
const char kErrorTitle[] = "Zahájení prohlídky [inspectionStart2]";

/// One row of the answer table: the request, how the station stands before it, and what
/// the device gets.
struct TAnswerCase {
  // It also becomes the last part of the test's name, so it must be unique in the table and hold
  // only letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string technik{};
  std::string protokol{};
  // Replaces the terminal's answer to the inspection start alone, and only after the start made
  // for started_by, which still gets the standard answer.
  std::optional<TTerminalAnswer> start_answer{};  // the terminal's answer; success when empty
  // When this is not empty, the test makes a real start of the same code through the server first,
  // so the blocking job comes from the server and not from a hand-written row.
  std::string started_by{};                       // a start of the code before, by this technician
  bool database_closed = false;
  int status = 200;
  std::string body{};  // whole body, or a part of the error page for status 500
  // Counted from the moment the recorded requests are cleared, so the start made for started_by is
  // not included. Zero therefore means that the start under test was answered without asking the
  // terminal.
  std::size_t terminal_starts = 0;
  // Looked up by the code exactly as it was sent: for "S3201-24-05-0001" the row must be stored in
  // that short form. Not checked when the database is closed.
  int jobs = 0;                          // Jobs rows of the code in status 2 afterwards
  std::vector<std::string> error_log{};  // without time stamps; empty: no error log
  // Tells whether a log folder of an inspection must exist afterwards. It is false for the
  // refusals that come before that log is begun, and true for those that come later, even when the
  // terminal is not asked.
  bool inspection_log = true;
};

// Assigns the whole output list, so the answer carries just these two values. The message takes
// the place of "OK" in the device's answer: "Zahájeno" gives "100/Zahájeno/...".
TTerminalAnswer WithUserMessage(const std::string& message) {
  TTerminalAnswer answer;
  answer.Outputs = {{"NumericCode", "1"}, {"UserMessage", message}};
  return answer;
}

// The path names the element left out of the answer. The same path is expected in the text of the
// error page, so the two must be spelled alike in a row.
TTerminalAnswer Omitting(const std::string& path) {
  TTerminalAnswer answer;
  answer.Omit = {path};
  return answer;
}

// The rows also fix the order of the checks. "CZ-X-..." is refused before the inspection log
// exists, while "ABC" gets further: it gets 903 when someone else has started the code, and 200
// with an inspection log when nobody has. Codes differ by their month part: 55 is refused with
// 906, 75 is started through the terminal. Members a row does not name keep the defaults of
// TAnswerCase.
const TAnswerCase kAnswerCases[] = {
    {.name = "DatabaseClosed",
     .technik = kNovak,
     .protokol = kInspection,
     .database_closed = true,
     .body = k912,
     .error_log = {kErrorTitle, std::string("#") + k912},
     .inspection_log = false},
    {.name = "TechnicianCodeNotValid",
     .technik = "CZ-X-3201-000001-000001",
     .protokol = kInspection,
     .body = k200,
     .error_log = {kErrorTitle, std::string("#") + k200,
                   " - kód technika : CZ-X-3201-000001-000001", " - kód verze app: 13"},
     .inspection_log = false},
    {.name = "TechnicianCodeWithNonAsciiDigit",
     .technik = "CZ-T-3201-00000Ž-000001",
     .protokol = kInspection,
     .body = k200,
     .error_log = {kErrorTitle, std::string("#") + k200,
                   " - kód technika : CZ-T-3201-00000Ž-000001", " - kód verze app: 13"},
     .inspection_log = false},
    {.name = "InspectionCodeNotValid",
     .technik = kNovak,
     .protokol = "CZ-3201-24-05-00X1",
     .body = k201,
     .error_log = {kErrorTitle, std::string("#") + k201, " - kód prohlídky: CZ-3201-24-05-00X1",
                   " - kód verze app: 13"},
     .inspection_log = false},
    {.name = "InspectionCodeWithPathCharacters",
     .technik = kNovak,
     .protokol = "..\\..\\x",
     .body = k201,
     .error_log = {kErrorTitle, std::string("#") + k201, " - kód prohlídky: ..\\..\\x",
                   " - kód verze app: 13"},
     .inspection_log = false},
    {.name = "OfflineCode",
     .technik = kNovak,
     .protokol = "CZ-3201-24-55-0001",
     .body = k906,
     .error_log = {kErrorTitle, std::string("#") + k906, " - kód prohlídky: CZ-3201-24-55-0001"},
     .inspection_log = false},
    {.name = "TerminalRefuses",
     .technik = kNovak,
     .protokol = kInspection,
     .start_answer = Refusal("305", "Technik nemá ukončenou předchozí prohlídku."),
     .body = "305/Technik nemá ukončenou předchozí prohlídku.",
     .terminal_starts = 1},
    {.name = "TerminalAnswersStatus500",
     .technik = kNovak,
     .protokol = kInspection,
     .start_answer = WithStatus(500),
     .body = "/",
     .terminal_starts = 1},
    {.name = "TerminalAnswersGarbage",
     .technik = kNovak,
     .protokol = kInspection,
     .start_answer = WithBody("<html>busy</html>"),
     .body = "/",
     .terminal_starts = 1},
    {.name = "TerminalAnswersJsonOfAnotherShape",
     .technik = kNovak,
     .protokol = kInspection,
     .start_answer = WithBody(R"({"result":{"isSuccess":"true","outputs":{}}})"),
     .body = "/",
     .terminal_starts = 1},
    {.name = "TerminalAnswersWithoutPhotoArray",
     .technik = kNovak,
     .protokol = kInspection,
     .start_answer = Omitting("inspectionInfo.photos"),
     .status = 500,
     .body = "inspectionInfo.photos",
     .terminal_starts = 1},
    {.name = "Started",
     .technik = kNovak,
     .protokol = kInspection,
     .body = kStarted,
     .terminal_starts = 1,
     .jobs = 1},
    {.name = "StartedWithUserMessage",
     .technik = kNovak,
     .protokol = kInspection,
     .start_answer = WithUserMessage("Zahájeno"),
     .body = "100/Zahájeno/Jan Novák/ŠKODA - OCTAVIA/5A2 3456",
     .terminal_starts = 1,
     .jobs = 1},
    {.name = "StartedOfflineThroughTerminal",
     .technik = kNovak,
     .protokol = "CZ-3201-24-75-0001",
     .body = kStarted,
     .terminal_starts = 1,
     .jobs = 1},
    {.name = "StartedFromTheShortForm",
     .technik = kNovak,
     .protokol = "S3201-24-05-0001",
     .body = kStarted,
     .terminal_starts = 1,
     .jobs = 1},
    {.name = "StartedByUnknownTechnician",
     .technik = kUnknownTechnician,
     .protokol = kInspection,
     .body = "100/OK/NEW/ŠKODA - OCTAVIA/5A2 3456",
     .terminal_starts = 1,
     .jobs = 1},
    {.name = "AlreadyStartedBySamePerson",
     .technik = kNovak,
     .protokol = kInspection,
     .started_by = kNovak,
     .body = kStarted,
     .jobs = 1},
    {.name = "AlreadyStartedBySomeoneElse",
     .technik = kSvoboda,
     .protokol = kInspection,
     .started_by = kNovak,
     .body = std::string(k903) + "\r\rJan Novák",
     .jobs = 1},
    {.name = "AlreadyStartedAskedWithUnknownCodeForm",
     .technik = "ABC",
     .protokol = kInspection,
     .started_by = kNovak,
     .body = std::string(k903) + "\r\rJan Novák",
     .jobs = 1},
    {.name = "UnknownTechnicianCodeFormRefusedBeforeTerminal",
     .technik = "ABC",
     .protokol = kInspection,
     .body = k200,
     .error_log = {kErrorTitle, std::string("#") + k200, " - kód technika : ABC",
                   " - kód verze app: 13"}},
    {.name = "EmptyTechnicianCodeRefusedBeforeTerminal",
     .technik = "",
     .protokol = kInspection,
     .body = k200,
     .error_log = {kErrorTitle, std::string("#") + k200,
                   " - kód technika : ", " - kód verze app: 13"}},
    {.name = "InspectionCodeOfUnknownFormGetsEmptyBody",
     .technik = kNovak,
     .protokol = "XZ-Ž-7",
     .body = "",
     .terminal_starts = 1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the row.
void PrintTo(const TAnswerCase& c, std::ostream* out) { *out << c.name; }

// StartTest also serves plain TEST_F tests, so the parameter is mixed in here, as TEST_P requires.
class AnswerTableTest : public StartTest, public ::testing::WithParamInterface<TAnswerCase> {};

// Prepares the station in a fixed order, makes one start, then compares the answer, the terminal's
// requests, the jobs and the logs with the row. The preparation must keep its order: earlier
// start, special answer, clearing of requests, closing of the database.
TEST_P(AnswerTableTest, AnswersAndRecordsAsTheTableSays) {
  const TAnswerCase& c = GetParam();
  TTerminalScript script = InspectionScript();
  // The unchanged script comes first, so that an earlier start succeeds whatever start_answer
  // says.
  terminal_.SetDefaultScript(script);
  if (!c.started_by.empty()) {
    // A fatal check, because without the earlier job the rest of the row would test a different
    // situation. Only the number is compared, since the names depend on the technician.
    ASSERT_EQ(Start(c.started_by, c.protokol).body.substr(0, 4), "100/");
  }
  if (c.start_answer) script.Answers[TTerminalCall::InspectionStart] = *c.start_answer;
  terminal_.SetDefaultScript(script);
  // Drops the request of the earlier start. The AlreadyStarted rows expect zero requests and would
  // otherwise count one.
  terminal_.ClearRequests();
  // Comes last in the preparation, because an earlier start needs the open database to leave its
  // job.
  if (c.database_closed) firebird_->CloseDatabase(0);

  const TStartAnswer answer = Start(c.technik, c.protokol);

  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.content_type, kTextType);
  if (c.status == 200) {
    EXPECT_EQ(answer.body, c.body);
  } else {
    // The error page holds more than the row can name, so its part is searched for and the whole
    // page is printed on failure.
    EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
  }
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), c.terminal_starts);
  // A row that closes the database has no connection left to count with, so its jobs member is not
  // compared.
  if (!c.database_closed) {
    EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs WHERE protocolNumber='" + c.protokol +
                      "' AND inspectionStatus=2"),
              c.jobs);
  }
  if (c.error_log.empty()) {
    // An empty list is a strict expectation: answers such as a refusal by the terminal must leave
    // the error log without a single line.
    EXPECT_EQ(ErrorLog(), "");
  } else {
    ExpectLogLines(ErrorLog(), c.error_log);
  }
  // Either folder counts as an inspection log, so a row does not say under which year it was
  // written.
  EXPECT_EQ(station_.Exists("Log/2024") || station_.Exists("Log/2000"), c.inspection_log);
}

// Turns each name into a test such as
// Rows/AnswerTableTest.AnswersAndRecordsAsTheTableSays/Started, which can be filtered and run
// alone.
INSTANTIATE_TEST_SUITE_P(Rows, AnswerTableTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Looks at the stored row, which the answer table only counts. The technician is found among the
// existing users and the job has sme 0 and no inspectionID, unlike a job of a measurement.
TEST_F(StartTest, StartRecordsTheJobAndKnownTechnician) {
  terminal_.SetDefaultScript(InspectionScript());
  ASSERT_EQ(Start(kNovak, "S3201-24-05-0001").body, kStarted);
  // Technician 2 is the id of the known user. The code is kept in the short form in which it came,
  // not rewritten to the long one.
  EXPECT_EQ(Rows("SELECT sme, technician, protocolNumber, inspectionStatus, registrationNumber,"
                 " vehicleMark, inspectionID, pb FROM Jobs"),
            std::vector<std::string>{"0|2|S3201-24-05-0001|2|5A2 3456|ŠKODA - OCTAVIA|NULL|0"});
  // Ids from 9000000 up belong to users created by a start, so zero proves that the known one was
  // used.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM User_ WHERE id>=9000000"), 0);
}

TEST_F(StartTest, TabletNamingTheServerByAnyAddressStarts) {
  // A tablet names the server by the address it was given, which need not be one of this
  // computer's own (a translating router); only the pages check the Host header.
  terminal_.SetDefaultScript(InspectionScript());
  // Both passes send the same code and technician, so the second meets the job left by the first
  // and must still be answered with 100.
  for (const char* host : {"192.0.2.20:8080", "evil.example"}) {
    // The headers are sent directly here because the Host header has to differ from pass to pass.
    const TStartAnswer answer = webtest::SendHeaders(
        port_, "POST", "/inspectionStart2",
        {{"Host", host}, {"technik", kNovak}, {"protokol", kInspection}, {"verzeApp", "13"}});
    EXPECT_EQ(answer.status, 200) << host;
    EXPECT_EQ(answer.body.substr(0, 4), "100/") << host << ": " << answer.body;
  }
  // Two accepted starts leave one row: a repeated start by the same technician takes up the
  // existing job.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 1);
}

// The first answer says "NEW", later ones the stored name "Nový Technik". Three starts over two
// codes must end with a single created user.
TEST_F(StartTest, UnknownTechnicianIsCreatedOnceAndFoundByHisNextStart) {
  terminal_.SetDefaultScript(InspectionScript());
  ASSERT_EQ(Start(kUnknownTechnician, kInspection).body, "100/OK/NEW/ŠKODA - OCTAVIA/5A2 3456");
  // The start of validity is turned into the word "today" by the database, so the expected row
  // holds no date that changes with the day of the run.
  EXPECT_EQ(Rows("SELECT id, userLevel, firstName, lastName, locked,"
                 " CASE WHEN validFrom=CURRENT_DATE THEN 'today' END,"
                 " CAST(validTo AS VARCHAR(10)), technicianCode, platne, stk, sme, uctenky"
                 " FROM User_ WHERE id>=9000000"),
            std::vector<std::string>{"9000000|49152|Nový|Technik|0|today|2099-12-31|" +
                                     std::string(kUnknownTechnician) + "|1|1|1|0"});
  EXPECT_EQ(Rows("SELECT technician FROM Jobs"), std::vector<std::string>{"9000000"});

  // Repeats the code already started, so this answer comes from the existing job and its
  // technician.
  EXPECT_EQ(Start(kUnknownTechnician, kInspection).body,
            "100/OK/Nový Technik/ŠKODA - OCTAVIA/5A2 3456");
  // A new code has no job yet, so here the user must be found again by his technician code.
  EXPECT_EQ(Start(kUnknownTechnician, "CZ-3201-24-05-0002").body,
            "100/OK/Nový Technik/ŠKODA - OCTAVIA/5A2 3456");
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM User_ WHERE id>=9000000"), 1);
}

// Only a job in status 2 blocks its code. Each pass starts the inspection and closes it, first
// with 4 and then with 5, and at the end a different technician may start it as well.
TEST_F(StartTest, FinishedOrCancelledJobDoesNotBlockANewStart) {
  terminal_.SetDefaultScript(InspectionScript());
  for (const int closed_status : {4, 5}) {
    ASSERT_EQ(Start(kNovak, kInspection).body, kStarted);
    // Restricted to status 2 so that the second pass closes only its own job: job 1 keeps 4 and
    // job 2 gets 5.
    Exec("UPDATE Jobs SET inspectionStatus=" + std::to_string(closed_status) +
         " WHERE inspectionStatus=2");
  }
  ASSERT_EQ(Start(kSvoboda, kInspection).body, "100/OK/Petr Svoboda/ŠKODA - OCTAVIA/5A2 3456");
  // Read as id, status and technician: jobs 1 and 2 are Novák's closed ones, job 3 is Svoboda's
  // running one.
  EXPECT_EQ(Rows("SELECT id, inspectionStatus, technician FROM Jobs ORDER BY id"),
            (std::vector<std::string>{"1|4|2", "2|5|2", "3|2|3"}));
  // Every one of the three starts went to the terminal, which shows that no closed job was taken
  // up again.
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 3u);
}

TEST_F(StartTest, FailedExchangeEndsWithTheErrorPageAndTheServerGoesOn) {
  terminal_.SetDefaultScript(InspectionScript());
  // Points the server at a port that was found free, so nobody answers there and the connection
  // itself fails.
  UseTerminalPort(testsupport::FreeTcpPort());
  const TStartAnswer failed = Start(kNovak, kInspection);
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("<h1>Internal Application Error</h1>"), std::string::npos);
  EXPECT_NE(failed.body.find("/api/inspection/start"), std::string::npos) << failed.body;
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 0);
  // The folder follows the year and month in the inspection code, not the day of the run.
  const std::string log = InspectionLog(kInspection, "2024\\05");
  // The log is kept in the ANSI code page, so the expected line is converted from UTF-8 before the
  // bytes are compared.
  const std::string last_line = platform::Utf8ToAnsi(" ukončení komunikace s ISTP\r\n");
  // Must be fatal: with a shorter log the unsigned subtraction below would wrap round and substr
  // would throw.
  ASSERT_GE(log.size(), last_line.size());
  EXPECT_EQ(log.substr(log.size() - last_line.size()), last_line);

  // Back to the working terminal without restarting the server. The same code starts normally
  // because the failed attempt left no job.
  UseTerminalPort(terminal_.Port());
  EXPECT_EQ(Start(kNovak, kInspection).body, kStarted);
}

TEST_F(StartTest, SlowTerminalTimesOutAfterTenSeconds) {
  TTerminalScript script = InspectionScript();
  // Longer than the limit being tested, so an answer that arrives sooner can only come from the
  // server giving up.
  script.Answers[TTerminalCall::InspectionStart].Delay = std::chrono::seconds(15);
  terminal_.SetDefaultScript(script);
  // A steady clock, so a change of the system time during the wait cannot spoil the measurement.
  const auto begin = std::chrono::steady_clock::now();
  const TStartAnswer answer = Start(kNovak, kInspection);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(answer.status, 500);
  // Together with the upper bound this leaves room around ten seconds, yet stays below the
  // terminal's delay of 15.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(14));
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 0);
}

/// Which procedure a route runs: the new one starts the inspection, the old one refuses the code
/// of another month.
struct TRouteCase {
  // Must begin with a slash, because RouteCaseName drops the first character without looking at
  // it.
  const char* path;
  // An input of the case; new_procedure below is the expected result.
  bool new_procedure_setting;
  // Sent as text just as it stands, so that empty, signed and partly numeric versions can be
  // tried.
  const char* verze_app;
  bool new_procedure;
};

void PrintTo(const TRouteCase& c, std::ostream* out) {
  *out << c.path << " setting " << c.new_procedure_setting << " verzeApp \"" << c.verze_app << "\"";
}

/// "inspectionStart_SettingOn_VerzeApp13": the route, the setting and "verzeApp" ("+" as Plus).
std::string RouteCaseName(const ::testing::TestParamInfo<TRouteCase>& info) {
  const TRouteCase& c = info.param;
  std::string verze_app = c.verze_app;
  // A test name may not contain "+", and an empty part would be hard to read, so both are put into
  // words: "" becomes "Empty" and "+13" becomes "Plus13".
  if (verze_app.empty()) verze_app = "Empty";
  if (verze_app[0] == '+') verze_app.replace(0, 1, "Plus");
  return std::string(c.path + 1) + (c.new_procedure_setting ? "_SettingOn" : "_SettingOff") +
         "_VerzeApp" + verze_app;
}

class RouteChoiceTest : public StartTest, public ::testing::WithParamInterface<TRouteCase> {
 protected:
  // Set in the constructor because that runs before SetUp, and GoogleTest has the parameter ready
  // by then.
  RouteChoiceTest() { inspection_start_setting_ = GetParam().new_procedure_setting; }
};

// The two procedures are told apart by their answer to the same code of a past month: the new one
// starts it, the old one refuses it with 201 and leaves no job.
TEST_P(RouteChoiceTest, TakesTheNewProcedureOnlyWhenSettingAndVersionAllow) {
  const TRouteCase& c = GetParam();
  terminal_.SetDefaultScript(InspectionScript());
  const TStartAnswer answer = Start(kNovak, kInspection, c.verze_app, c.path);
  if (c.new_procedure) {
    // Both branches expect status 200, since a refusal is also an ordinary answer; only the body
    // tells which procedure ran.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kStarted);
  } else {
    // The old procedure takes codes of the current month only.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "201/Chybné vstupní parametry (kód prohlídky).");
    EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 0);
  }
}

// With the setting on, version 12 stays with the old procedure and 13 goes to the new one. "+13"
// counts as 13, while "13a" and an empty version count as too old. With the setting off, version
// 13 does not help. "/inspectionStart2" ignores both and takes the new procedure even for version
// 1.
INSTANTIATE_TEST_SUITE_P(Routes, RouteChoiceTest,
                         ::testing::Values(TRouteCase{"/inspectionStart", true, "13", true},
                                           TRouteCase{"/inspectionStart", true, "12", false},
                                           TRouteCase{"/inspectionStart", true, "", false},
                                           TRouteCase{"/inspectionStart", true, "13a", false},
                                           TRouteCase{"/inspectionStart", true, "+13", true},
                                           TRouteCase{"/inspectionStart", false, "13", false},
                                           TRouteCase{"/StartJob", true, "20", true},
                                           TRouteCase{"/StartJob", true, "12", false},
                                           TRouteCase{"/StartJobSME", true, "13", true},
                                           TRouteCase{"/startjobsme", false, "13", false},
                                           TRouteCase{"/inspectionStart2", false, "1", true}),
                         RouteCaseName);

}  // namespace
}  // namespace starttest
