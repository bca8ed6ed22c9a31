// The close of inspections and measurements over HTTP: both procedures' answers, the records and
// logs they leave, the measurement announcement on UDP, and closes that run at the same time.
#include <Poco/Net/DatagramSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/dmCommModul.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "platform/uTimer.h"
#include "tests/start/StartTestSupport.h"
#include "tools/uSubstituteTerminal.h"

namespace starttest {
namespace {

// Sends closes to the station's HTTP port and checks what they leave behind: the answer, the calls
// that reached the terminal, the job and inspection rows, the log text and the UDP announcement.
// CloseTest adds to the start fixture a communication module with a running UDP server and a clock
// fixed at kCloseTime, so times and durations can be compared as exact strings. A table of cases
// covers the answers of the new and the old procedure. The separate tests follow longer sequences,
// such as repeated closes, simultaneous closes and a stopped responder.
const char k200[] = "200/Chybné vstupní parametry (kód technika).";
const char k201[] = "201/Chybné vstupní parametry (kód prohlídky).";
const char k906[] = "906/Off-line prohlídka mimo ISTP-SC není podporována.";
const char k912[] =
    "912/Databáze není dostupná, zkuste opakovat opakovat, jinak kontaktujte správce sítě.";
const char kOffline[] = "CZ-3201-24-55-0001";  // prepared off-line (month + 50)
const char kCloseTitle[] = "Ukončení prohlídky [inspectionClose]";
const char kClosePath[] = "/api/inspection/close";

/// The moment of every close in these tests; jobs start 25 min 30 s before.
const Poco::DateTime kCloseTime(2024, 5, 20, 10, 25, 30);
// From here to kCloseTime is 25 min 30 s. A duration is stored as a time on the day 1899-12-30, so
// the expected column reads "1899-12-30 00:25:30".
const char kBegin[] = "2024-05-20 10:00:00";

/// A socket bound to the loopback broadcast address on the station's broadcast port: what the
/// station's other programs hear.
class TBroadcastListener {
 public:
  explicit TBroadcastListener(std::uint16_t port) : socket_(Poco::Net::SocketAddress::IPv4) {
    // The second argument allows the address to be reused, because the module's UDP server is
    // already bound to the same port.
    socket_.bind(Poco::Net::SocketAddress("127.255.255.255", port), true);
    // The time-out is 100 ms, given in microseconds. It keeps a single receive short, so that
    // Receive can check its own deadline between attempts.
    socket_.setReceiveTimeout(Poco::Timespan(0, 100 * 1000));
  }
  // Returns the first datagram that arrives, or nothing once `wait` has passed. Time-outs of
  // single receives are swallowed and the loop tries again, so the call can overrun `wait` by up
  // to about 100 ms. Other exceptions reach the test.
  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    char buffer[2048];
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      try {
        Poco::Net::SocketAddress from;
        const int length = socket_.receiveFrom(buffer, sizeof buffer, from);
        return std::string(buffer, static_cast<std::size_t>(length));
      } catch (const Poco::TimeoutException&) {
      }
    }
    return std::nullopt;
  }

 private:
  Poco::Net::DatagramSocket socket_;
};

class CloseTest : public StartTest {
 protected:
  // The base fixture is set up first, so the settings written here stand over whatever it leaves.
  // The free port has to be chosen before the UDP server starts, because the server and the
  // listener of the tests both take it from the settings.
  void SetUp() override {
    StartTest::SetUp();
    Nastaveni.Verze.InspectionClose = true;
    Nastaveni.Server.Broadcast = testsupport::FreeUdpPort();
    Nastaveni.Server.BroadcastAddress = "127.255.255.255";
    comm_ = std::make_unique<TCommModul>(timer_thread_);
    // The global points at an object owned by `comm_`; the tests reach the UDP server through it.
    CommModul = comm_.get();
    ASSERT_TRUE(CommModul->UDPServer.Start("0.0.0.0", Nastaveni.Server.Broadcast));
    SetFixedNow(kCloseTime);
  }
  void TearDown() override {
    SetFixedNow(std::nullopt);
    // The base fixture is torn down while CommModul still points at a living module. The pointer
    // is then cleared before the module is destroyed, so it never refers to a dead object.
    StartTest::TearDown();
    CommModul = nullptr;
    comm_.reset();
  }

