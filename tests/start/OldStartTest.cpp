// The old start procedure over HTTP: its entry rules, the on-line start, and the take-over of
// inspections and measurements that the desktop application prepared off-line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "tests/start/StartTestSupport.h"
#include "web/uCodeLock.h"

namespace starttest {
namespace {

// The codes used in the tests carry year 24 and month 05, 55 or 75, so they count as codes of the
// current month only while the clock stands in May 2024. The 09:30 also differs from the 08:15 of
// the prepared records, which lets a test tell which of the two times a job took.
const Poco::DateTime kToday(2024, 5, 20, 9, 30, 0);
const char kMechanic[] = "CZ-M-123456-000003";           // Karel Dvořák, User_ 4
const char kOfflineInspection[] = "CZ-3201-24-55-0001";  // month + 50
const char kIstpInspection[] = "CZ-3201-24-75-0001";     // month + 70
// Measurement codes have a six-digit second group where inspection codes have four digits, so they
// are 20 characters long instead of 18. The 55 is again month 5 plus 50.
const char kOfflineMeasurement[] = "CZ-123456-24-55-0001";
// Mark and plate as they end a take-over answer. The on-line inspection answers end in 5A2 3456
// instead, so the plate shows whether the vehicle came from the prepared record or from the
// terminal.
const char kPreparedVehicle[] = "ŠKODA - OCTAVIA/2SC4567";

// Fixture for starts without an application version. Prepare plants a record, OldStart sends the
// request, and StartedJobs shows what the start left in Jobs.
class OldStartTest : public StartTest {
 protected:
  // The base SetUp comes first because the UPDATE already needs the test database. The tests that
  // set another time do so later and override this one.
  void SetUp() override {
    StartTest::SetUp();
    SetFixedNow(kToday);
    // User 4 is the owner of kMechanic, the code with which the measurement tests start.
    Exec("UPDATE User_ SET sme=1 WHERE id=4");
  }
  // The fixed time is set through a free function and does not end with the fixture object.
  // Without the reset, tests that run later in the same process would still see May 2024.
  void TearDown() override {
    SetFixedNow(std::nullopt);
    StartTest::TearDown();
  }

  // The empty third argument makes this the old start: the log of such a start gives the
  // application version as "starší než 10.11". The path varies by test, as the procedure is
  // reached through /StartJob, /inspectionStart and /StartJobSME.
  TStartAnswer OldStart(const std::string& technik, const std::string& protokol,
                        const std::string& path = "/StartJob") {
    return Start(technik, protokol, "", path);
  }

  /// A record prepared by the desktop application for the demo vehicle, with Petr Svoboda.
  void Prepare(const std::string& table, const std::string& code, int status, int notes_print = 1) {
    // The table decides the id, 60 for InspectionSME and 50 otherwise, and the tests look the
    // record up by these numbers. A second call for the same table in one test would therefore
    // repeat the id. InspectionSME gets no notesPrint column, so notes_print has no effect there.
    // The column list and the value list must change together.
    const bool sme = table == "InspectionSME";
    Exec("INSERT INTO " + table + " (id, protocolNumber, vehicle, beginDate, technicianUser, " +
         "inspectionStatus" + (sme ? "" : ", notesPrint") + ") VALUES (" + (sme ? "60" : "50") +
         ", '" + code + "', 1, '2024-05-20 08:15:00', 3, " + std::to_string(status) +
         (sme ? "" : ", " + std::to_string(notes_print)) + ")");
  }

