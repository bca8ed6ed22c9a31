// Thirty-two devices starting at the same moment: one job per code, and no row made twice; a
// desktop program's open insert stalls only the start that creates a row like it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/uCommon.h"
#include "db/uFBAttachment.h"
#include "db/uFBConnection.h"
#include "db/uFBQuery.h"
#include "tests/start/StartTestSupport.h"
#include "tests/support/TestDatabase.h"

namespace starttest {
namespace {

// Releases groups of starts against one station at the same instant and then checks both sides of
// the result: the answers the devices got and the rows left in the database. Each test gives the
// substitute terminal a script, in several cases with a delay that makes the starts overlap, and
// sends its devices through StartTogether. Count then tallies identical answers, while SQL queries
// show how many rows were made. The assertions fix totals rather than name a winning device,
// because the order in which the threads get through is open.
constexpr int kDevices = 32;

/// One device's scanned codes.
struct TDevice {
  std::string technik;
  std::string protokol;
};

/// Code number `n` of a code whose last four digits are left out ("CZ-3201-24-05-").
std::string NumberedCode(const std::string& prefix, int n) { return prefix + PadNumber(n, 4); }

class ConcurrentStartTest : public StartTest {
 protected:
  /// Posts every device's start at the same moment; answers in device order.
  std::vector<TStartAnswer> StartTogether(const std::vector<TDevice>& devices) {
    std::vector<TStartAnswer> answers(devices.size());
    // The latch expects as many arrivals as there are threads, so no start is posted until the
    // last thread is running. Without it the first starts could be over before the later threads
    // exist, and nothing would overlap.
    std::latch ready(static_cast<std::ptrdiff_t>(devices.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed;
        // the joins below finish before the vector is returned.
        answers[i] = Start(devices[i].technik, devices[i].protokol);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return answers;
  }

  static std::size_t Count(const std::vector<TStartAnswer>& answers, const std::string& body) {
    // The whole body has to match, so an answer with another name, vehicle or plate drops out of
    // the count.
    return static_cast<std::size_t>(std::count_if(
        answers.begin(), answers.end(), [&](const TStartAnswer& a) { return a.body == body; }));
  }
};

TEST_F(ConcurrentStartTest, DevicesStartingOneCodeRecordOneJobAndAreAnsweredFromIt) {
  terminal_.SetDefaultScript(InspectionScript());
  std::vector<TDevice> devices;
  // Even devices send kNovak and odd ones kSvoboda, which gives 16 starts for each technician.
  for (int i = 0; i < kDevices; ++i)
    devices.push_back({i % 2 == 0 ? kNovak : kSvoboda, kInspection});
  const std::vector<TStartAnswer> answers = StartTogether(devices);

  ASSERT_EQ(Rows("SELECT technician FROM Jobs").size(), 1u);
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 1u);
  // Either technician may win, so the expected texts are built from the job's row, where
  // technician 2 is Jan Novák. If he won, his 16 devices all get the accepted answer, although 15
  // of them met an existing job, and Svoboda's 16 are told who started it.
  const bool novak_started = Integer("SELECT technician FROM Jobs") == 2;
  const std::string starter = novak_started ? "Jan Novák" : "Petr Svoboda";
  EXPECT_EQ(Count(answers, "100/OK/" + starter + "/ŠKODA - OCTAVIA/5A2 3456"), 16u);
  EXPECT_EQ(Count(answers, "903/Prohlídku již zahájil technik \r\r" + starter), 16u);
}

TEST_F(ConcurrentStartTest, StartThatEndsWithoutJobLetsTheNextDeviceStart) {
  TTerminalScript refusing = InspectionScript();
  refusing.Answers[TTerminalCall::InspectionStart] = Refusal("399", "Obecná chyba");
  // The refusal takes a second to arrive, which leaves time to swap the script while the first
  // start is still waiting for it.
  refusing.Answers[TTerminalCall::InspectionStart].Delay = std::chrono::seconds(1);
  terminal_.SetDefaultScript(refusing);
  // The first start has taken its refusal; every later one is accepted.
  std::atomic<bool> done = false;
  std::thread accepting([&] {
    // Polls for at most 4 s (200 times 20 ms) and gives up early once `done` is set, so a run in
    // which no call reaches the terminal still ends.
    for (int i = 0; i < 200 && !done && TerminalRequests("/api/inspection/start").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    terminal_.SetDefaultScript(InspectionScript());
  });
  const std::vector<TStartAnswer> answers =
      StartTogether(std::vector<TDevice>(kDevices, {kNovak, kInspection}));
  done = true;
  accepting.join();

  // One call is refused and the next creates the job. The remaining 30 starts are answered from
  // that job without a call, which makes 31 accepted answers in all.
  EXPECT_EQ(TerminalRequests("/api/inspection/start").size(), 2u);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 1);
  EXPECT_EQ(Count(answers, "399/Obecná chyba"), 1u);
  EXPECT_EQ(Count(answers, "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456"), 31u);
}

TEST_F(ConcurrentStartTest, NewTechnicianOfManyInspectionsIsCreatedOnce) {
  TTerminalScript script = InspectionScript();
  // The terminal answers its workers' starts at one moment, so that they look up together.
  script.Answers[TTerminalCall::InspectionStart].Delay = std::chrono::milliseconds(300);
  terminal_.SetDefaultScript(script);
  std::vector<TDevice> devices;
  for (int i = 1; i <= kDevices; ++i) {
    // Each device has a code of its own, so no start is answered from another's job and all 32
    // look up the same unknown technician.
    devices.push_back({kUnknownTechnician, NumberedCode("CZ-3201-24-05-", i)});
  }
  const std::vector<TStartAnswer> answers = StartTogether(devices);

  // The start that inserts the technician answers NEW in place of a name; the 31 that find the row
  // answer with the stored name.
  EXPECT_EQ(Count(answers, "100/OK/NEW/ŠKODA - OCTAVIA/5A2 3456"), 1u);
  EXPECT_EQ(Count(answers, "100/OK/Nový Technik/ŠKODA - OCTAVIA/5A2 3456"), 31u);
  EXPECT_EQ(Rows("SELECT id FROM User_ WHERE id>=9000000"), std::vector<std::string>{"9000000"});
  EXPECT_EQ(Integer("SELECT COUNT(DISTINCT id) FROM Jobs WHERE technician=9000000"), kDevices);
}

TEST_F(ConcurrentStartTest, NewMechanicAndVehicleOfManyMeasurementsAreCreatedOnce) {
  TTerminalScript script = MeasurementScript();
  script.Measurement.CisloProtokolu = "";  // each code its own measurement record
  script.Measurement.JmenoMechanika = "Král Ota";
  script.Measurement.CisloMechanika = "CZ-M-123456-000777";
  script.Measurement.Vozidlo.TovarniZnacka = "TATRA";
  script.Measurement.Vozidlo.TypVozidla = "T815";
  script.Answers[TTerminalCall::MeasurementInfo].Delay = std::chrono::milliseconds(300);
  terminal_.SetDefaultScript(script);
  std::vector<TDevice> devices;
  for (int i = 1; i <= kDevices; ++i) {
    devices.push_back({kNovak, NumberedCode("CZ-123456-24-05-", i)});
  }
  const std::vector<TStartAnswer> answers = StartTogether(devices);

  EXPECT_EQ(Count(answers, "100/OK/Král Ota/TATRA - T815/2SC4567"), std::size_t{kDevices});
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM User_ WHERE id>=9000000"), 1);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM VehicleMark WHERE name='TATRA'"), 1);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM VehicleMarkType WHERE name='T815'"), 1);
  // This counts the whole table, not just the new vehicle, so it also depends on the vehicles the
  // fixture puts there.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Vehicle"), 2);
  // Each job refers to the record of its own code.
  EXPECT_EQ(Integer("SELECT COUNT(DISTINCT s.id) FROM Jobs j JOIN InspectionSME s"
                    " ON s.id=j.inspectionID AND s.protocolNumber=j.protocolNumber"),
            kDevices);
  EXPECT_EQ(Integer("SELECT COUNT(DISTINCT id) FROM Jobs"), kDevices);
}

TEST_F(ConcurrentStartTest, CodesOfOneMeasurementProtocolShareOneRecord) {
  terminal_.SetDefaultScript(MeasurementScript());
  std::vector<TDevice> devices;
  for (int i = 1; i <= kDevices; ++i) {
    devices.push_back({kNovak, NumberedCode("CZ-123456-24-05-", i)});
  }
  const std::vector<TStartAnswer> answers = StartTogether(devices);

  EXPECT_EQ(Count(answers, "100/OK/Dvořák Karel/ŠKODA - OCTAVIA/2SC4567"), std::size_t{kDevices});
  // The script gives every code the same protocol number, so 32 different codes end on one
  // measurement record while each keeps its own job.
  EXPECT_EQ(Rows("SELECT id FROM InspectionSME"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows("SELECT DISTINCT inspectionID FROM Jobs"), std::vector<std::string>{"1"});
  EXPECT_EQ(Integer("SELECT COUNT(DISTINCT id) FROM Jobs"), kDevices);
}

TEST_F(ConcurrentStartTest, DesktopHoldingTheNextUserStallsOnlyTheNewTechniciansStart) {
  terminal_.SetDefaultScript(InspectionScript());
  // A desktop program's attachment inserts the next user and keeps its transaction open.
  std::unique_ptr<TFirebird> desktop = testsupport::OpenEmbedded(station_.PathOf("TAVRIX.FDB"));
  TFBLease lease = desktop->Connection().Acquire();
  TFBTransaction held(lease.Attachment(), TFBTransactionKind::kWrite);
  TFBQuery insert(desktop->Connection());
  insert.SQL.Add("INSERT INTO User_ (id, firstName, lastName, platne)");
  insert.SQL.Add("VALUES (9000000, 'Eva', 'Malá', 1)");
  // Until `held` commits, this row occupies id 9000000 without being visible to other
  // transactions.
  insert.ExecSQL(held);

  std::atomic<int> ended = 0;
  int new_order = 0;
  TStartAnswer new_answer;
  std::thread new_start([&] {
    new_answer = Start(kUnknownTechnician, kInspection);
    // Only this thread increments `ended`, so a value of 0 means that the new technician's start
    // has not finished.
    new_order = ++ended;
  });
  // The new technician's insert waits on the desktop's row once ISTP-SC has answered.
  for (int i = 0; i < 200 && TerminalRequests("/api/inspection/start").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<TDevice> known;
  // Codes 2 to 9 make eight starts by a technician who already has a row, so none of them needs a
  // new user id.
  for (int i = 2; i <= 9; ++i) known.push_back({kNovak, NumberedCode("CZ-3201-24-05-", i)});
  const std::vector<TStartAnswer> answers = StartTogether(known);
  // Read before the commit: 0 here shows that all eight starts were answered while the new one was
  // still waiting.
  const int known_ended = ended;
  // The commit has to come before the join, since the joined thread is waiting on this very row.
  held.Commit();
  new_start.join();

  EXPECT_EQ(known_ended, 0) << "a known technician's start waited for the new one";
  EXPECT_EQ(new_order, 1 + known_ended);
  EXPECT_EQ(Count(answers, "100/OK/Jan Novák/ŠKODA - OCTAVIA/5A2 3456"), known.size());
  // The desktop's number is taken: the new technician gets the next one.
  EXPECT_EQ(new_answer.body, "100/OK/NEW/ŠKODA - OCTAVIA/5A2 3456");
  EXPECT_EQ(Integer("SELECT technician FROM Jobs WHERE protocolNumber='" +
                    std::string(kInspection) + "'"),
            9000001);
}

}  // namespace
}  // namespace starttest