  // The defaults describe a close by the new procedure from app version 13. Tests of the old
  // procedure pass another path, mostly with an empty version. Empty strings are handed on as
  // header values, which is how a test leaves out the technician.
  TStartAnswer Close(const std::string& technik, const std::string& protokol,
                     const std::string& verze_app = "13",
                     const std::string& path = "/inspectionClose2",
                     const std::string& method = "POST") {
    return webtest::SendHeaders(
        port_, method, path,
        {{"technik", technik}, {"protokol", protokol}, {"verzeApp", verze_app}});
  }

  /// A Jobs row of the code, started at kBegin by Jan Novák.
  void AddJob(const std::string& code, int status, int sme = 0) {
    // The new id is one above the highest, or 1 in an empty table, because COALESCE turns the
    // missing maximum into 0. Finish date and duration are left out of the insert, so they read as
    // NULL until a close fills them.
    Exec(
        "INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, beginDate, "
        "registrationNumber, vehicleMark) VALUES ((SELECT COALESCE(MAX(id), 0) + 1 FROM Jobs), " +
        std::to_string(sme) + ", 2, '" + code + "', " + std::to_string(status) + ", '" + kBegin +
        "', '5A2 3456', 'SKODA - OCTAVIA')");
  }

  /// Status, finish and duration of the code's jobs.
  std::vector<std::string> Jobs(const std::string& code) {
    // All rows of the code are returned, ordered by id, so comparing with a one-element vector
    // also proves that no second job was made.
    return Rows("SELECT inspectionStatus, finishDate, duration FROM Jobs WHERE protocolNumber='" +
                code + "' ORDER BY id");
  }

  // Sets the terminal's script for this code alone, with nothing but the close answer changed from
  // its defaults. It replaces a script set earlier for the same code.
  void ScriptClose(const std::string& code, const TTerminalAnswer& answer) {
    TTerminalScript script;
    script.Answers[TTerminalCall::InspectionClose] = answer;
    terminal_.SetScript(code, script);
  }

  // Declared before `comm_`, which is constructed with it, so that on destruction the module goes
  // first and the thread object outlives it.
  platform::TTimerThread timer_thread_;
  std::unique_ptr<TCommModul> comm_;
};

/// One row of the answer table.
struct TCloseCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string path = "/inspectionClose2";
  std::string method = "POST";
  std::string technik = kNovak;
  std::string protokol = kInspection;
  std::string verze_app = "13";
  int job_status = 2;  // the code's job before the close; 0 for none
  // When empty, no script is set for the code and the terminal answers as it does by default.
  std::optional<TTerminalAnswer> close_answer{};
  bool database_closed = false;
  // Points the bridge at a free port instead of the substitute terminal, so the terminal records
  // no call in such a case.
  bool terminal_down = false;
  int status = 200;
  std::string body{};  // whole body; for status 500 a part of the error page
  // Closes the terminal must have received. Zero proves that the answer was given without asking
  // it.
  std::size_t terminal_closes = 1;
  // The default is the row of a job finished by this close. It is not compared when job_status is
  // 0, since there is then no row to read.
  std::string job_after = "4|2024-05-20 10:25:30|1899-12-30 00:25:30";
};

const char kOpen[] = "2|NULL|NULL";
// A job that was finished before the close keeps its NULL columns. A close that wrote the row
// again would fill them with kCloseTime and the duration and so be noticed.
const char kFinishedBefore[] = "4|NULL|NULL";