  // Each row comes back as one string with its columns joined by '|' and a null written as NULL,
  // such as "0|NULL|2|...". The tests compare whole strings and prefixes, so the order of the
  // selected columns is part of their expectations.
  std::vector<std::string> StartedJobs(const std::string& code) {
    return Rows(
        "SELECT sme, inspectionID, technician, beginDate, registrationNumber, "
        "vehicleMark FROM Jobs WHERE protocolNumber='" +
        code + "' AND inspectionStatus=2 ORDER BY id");
  }
};

// Expected bodies are taken from the server's own error texts, so the tests check which code was
// chosen and not how its text is worded.
std::string Error(int code) { return GetErrorText(code); }

// ---------------------------------------------------------------------------------------------
// Entry rules

struct TEntryCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  // The defaults together describe a start that passes the entry rules. A case sets only the
  // member that should break one of them, plus the expected result.
  std::string technik = kNovak;
  std::string protokol = kInspection;
  Poco::DateTime now = kToday;
  bool database_closed = false;
  // The whole expected body. An empty string is a real expectation here, not a missing one.
  std::string body;
  // Lines come without their line ends, which the test adds. An empty list means that the error
  // log must stay empty.
  std::vector<std::string> error_log{};  // without time stamps
};

// The technician code, not the inspection code, picks the rules: kNovak with a measurement code is
// logged under "kód technika", kMechanic with an inspection code under "kód mechanika". The year
// line is expected when the month or the year is refused, with 2X read as 2000, but not after a
// wrong length or path characters. "CZ-3201-24-05/../1" has the proper 18 characters, so its
// length alone would not stop it. The two cases around midnight fix the border: 31 May 23:59:59 is
// accepted, 1 June 00:00:05 is not.
const TEntryCase kEntryCases[] = {
    {.name = "DatabaseClosed", .database_closed = true, .body = Error(912)},
    {.name = "PreviousMonth",
     .protokol = "CZ-3201-24-04-0001",
     .body = Error(201),
     .error_log = {"", "Přijat chybný kód prohlídky: ", std::string(" - kód technika : ") + kNovak,
                   " - kód prohlídky: CZ-3201-24-04-0001", " - rok prohlídky: 2024"}},
    {.name = "JustAfterTheTurnOfTheMonth",
     .now = Poco::DateTime(2024, 6, 1, 0, 0, 5),
     .body = Error(201),
     .error_log = {"", "Přijat chybný kód prohlídky: ", std::string(" - kód technika : ") + kNovak,
                   std::string(" - kód prohlídky: ") + kInspection, " - rok prohlídky: 2024"}},
    {.name = "LastSecondOfTheMonth",
     .now = Poco::DateTime(2024, 5, 31, 23, 59, 59),
     .body = "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456"},
    {.name = "PreviousYear",
     .protokol = "CZ-3201-23-05-0001",
     .body = Error(201),
     .error_log = {"", "Přijat chybný kód prohlídky: ", std::string(" - kód technika : ") + kNovak,
                   " - kód prohlídky: CZ-3201-23-05-0001", " - rok prohlídky: 2023"}},
    {.name = "YearNotANumber",
     .protokol = "CZ-3201-2X-05-0001",
     .body = Error(201),
     .error_log = {"", "Přijat chybný kód prohlídky: ", std::string(" - kód technika : ") + kNovak,
                   " - kód prohlídky: CZ-3201-2X-05-0001", " - rok prohlídky: 2000"}},
    {.name = "InspectionCodeOfMeasurementLength",
     .protokol = "CZ-123456-24-05-0001",
     .body = Error(201),
     .error_log = {"", "Přijat chybný kód prohlídky: ", std::string(" - kód technika : ") + kNovak,
                   " - kód prohlídky: CZ-123456-24-05-0001"}},
    {.name = "InspectionCodeWithPathCharacters",
     .protokol = "CZ-3201-24-05/../1",
     .body = Error(201),
     .error_log = {"", "Přijat chybný kód prohlídky: ", std::string(" - kód technika : ") + kNovak,
                   " - kód prohlídky: CZ-3201-24-05/../1"}},
    {.name = "MeasurementOfAnotherMonthLogsNothing",
     .technik = kMechanic,
     .protokol = "CZ-123456-24-04-0001",
     .body = Error(201)},
    {.name = "MeasurementCodeOfInspectionLength",
     .technik = kMechanic,
     .protokol = kInspection,
     .body = Error(201),
     .error_log = {"",
                   "Přijat chybný kód prohlídky: ", std::string(" - kód mechanika: ") + kMechanic,
                   std::string(" - kód prohlídky: ") + kInspection}},
    {.name = "TechnicianOfOtherLengthGetsAnEmptyBody", .technik = "CZ-T-3201", .body = ""},
};

class OldStartEntryTest : public OldStartTest, public ::testing::WithParamInterface<TEntryCase> {};

TEST_P(OldStartEntryTest, AnswersAndLogs) {
  const TEntryCase& c = GetParam();
  // Needed by the case that passes the entry rules, as its start goes on to the terminal. The
  // refused cases end before this script matters.
  terminal_.SetScript(kInspection, InspectionScript());
  SetFixedNow(c.now);
  // Closed only now, because SetUp has already written to the database.
  if (c.database_closed) firebird_->CloseDatabase(0);
  const TStartAnswer answer = OldStart(c.technik, c.protokol);
  // Refusals also travel with status 200. The client learns of them from the body alone.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, c.body);
  // The log is compared as a whole, so one unexpected line fails the case, and an empty list
  // leaves an empty string to compare with. The stamps are cut off first, as they would differ
  // from run to run.
  std::string expected;
  for (const std::string& line : c.error_log) expected += line + "\r\n";
  EXPECT_EQ(testsupport::WithoutTimeStamps(platform::AnsiToUtf8(ErrorLog())), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OldStartEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// On-line paths

TEST_F(OldStartTest, OnlineInspectionStartsAtTheTerminalAndLogsTheOldLines) {
  terminal_.SetScript(kInspection, InspectionScript());
  ASSERT_EQ(OldStart(kNovak, kInspection, "/inspectionStart").body,
            "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456");
  // inspectionID is NULL because no prepared record stands behind an on-line start. Technician 2
  // is the owner of kNovak, and the begin time equals the fixed clock.
  EXPECT_EQ(StartedJobs(kInspection),
            std::vector<std::string>{"0|NULL|2|2024-05-20 09:30:00|5A2 3456|ŠKODA - OCTAVIA"});
  const auto requests = TerminalRequests("/api/inspection/start");
  // An assertion that stops the test, because the next line reads the first element.
  ASSERT_EQ(requests.size(), 1u);
  // The id differs with each request, so it is read from what the terminal received and then
  // expected back in the ConnectID line. The member name is spelled "reguestID" in the message
  // itself.
  const std::string request_id = JsonMember(requests[0].Body, "reguestID");
  // The lines are compared as literal text, spelling and column padding included, so any change to
  // the server's log wording has to be repeated here.
  ExpectLogLines(InspectionLog(kInspection, "2024\\05"),
                 {"",
                  "----------------------------",
                  "Zahájení technické prohlídky",
                  "----------------------------",
                  " - verze mobilní aplikace: starší než 10.11",
                  std::string(" - přijatý kód technika  : ") + kNovak,
                  std::string(" - přijatý kód prohlídky : ") + kInspection,
                  " - typ zahájené prohlídky: STK - ON-LINE",
                  " - prohlídka již zahájena: NE",
                  "",
                  "Terminál ISTP-SC",
                  "----------------",
                  " - adresa termniálu     : " + terminal_.Address(),
                  " požadavek zahájení prohlídky",
                  " - čas na odpověď ISTP  : 10 sec.",
                  " - příkaz do termniálu  : " + terminal_.Address() + "/api/inspection/start",
                  " - návratový kód ISTP   : 200",
                  " ukončení komunikace s ISTP",
                  "",
                  "Odpověď ISTP na zahájení prohlídky",
                  "----------------------------------",
                  " - Code                  : 100",
                  " - Description           : OK",
                  " - ConnectID             : " + request_id,
                  " - Technician            : Jan Novák",
                  " - Min Revisal Time      : 20 min.",
                  " - Vehicle RegNumber     : 5A2 3456",
                  " - Vehicle Mark          : ŠKODA - OCTAVIA",
                  " - Start Time            : 20.05.2024 09:30:00",
                  " - Required Photos       : ANO",
                  ""});

  // The second start is answered from the job; only the technicianCode counts.
  EXPECT_EQ(OldStart(kNovak, kInspection).body, "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456");
  // The refusal text is followed by two carriage returns and the name of the technician who holds
  // the job.
  EXPECT_EQ(OldStart(kSvoboda, kInspection).body, Error(903) + "\r\rJan Novák");
  // Still the request of the first start: neither of the two repeats reached the terminal.
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 1u);
}

TEST_F(OldStartTest, RetriesDuringAStalledTerminalGiveUpAfterOneLockWaitAndAreLogged) {
  using Clock = std::chrono::steady_clock;
  // Shortens the wait to one second for this test only. The destructor sets it back to zero even
  // when a failed assertion leaves the test early, so later tests are not affected.
  struct TLockWait {
    TLockWait() { SetStartLockWait(std::chrono::seconds(1)); }
    ~TLockWait() { SetStartLockWait(std::chrono::milliseconds(0)); }
  } lock_wait;
  TTerminalScript stalled = InspectionScript();
  // Four seconds outlast the one-second lock wait by far. Retries sent while the terminal is
  // holding the answer give up after about one second, which leaves some three seconds before the
  // first start is answered.
  stalled.Answers[TTerminalCall::InspectionStart].Delay = std::chrono::seconds(4);
  terminal_.SetScript(kInspection, stalled);

  // Written by the first thread and read only after its join, so no lock is needed. It stays empty
  // if that thread never got its answer.
  std::optional<Clock::time_point> first_answered;
  std::thread first([&] {
    EXPECT_EQ(OldStart(kNovak, kInspection).body, "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456");
    first_answered = Clock::now();
  });
  // The retries come once the first start is at the terminal.
  for (int i = 0; i < 500 && TerminalRequests("/api/inspection/start").empty(); ++i) {
    // Polls for at most 500 times 20 ms, ten seconds in all, so the loop ends even if the request
    // never arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both vectors have their full size before the threads start. Each thread writes only its own
  // element, and nothing is reallocated under it.
  std::vector<TStartAnswer> retries(3);
  std::vector<Clock::time_point> retries_answered(retries.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < retries.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The vectors are captured by reference so that the results survive the threads.
    threads.emplace_back([&, i] {
      retries[i] = OldStart(kNovak, kInspection);
      retries_answered[i] = Clock::now();
    });
  }
  // All threads are joined before the first assertion that can leave the test. Destroying a thread
  // that is still joinable would end the whole process.
  for (std::thread& thread : threads) thread.join();
  first.join();

  // Each retry waited for the first start's lock, not behind the other retries, and gave up
  // while the terminal still held the first start.
  ASSERT_TRUE(first_answered.has_value());
  for (std::size_t i = 0; i < retries.size(); ++i) {
    EXPECT_EQ(retries[i].status, 500);
    // The body must name the inspection code, so that a timed-out retry can be told from some
    // other failure with status 500.
    EXPECT_NE(retries[i].body.find(kInspection), std::string::npos) << retries[i].body;
    EXPECT_LT(retries_answered[i], *first_answered);
  }
  const std::string error_log = platform::AnsiToUtf8(ErrorLog());
  const std::string code_line = std::string(" - kód prohlídky: ") + kInspection;
  // Counts the lines in the error log that carry this code. The search goes on one character
  // behind each hit, and the total must be three: one for each retry and none for the first start.
  std::size_t given_up = 0;
  for (std::size_t at = error_log.find(code_line); at != std::string::npos;
       at = error_log.find(code_line, at + 1)) {
    ++given_up;
  }
  EXPECT_EQ(given_up, retries.size()) << error_log;
  // Four starts were sent, but only the first got through to the terminal, and only it wrote a
  // job.
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 1u);
  EXPECT_EQ(StartedJobs(kInspection).size(), 1u);
}

TEST_F(OldStartTest, UnknownTechnicianAfterTheTerminalStartGetsNoJob) {
  // The terminal accepts the start here, so the refusal can come only from the later search for
  // the technician.
  terminal_.SetScript(kInspection, InspectionScript());
  EXPECT_EQ(OldStart(kUnknownTechnician, kInspection).body, Error(200));
  // Fixes the order of the steps: the terminal is asked before the technician is looked up, which
  // is why the request exists although the answer is error 200.
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 1u);
  EXPECT_TRUE(StartedJobs(kInspection).empty());
  const std::string log = platform::AnsiToUtf8(InspectionLog(kInspection, "2024\\05"));
  EXPECT_NE(log.find("Zadaný technik nebyl nalezen !!"), std::string::npos);
}

TEST_F(OldStartTest, OnlineMeasurementIsRecordedAndAnsweredFromItsJobOnce) {
  const std::string code = "CZ-123456-24-05-0001";
  terminal_.SetScript(code, MeasurementScript());
  // The first answer gives the surname first, the repeated one the first name first. The
  // difference shows that the second answer was made from the job and not from the terminal's
  // data.
  const std::string started = "100/OK/Dvořák Karel/ŠKODA - OCTAVIA/2SC4567";
  ASSERT_EQ(OldStart(kMechanic, code, "/StartJobSME").body, started);
  // A measurement takes two calls to the terminal, the start and then this one for the measurement
  // data.
  EXPECT_EQ(TerminalRequests("/api/inspection/measurement/info").size(), 1u);
  ASSERT_EQ(StartedJobs(code).size(), 1u);
  // One job: answered from it, without codes compared.
  EXPECT_EQ(OldStart("CZ-M-123456-000004", code, "/StartJobSME").body,
            "100/OK/Karel Dvořák/ŠKODA - OCTAVIA/2SC4567");
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 1u);
  const std::string log =
      testsupport::WithoutTimeStamps(platform::AnsiToUtf8(InspectionLog(code, "2024\\05")));
  EXPECT_NE(log.find(" požadavek zahájení měření emisí\r\n"), std::string::npos);
  // The 37 dashes match the title's length in characters. In UTF-8 the title has more bytes than
  // that, so the number cannot be taken from size().
  EXPECT_NE(log.find("Odpověď CIS-SME na zahájení prohlídky\r\n" + std::string(37, '-') + "\r\n"),
            std::string::npos);
  EXPECT_NE(log.find(" - jméno mechaika        : Karel Dvořák\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Take-over of prepared inspections

struct TTakeOverCase {
  const char* name;
  // The defaults describe a printed record in status 1 that may be taken over, so a case again
  // names only what differs.
  std::string technik = kNovak;
  std::string protokol = kOfflineInspection;
  std::optional<int> status = 1;  // of the prepared record; none: no record
  int notes_print = 1;
  // Adds a second record with id 51, next to the record 50 that Prepare writes.
  bool other_in_progress = false;  // the technician has another inspection in status 2
  bool retired = false;            // the technician's platne is 0
  // Without a value no script is set for the code, and the terminal answers as it does by default.
  std::optional<TTerminalAnswer> start_answer{};
  bool terminal_down = false;
  std::string body;
  int status_after = 0;  // of the record; 0: as before
  std::size_t jobs = 0;  // Jobs rows of the code in status 2 afterwards
};

// A refusal by the terminal does not end the start of a prepared inspection: the case Prepared
// gets this answer and is still taken over.
TTerminalAnswer RefusedStart() { return Refusal("1", "Odmítnuto"); }

/// A script whose start call answers so.
TTerminalScript StartAnswer(const TTerminalAnswer& answer) {
  // Only the start call is set. The script's other calls keep what a new TTerminalScript holds.
  TTerminalScript script;
  script.Answers[TTerminalCall::InspectionStart] = answer;
  return script;
}

// A successful take-over moves the record from status 1 to 2 and writes one job, whether the
// terminal refuses, accepts or cannot be reached. A record already in status 2 is answered with
// success too, but under the name of its own technician, user 3, and with no new job. The refusals
// expect neither a job nor a change of the record.
const TTakeOverCase kTakeOverCases[] = {
    {.name = "Prepared",
     .start_answer = RefusedStart(),
     .body = std::string("100/OK/Novák Jan/") + kPreparedVehicle,
     .status_after = 2,
     .jobs = 1},
    {.name = "PreparedAcceptedByTheTerminalKeepsOneJob",
     .body = std::string("100/OK/Novák Jan/") + kPreparedVehicle,
     .status_after = 2,
     .jobs = 1},
    {.name = "PreparedThroughIstp",
     .protokol = kIstpInspection,
     .start_answer = RefusedStart(),
     .body = std::string("100/OK/Novák Jan/") + kPreparedVehicle,
     .status_after = 2,
     .jobs = 1},
    {.name = "TerminalDown",
     .terminal_down = true,
     .body = std::string("100/OK/Novák Jan/") + kPreparedVehicle,
     .status_after = 2,
     .jobs = 1},
    {.name = "NotPrinted", .notes_print = 0, .start_answer = RefusedStart(), .body = Error(308)},
    {.name = "InProgress",
     .status = 2,
     .start_answer = RefusedStart(),
     .body = std::string("100/OK/Svoboda Petr/") + kPreparedVehicle},
    {.name = "HandedOver", .status = 3, .start_answer = RefusedStart(), .body = Error(901)},
    {.name = "Finished", .status = 4, .start_answer = RefusedStart(), .body = Error(902)},
    {.name = "Cancelled", .status = 5, .start_answer = RefusedStart(), .body = Error(303)},
    {.name = "NoRecord",
     .status = std::nullopt,
     .start_answer = RefusedStart(),
     .body = Error(300)},
    {.name = "OtherInspectionInProgress",
     .other_in_progress = true,
     .start_answer = RefusedStart(),
     .body = Error(305)},
    {.name = "RetiredTechnician", .retired = true, .body = Error(202)},
};

class TakeOverTest : public OldStartTest, public ::testing::WithParamInterface<TTakeOverCase> {};

TEST_P(TakeOverTest, AnswersAndLeavesTheRecords) {
  const TTakeOverCase& c = GetParam();
  // NoRecord has no status and so plants nothing.
  if (c.status) Prepare("Inspection", c.protokol, *c.status, c.notes_print);
  if (c.other_in_progress) {
    // Technician 2 is the owner of kNovak, and status 2 marks the inspection as in progress. The
    // code differs from the started one, so only the technician links the two.
    Exec(
        "INSERT INTO Inspection (id, protocolNumber, technicianUser, inspectionStatus) "
        "VALUES (51, 'CZ-3201-24-55-0002', 2, 2)");
  }
  if (c.retired) Exec("UPDATE User_ SET platne=0 WHERE id=2");
  if (c.start_answer) terminal_.SetScript(c.protokol, StartAnswer(*c.start_answer));
  // Points the server at a port that was just found free, so the call fails at the connection
  // instead of being refused in an answer.
  if (c.terminal_down) UseTerminalPort(testsupport::FreeTcpPort());

  const TStartAnswer answer = OldStart(c.technik, c.protokol);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, c.body);
  if (c.status) {
    // Zero stands for "unchanged": HandedOver starts in status 3 and has to be in 3 afterwards,
    // while Prepared goes from 1 to its expected 2.
    EXPECT_EQ(Integer("SELECT inspectionStatus FROM Inspection WHERE id=50"),
              c.status_after != 0 ? c.status_after : *c.status);
  }
  const std::vector<std::string> jobs = StartedJobs(c.protokol);
  // Must stop the test on a mismatch, since the first row is read next.
  ASSERT_EQ(jobs.size(), c.jobs);
  if (c.jobs == 1) {
    // The first seven characters are sme 0, inspection 50 and technician 2. The job belongs to the
    // technician who started it, although the record was prepared with user 3.
    EXPECT_EQ(jobs[0].substr(0, 7), "0|50|2|");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeOverTest, ::testing::ValuesIn(kTakeOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OldStartTest, TakeOverLogsThePreparedInspection) {
  Prepare("Inspection", kOfflineInspection, 1);
  terminal_.SetScript(kOfflineInspection, StartAnswer(RefusedStart()));
  ASSERT_EQ(OldStart(kNovak, kOfflineInspection).body,
            std::string("100/OK/Novák Jan/") + kPreparedVehicle);
  // Begin time and vehicle come from the record: 08:15 and not the clock's 09:30, and the plate
  // 2SC4567.
  EXPECT_EQ(StartedJobs(kOfflineInspection),
            std::vector<std::string>{"0|50|2|2024-05-20 08:15:00|2SC4567|ŠKODA - OCTAVIA"});
  const std::string log = testsupport::WithoutTimeStamps(
      platform::AnsiToUtf8(InspectionLog(kOfflineInspection, "2024\\05")));
  EXPECT_NE(log.find(" - typ zahájené prohlídky: STK - OFF-LINE\r\n"), std::string::npos);
  // Only the end of the log is compared, which also proves that nothing is written after this
  // section. Create Time and Start Time are both the record's 08:15.
  EXPECT_TRUE(
      log.ends_with("\r\nZahájení off-line prohlídky STK\r\n"
                    "-------------------------------\r\n"
                    " - Code                  : 100\r\n"
                    " - Description           : OK\r\n"
                    " - Create Time           : 20.05.2024 08:15:00\r\n"
                    " - Technician            : Novák Jan\r\n"
                    " - Vehicle RegNumber     : 2SC4567\r\n"
                    " - Vehicle Mark          : ŠKODA - OCTAVIA\r\n"
                    " - Start Time            : 20.05.2024 08:15:00\r\n\r\n"))
      << log;
}

TEST_F(OldStartTest, TwoDevicesTakingOverOneRecordLeaveOneJob) {
  Prepare("Inspection", kOfflineInspection, 1);
  TTerminalAnswer slow = RefusedStart();
  // Holds the first start at the terminal for a moment, which makes it likely that the second
  // arrives while the first is still running.
  slow.Delay = std::chrono::milliseconds(100);
  terminal_.SetScript(kOfflineInspection, StartAnswer(slow));
  std::string bodies[2];
  std::thread first([&] { bodies[0] = OldStart(kNovak, kOfflineInspection).body; });
  std::thread second([&] { bodies[1] = OldStart(kNovak, kOfflineInspection).body; });
  first.join();
  second.join();
  // The first takes the record over; the second finds the job it wrote.
  std::vector<std::string> answers(bodies, bodies + 2);
  // Either thread may win, so the answers are sorted before they are compared.
  std::sort(answers.begin(), answers.end());
  // One answer of each form is required. The surname-first name comes from the take-over, the
  // other from the job, so two take-overs would fail here even if only one job remained.
  EXPECT_EQ(answers,
            (std::vector<std::string>{"100/OK/Jan Novák/ŠKODA - OCTAVIA/2SC4567",
                                      std::string("100/OK/Novák Jan/") + kPreparedVehicle}));
  EXPECT_EQ(StartedJobs(kOfflineInspection).size(), 1u);
  EXPECT_EQ(Integer("SELECT inspectionStatus FROM Inspection WHERE id=50"), 2);
}

// ---------------------------------------------------------------------------------------------
// Take-over of prepared measurements

TEST_F(OldStartTest, PreparedMeasurementIsTakenOverWithoutTheTerminalAndOnlyOnce) {
  Prepare("InspectionSME", kOfflineMeasurement, 1);
  const std::string taken = std::string("100/OK/Dvořák Karel/") + kPreparedVehicle;
  ASSERT_EQ(OldStart(kMechanic, kOfflineMeasurement, "/StartJobSME").body, taken);
  // The record was prepared with user 3 and now belongs to user 4, the mechanic who started it.
  EXPECT_EQ(Rows("SELECT technicianUser, inspectionStatus FROM InspectionSME WHERE id=60"),
            std::vector<std::string>{"4|2"});
  // The leading 1 is the sme mark of a measurement job, and 60 is the id in InspectionSME, not in
  // Inspection.
  EXPECT_EQ(StartedJobs(kOfflineMeasurement),
            std::vector<std::string>{"1|60|4|2024-05-20 08:15:00|2SC4567|ŠKODA - OCTAVIA"});
  // Taken over again (status 2): the same answer and still one job.
  ASSERT_EQ(OldStart(kMechanic, kOfflineMeasurement, "/StartJobSME").body, taken);
  EXPECT_EQ(StartedJobs(kOfflineMeasurement).size(), 1u);
  // Covers both starts: unlike the on-line measurement, not even the measurement data are asked
  // for.
  EXPECT_TRUE(terminal_.Requests().empty());
}

TEST_F(OldStartTest, MeasurementTakeOverRefusals) {
  Prepare("InspectionSME", kOfflineMeasurement, 1);
  // These calls use the default /StartJob path and still meet the measurement rules, so the path
  // does not choose the procedure.
  EXPECT_EQ(OldStart("CZ-M-123456-000099", kOfflineMeasurement).body, Error(202));
  EXPECT_EQ(OldStart(kMechanic, "CZ-123456-24-55-0002").body, Error(300));
  EXPECT_NE(platform::AnsiToUtf8(ErrorLog())
                .find("Prohlídka s protokolem CZ-123456-24-55-0002 nebyla nalezena.\r\n"),
            std::string::npos);
  // An inspection in progress blocks the same person's measurement, with 306 where a second
  // inspection would give 305.
  Exec(
      "INSERT INTO Inspection (id, protocolNumber, technicianUser, inspectionStatus) "
      "VALUES (51, 'CZ-3201-24-05-0009', 4, 2)");
  EXPECT_EQ(OldStart(kMechanic, kOfflineMeasurement).body, Error(306));
  for (const auto& [status, code] : {std::pair{3, 901}, std::pair{4, 902}, std::pair{5, 303}}) {
    // Moves the blocking inspection out of status 2. Otherwise 306 would hide the codes checked in
    // this loop.
    Exec("UPDATE Inspection SET inspectionStatus=4 WHERE id=51");
    // The same record is moved through statuses 3, 4 and 5, which give the same codes as they do
    // for inspections.
    Exec("UPDATE InspectionSME SET inspectionStatus=" + std::to_string(status) + " WHERE id=60");
    EXPECT_EQ(OldStart(kMechanic, kOfflineMeasurement).body, Error(code)) << status;
  }
}

}  // namespace
}  // namespace starttest