// Each entry names only what differs from the defaults of TCloseCase, in the order in which the
// members are declared, as designated initializers require. Pairs of entries show where the
// procedures part. With the database closed the new one answers 912 with status 200, the old one
// gives the error page with status 500. An off-line code is refused with 906 by the new one, while
// the old one asks the terminal even for a finished job and then leaves the row as it was.
const TCloseCase kCloseCases[] = {
    {.name = "Closes", .body = "100/OK"},
    {.name = "DatabaseClosed",
     .database_closed = true,
     .body = k912,
     .terminal_closes = 0,
     .job_after = kOpen},
    {.name = "TechnicianNotValid",
     .technik = "CZ-X-3201-000001-000001",
     .body = k200,
     .terminal_closes = 0,
     .job_after = kOpen},
    {.name = "InspectionNotValid",
     .protokol = "CZ-3201-2X-05-0001",
     .body = k201,
     .terminal_closes = 0,
     .job_after = kOpen},
    {.name = "InspectionWithPathCharacters",
     .protokol = "..\\..\\x",
     .job_status = 0,
     .body = k201,
     .terminal_closes = 0},
    {.name = "OfflineCode",
     .protokol = kOffline,
     .body = k906,
     .terminal_closes = 0,
     .job_after = kOpen},
    {.name = "AlreadyFinished",
     .job_status = 4,
     .body = "100/OK",
     .terminal_closes = 0,
     .job_after = kFinishedBefore},
    {.name = "Cancelled",
     .job_status = 5,
     .body = "100/OK",
     .terminal_closes = 0,
     .job_after = "5|NULL|NULL"},
    {.name = "NoJob", .job_status = 0, .body = "100/OK"},
    {.name = "Refused",
     .close_answer = Refusal("1234", "Prohlídku nelze ukončit"),
     .body = "1234/Prohlídku nelze ukončit",
     .job_after = kOpen},
    {.name = "TerminalStatus500", .close_answer = WithStatus(500), .body = "/", .job_after = kOpen},
    {.name = "TerminalGarbage",
     .close_answer = WithBody("{nonsense"),
     .body = "/",
     .job_after = kOpen},
    {.name = "TerminalDown",
     .terminal_down = true,
     .status = 500,
     .body = "Internal Application Error",
     .terminal_closes = 0,
     .job_after = kOpen},
    // The old procedure.
    {.name = "OldForOldVersions", .path = "/inspectionClose", .verze_app = "12", .body = "100/OK"},
    {.name = "OldWithoutVersion", .path = "/inspectionClose", .verze_app = "", .body = "100/OK"},
    {.name = "OldCloseJob", .path = "/CloseJob", .verze_app = "", .body = "100/OK"},
    {.name = "OldCloseJobSMEAnyMethod",
     .path = "/CloseJobSME",
     .method = "GET",
     .verze_app = "",
     .body = "100/OK"},
    {.name = "OldCloseJobOnlyPost",
     .path = "/CloseJob",
     .method = "GET",
     .verze_app = "",
     .body = "<html>",
     .terminal_closes = 0,
     .job_after = kOpen},
    {.name = "OldMissingTechnicianFromTheJob",
     .path = "/CloseJob",
     .technik = "",
     .verze_app = "",
     .body = "100/OK"},
    {.name = "OldAlreadyFinished",
     .path = "/CloseJob",
     .verze_app = "",
     .job_status = 4,
     .body = "100/OK",
     .terminal_closes = 0,
     .job_after = kFinishedBefore},
    {.name = "OldOfflineAlwaysAsksTheTerminal",
     .path = "/CloseJob",
     .protokol = kOffline,
     .verze_app = "",
     .job_status = 4,
     .body = "100/OK",
     .job_after = kFinishedBefore},
    {.name = "OldRefusal",
     .path = "/CloseJob",
     .verze_app = "",
     .close_answer = Refusal("1234", "Nelze"),
     .body = "1234/Nelze",
     .job_after = kOpen},
    {.name = "OldMonthNotANumber",
     .path = "/CloseJob",
     .protokol = "CZ-3201-24-0X-0001",
     .verze_app = "",
     .job_status = 0,
     .status = 500,
     .body = "Internal Application Error",
     .terminal_closes = 0},
    {.name = "OldCodeWithPathCharacters",
     .path = "/CloseJob",
     .protokol = "CZ-3201-24-05/../1",
     .verze_app = "",
     .job_status = 0,
     .body = k201,
     .terminal_closes = 0},
    {.name = "OldCodeOfOtherLength",
     .path = "/CloseJob",
     .protokol = "CZ-1",
     .verze_app = "",
     .job_status = 2,
     .body = "100/OK"},
    {.name = "OldDatabaseClosed",
     .path = "/CloseJob",
     .verze_app = "",
     .database_closed = true,
     .status = 500,
     .body = "Internal Application Error",
     .terminal_closes = 0,
     .job_after = kOpen},
};

class CloseAnswerTest : public CloseTest, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(CloseAnswerTest, AnswersAndLeavesTheJob) {
  const TCloseCase& c = GetParam();
  // The job is inserted while the database is still open; closing it comes last, directly before
  // the request.
  if (c.job_status != 0) AddJob(c.protokol, c.job_status);
  if (c.close_answer) ScriptClose(c.protokol, *c.close_answer);
  if (c.terminal_down) UseTerminalPort(testsupport::FreeTcpPort());
  if (c.database_closed) firebird_->CloseDatabase(0);
  const TStartAnswer answer = Close(c.technik, c.protokol, c.verze_app, c.path, c.method);
  // The database is opened again before the checks, because Jobs reads the row through it.
  if (c.database_closed) {
    ASSERT_EQ(firebird_->OpenDatabase(station_.PathOf("TAVRIX.FDB")), 0);
  }

  EXPECT_EQ(answer.status, c.status);
  // The "<html>" case has status 200 but stands for a whole page, so it is searched for as a part,
  // like the error pages. All other bodies must match completely.
  if (c.status == 200 && c.body != "<html>") {
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.content_type, "text/html;charset=UTF-8");
  } else {
    EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
  }
  EXPECT_EQ(TerminalRequests(kClosePath).size(), c.terminal_closes);
  if (c.job_status != 0) {
    EXPECT_EQ(Jobs(c.protokol), std::vector<std::string>{c.job_after});
  }
}

// The generator names the tests after the case, so a failure shows the entry's name instead of its
// index.
INSTANTIATE_TEST_SUITE_P(Cases, CloseAnswerTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloseTest, TerminalGetsTheCodesAndTheTechnicianOfTheJobWhenNoneIsSent) {
  // The job belongs to technician 2, whose code is kNovak. The request below carries no
  // technician, so the userCode the terminal receives can come only from this row.
  AddJob(kInspection, 2);
  Close("", kInspection, "", "/CloseJob");
  const auto requests = TerminalRequests(kClosePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(JsonMember(requests[0].Body, "inspectionCode"), kInspection);
  EXPECT_EQ(JsonMember(requests[0].Body, "userCode"), kNovak);
}

TEST_F(CloseTest, InspectionCloseFinishesJobAndInspectionAndLogsIt) {
  AddJob(kInspection, 2);
  // An open inspection with the same protocol number as the job. One close must move both rows to
  // status 4 with the same finish time.
  Exec(std::string("INSERT INTO Inspection (id, protocolNumber, inspectionStatus, notesPrint) "
                   "VALUES (77, '") +
       kInspection + "', 2, 1)");
  ASSERT_EQ(Close(kNovak, kInspection).body, "100/OK");
  EXPECT_EQ(Jobs(kInspection),
            std::vector<std::string>{"4|2024-05-20 10:25:30|1899-12-30 00:25:30"});
  EXPECT_EQ(Rows("SELECT inspectionStatus, finishDate, finishTime FROM Inspection WHERE id=77"),
            std::vector<std::string>{"4|2024-05-20|10:25:30"});
  // The log lines follow the order of the work: the received codes, the terminal's address, then
  // the database write. The duration is 10:25:30 less the start at 10:00:00.
  ExpectLogLines(InspectionLog(kInspection, "2024\\05"),
                 {"", "------------------------------", " Ukončení technické prohlídky ",
                  "------------------------------", " - verze mobilní aplikace: 13",
                  std::string(" - přijatý kód technika  : ") + kNovak,
                  std::string(" - přijatý kód prohlídky : ") + kInspection,
                  " - prohlídka již ukončena: NE", "", " Terminál ISTP-SC ", "------------------",
                  " - adresa terminálu     : " + terminal_.Address(), "",
                  "Zápis ukončení prohlídky do DB Tavrix", std::string(42, '-'),
                  " - prohlídka ukončena v : 10:25:30", " - doba trvání prohlídky: 00:25:30"});
}

TEST_F(CloseTest, RefusalIsLoggedByTheNewProcedureOnly) {
  ScriptClose(kInspection, Refusal("1234", "Nelze"));
  // Both closes get the same refusal and write to the same log, the new procedure first and the
  // old one second.
  Close(kNovak, kInspection);
  Close(kNovak, kInspection, "", "/CloseJob");
  const std::string log =
      testsupport::WithoutTimeStamps(platform::AnsiToUtf8(InspectionLog(kInspection, "2024\\05")));
  const std::string refusal =
      "\r\nChyba ukončení prohlídky\r\n------------------------\r\n - Kód   : 1234\r\n"
      " - zpráva: Nelze\r\n";
  ASSERT_NE(log.find(refusal), std::string::npos) << log;
  // The first and the last match are at one position, so the refusal stands in the log exactly
  // once.
  EXPECT_EQ(log.find(refusal), log.rfind(refusal));
  // The old close ran second. A log that ends with its address line shows that it wrote nothing
  // after the refusal.
  EXPECT_TRUE(log.ends_with(" - adresa termniálu     : " + terminal_.Address() + "\r\n")) << log;
}

TEST_F(CloseTest, MeasurementCloseFinishesTheStartedRecordAndAnnouncesIt) {
  // A real start: the measurement record carries ISTP-SC's protocol number, not the code.
  terminal_.SetScript(kMeasurement, MeasurementScript());
  ASSERT_EQ(Start(kNovak, kMeasurement).status, 200);
  ASSERT_EQ(Integer(std::string("SELECT COUNT(*) FROM Jobs WHERE protocolNumber='") + kMeasurement +
                    "' AND inspectionStatus=2"),
            1);
  // The listener is bound only after the start, so what it receives was sent later, by the close.
  TBroadcastListener listener(Nastaveni.Server.Broadcast);
  ASSERT_EQ(Close(kNovak, kMeasurement).body, "100/OK");
  EXPECT_EQ(listener.Receive(std::chrono::seconds(2)),
            std::string("#SME-CLOSEJOB:") + kMeasurement);
  // The record is looked up here by ISTP-SC's protocol number, although the close was sent only
  // the code. The close must therefore reach the record by another way than comparing its
  // protocolNumber with the code.
  EXPECT_EQ(Rows("SELECT inspectionStatus, finishDate, finishTime FROM InspectionSME "
                 "WHERE protocolNumber='EP-2024-000123'"),
            std::vector<std::string>{"4|2024-05-20|10:25:30"});
  const std::string log = InspectionLog(kMeasurement, "2024\\05");
  // Keeps what follows the last blank line, which is the section written by the close. The split
  // is made before the conversion to UTF-8. The clock stood still between start and close, so the
  // duration logged is 00:00:00.
  const std::string tail = platform::AnsiToUtf8(log.substr(log.rfind("\r\n\r\n") + 4));
  EXPECT_EQ(testsupport::WithoutTimeStamps(tail),
            "Zápis ukončení prohlídky do DB Tavrix\r\n" + std::string(42, '-') +
                "\r\n - prohlídka ukončena v : 10:25:30\r\n - doba trvání prohlídky: 00:00:00\r\n"
                "Odeslání zprávy všem zařízením v síti\r\n"
                " - text zprávy Broadcast : #SME-CLOSEJOB:" +
                kMeasurement + "\r\n");

  // A repeated close announces again without asking ISTP-SC.
  ASSERT_EQ(Close(kNovak, kMeasurement).body, "100/OK");
  EXPECT_EQ(listener.Receive(std::chrono::seconds(2)),
            std::string("#SME-CLOSEJOB:") + kMeasurement);
  // Still the single call of the first close, after two closes and two announcements.
  EXPECT_EQ(TerminalRequests(kClosePath).size(), 1u);
}

TEST_F(CloseTest, MeasurementCloseWithTheResponderStoppedLogsTheFailure) {
  AddJob(kMeasurement, 2, 1);
  // SetUp started the server, so it is stopped here to make the announcement fail. The close must
  // still answer 100/OK and finish the job: the failure goes to the log, not to the device.
  CommModul->UDPServer.Stop();
  ASSERT_EQ(Close(kNovak, kMeasurement).body, "100/OK");
  EXPECT_EQ(Jobs(kMeasurement),
            std::vector<std::string>{"4|2024-05-20 10:25:30|1899-12-30 00:25:30"});
  const std::string log = platform::AnsiToUtf8(InspectionLog(kMeasurement, "2024\\05"));
  EXPECT_NE(log.find("Odeslání zprávy všem zařízením v síti\r\n"), std::string::npos);
  EXPECT_NE(log.find(" CHYBA ! Text nelze odeslat\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - UPD Server není aktivní !\r\n"), std::string::npos);

  // The repeat close of a finished measurement writes no failure lines.
  ASSERT_EQ(Close(kNovak, kMeasurement).body, "100/OK");
  const std::string again = platform::AnsiToUtf8(InspectionLog(kMeasurement, "2024\\05"));
  // Another failure line would be added further down and move the last match, so equal positions
  // mean that the repeat wrote none.
  EXPECT_EQ(again.rfind(" CHYBA ! Text nelze odeslat"), log.rfind(" CHYBA ! Text nelze odeslat"));
}

TEST_F(CloseTest, RepeatedOfflineCloseKeepsTheFinishTime) {
  AddJob(kOffline, 2);
  ASSERT_EQ(Close(kNovak, kOffline, "", "/CloseJob").body, "100/OK");
  const auto first = Jobs(kOffline);
  // The clock moves on to 11:00. A repeat that wrote the row again would turn the finish into
  // 11:00:00 and the duration into one hour, and the comparison with `first` would fail.
  SetFixedNow(Poco::DateTime(2024, 5, 20, 11, 0, 0));
  ASSERT_EQ(Close(kNovak, kOffline, "", "/CloseJob").body, "100/OK");
  // Both closes asked the terminal, although the job was already finished at the second one.
  EXPECT_EQ(TerminalRequests(kClosePath).size(), 2u);
  EXPECT_EQ(Jobs(kOffline), first);
}

TEST_F(CloseTest, SimultaneousClosesOfOneCodeMakeOneCallAndOneChange) {
  AddJob(kInspection, 2);
  TTerminalAnswer slow;
  // Holds the first close at the terminal for 200 ms, so that the others arrive while it is still
  // unfinished.
  slow.Delay = std::chrono::milliseconds(200);
  ScriptClose(kInspection, slow);
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(8);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The vector already has its eight elements and each thread assigns a different one, so the
    // threads need no lock between them.
    threads.emplace_back([&, i] { bodies[i] = Close(kNovak, kInspection).body; });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "100/OK");
  // One call for eight accepted answers: the other seven were answered from the job that the first
  // close had finished.
  EXPECT_EQ(TerminalRequests(kClosePath).size(), 1u);
  EXPECT_EQ(Jobs(kInspection),
            std::vector<std::string>{"4|2024-05-20 10:25:30|1899-12-30 00:25:30"});
  const std::string log = platform::AnsiToUtf8(InspectionLog(kInspection, "2024\\05"));
  EXPECT_EQ(log.find("Zápis ukončení"), log.rfind("Zápis ukončení"));
}

TEST_F(CloseTest, OldCloseOfACodeOfOtherLengthLogsToTheErrorLog) {
  AddJob("CZ-1", 2);
  ASSERT_EQ(Close(kNovak, "CZ-1", "", "/CloseJob").body, "100/OK");
  // "CZ-1" is too short to carry a year and month, by which the inspection logs are filed, so its
  // lines are looked for in the error log.
  const std::string log = testsupport::WithoutTimeStamps(platform::AnsiToUtf8(ErrorLog()));
  EXPECT_NE(log.find(std::string(kCloseTitle) + "\r\n - přijatý kód prohlídky : CZ-1\r\n"),
            std::string::npos)
      << log;
  // This heading ends in STK and its underline has 46 dashes, against 42 in the inspection log, so
  // the two texts are not interchangeable.
  EXPECT_NE(log.find("Zápis ukončení prohlídky do DB Tavrix STK\r\n" + std::string(46, '-')),
            std::string::npos);
}

}  // namespace
}  // namespace starttest
