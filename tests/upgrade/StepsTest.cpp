// Steps whose effect depends on the data or on the other counters.
#include "tests/upgrade/UpgradeTestSupport.h"

namespace upgradetest {
namespace {

using ::testing::ElementsAre;

using StepsTest = UpgradeTest;

/// The events shown from the step with `text` on, `count` of them.
std::vector<std::pair<std::string, int>> ShownFrom(const TRecordingObserver& observer,
                                                   const std::string& text, std::size_t count) {
  // Takes the matching step and whatever follows it, stages and failures included. The result is
  // shorter than count if the run ended sooner, and empty if the text was never shown.
  std::vector<std::pair<std::string, int>> events;
  bool found = false;
  for (const TShown& item : observer.shown) {
    found = found || (item.kind == TShown::TKind::Step && item.text == text);
    if (!found || events.size() == count) continue;
    // A Start carries no text of its own, so this word tells it from a step without text.
    events.emplace_back(item.kind == TShown::TKind::Start ? "start" : item.text, item.value);
  }
  return events;
}

// Two runs put the chains out of their usual order: the first takes the receipts counter to 15
// while the schema is still at DBVer 18, and the second then does the block from 18 on a database
// that already has the receipts changes.
TEST_F(StepsTest, IstpNameStepPlacesReceiptsFlagWhenReceiptsAreAhead) {
  UseBaseStoppedAt("DBVer", 18);
  // DBVer 1 runs no block of its chain, so the receipts chain runs on the database at 18.
  StoreCounter("DBVer", 1);
  StoreCounter("ServerDBVer", 2);
  ASSERT_FALSE(Run().ok);
  ASSERT_EQ(StoredCounter("UctenkyDBVer"), 15);
  StoreCounter("DBVer", 18);
  StoreCounter("ServerDBVer", 0);
  TStopTrace trace;

  EXPECT_TRUE(Run(&trace).ok);

  EXPECT_EQ(trace.CountStatements("ALTER UCTENKY POSITION 38"), 1);
  const std::vector<std::string> columns = Columns("USER_");
  ASSERT_EQ(columns.size(), 42u);
  // Firebird counts column positions from 1 and the vector from 0, so POSITION 38 is columns[37].
  EXPECT_EQ(columns[36], "SME");
  EXPECT_EQ(columns[37], "UCTENKY");
}

// A duration is stored as a time of day, so whole days drop out: row 101 took 25 hours, 90000
// seconds, and 90000 - 86400 leaves 3600. Row 103 took 3600 + 120 + 3 = 3723 seconds. A finish
// before the start, or the status 2 of row 104, leaves NULL.
TEST_F(StepsTest, DurationsBecomeTimesOfDay) {
  UseBaseStoppedAt("DBVer", 21);
  for (const char* table : {"INSPECTIONSME", "INSPECTION"}) {
    const std::string insert = std::string("INSERT INTO ") + table +
                               " (ID, INSPECTIONSTATUS, BEGINDATE, FINISHDATE, FINISHTIME) VALUES ";
    Exec(insert + "(101, 4, '2024-01-01 08:00:00', '2024-01-02', '09:00:00')");  // 25 hours
    Exec(insert + "(102, 4, '2024-01-01 10:00:00', '2024-01-01', '09:00:00')");  // before start
    Exec(insert + "(103, 4, '2024-01-01 08:00:00', '2024-01-01', '09:02:03')");
    Exec(insert + "(104, 2, '2024-01-01 08:00:00', '2024-01-01', '09:00:00')");  // not finished
  }

  ASSERT_TRUE(Run().ok);

  // The closing date joins FINISHDATE and FINISHTIME in all four rows, also where the duration
  // stays NULL.
  for (const char* table : {"INSPECTIONSME", "INSPECTION"}) {
    EXPECT_THAT(Rows(std::string("SELECT id, DATEDIFF(SECOND FROM TIME '00:00:00' TO "
                                 "durationInspection), closeInspectionDate FROM ") +
                     table + " WHERE id > 100 ORDER BY id"),
                ElementsAre("101|3600|2024-01-02 09:00:00", "102|NULL|2024-01-01 09:00:00",
                            "103|3723|2024-01-01 09:02:03", "104|NULL|2024-01-01 09:00:00"))
        << table;
  }
  // The bar counts the three finished rows, then goes back to where it was.
  const int position = ShownFrom(observer_, "Doplnění délky prohlídky na SME", 1)[0].second;
  // Row 102 is counted too, though it gets no duration. The second start gives back the run's
  // first maximum, and the step without text puts the bar where it stood before the loop.
  EXPECT_THAT(
      ShownFrom(observer_, "Doplnění délky prohlídky na SME", 7),
      ElementsAre(std::pair<std::string, int>("Doplnění délky prohlídky na SME", position),
                  std::pair<std::string, int>("start", 3), std::pair<std::string, int>("", 1),
                  std::pair<std::string, int>("", 2), std::pair<std::string, int>("", 3),
                  std::pair<std::string, int>("start", *observer_.Budget()),
                  std::pair<std::string, int>("", position)));
}

// L9 is not listed itself and takes the text of L, the listed code it begins with, while L1 gets
// its own more exact text.
TEST_F(StepsTest, CategoryTextsReachTheCodesThatBeginWithTheListedCode) {
  UseBaseStoppedAt("UctenkyDBVer", 0);
  Exec("INSERT INTO VehicleCategory (id, code, name) VALUES (20, 'L', 'L')");
  Exec("INSERT INTO VehicleCategory (id, code, name) VALUES (21, 'L1', 'L1')");
  Exec("INSERT INTO VehicleCategory (id, code, name) VALUES (22, 'L9', 'L9')");

  ASSERT_TRUE(Run().ok);

  EXPECT_THAT(Rows("SELECT id, code, popis FROM VehicleCategory WHERE code IN ('L', 'L1', 'L9') "
                   "ORDER BY id"),
              ElementsAre("20|L|Motocykl", "21|L1|Motocykl kategorie L1", "22|L9|Motocykl"));
  // The test inserts no LM row itself. One NULL operand makes a whole || chain NULL, so a match
  // also shows that all six fields have a value.
  EXPECT_EQ(Text("SELECT name || '|' || orderNumber || '|' || maxValidityPeriod || '|' || stk "
                 "|| '|' || sme || '|' || popis FROM VehicleCategory WHERE code='LM' AND id >= "
                 "9000000"),
            "LM|0|-1|0|0|Motokolo - jízdní kolo s trvale zabudovaným motorem");
}

class LinkTest : public StepsTest {
 protected:
  /// 250 measurements with an emission job each, linked by their protocol numbers.
  void AddJobs() {
    // Job i and inspection 1000 + i share the number SME-i, so job 7 must end up linked to
    // inspection 1007. The :i are the block's own variables, which is why Exec turns parameter
    // checking off.
    Exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 250) DO BEGIN "
        "INSERT INTO INSPECTIONSME (ID, PROTOCOLNUMBER) VALUES (1000 + :i, 'SME-' || :i); "
        "INSERT INTO JOBS (ID, SME, PROTOCOLNUMBER) VALUES (:i, 1, 'SME-' || :i); "
        "i = i + 1; END END");
  }
};

// The loop reports at full hundreds: 250 rows give a maximum of 250 and steps at 100 and 200, with
// none for the last 50. Afterwards the bar goes on from its old position, so the next text stands
// at position + 1.
TEST_F(LinkTest, LinkLoopCountsRowsByHundredsAndRestoresTheBar) {
  UseBaseStoppedAt("UctenkyDBVer", 0);
  AddJobs();

  ASSERT_TRUE(Run().ok);

  EXPECT_EQ(Text("SELECT COUNT(*) FROM JOBS WHERE INSPECTIONID = ID + 1000"), "250");
  const int position = ShownFrom(observer_, "Vazby účtenek a prohlídek SME", 1)[0].second;
  EXPECT_THAT(
      ShownFrom(observer_, "Vazby účtenek a prohlídek SME", 7),
      ElementsAre(std::pair<std::string, int>("Vazby účtenek a prohlídek SME", position),
                  std::pair<std::string, int>("start", 250), std::pair<std::string, int>("", 100),
                  std::pair<std::string, int>("", 200),
                  std::pair<std::string, int>("start", *observer_.Budget()),
                  std::pair<std::string, int>("", position),
                  std::pair<std::string, int>("Vazby účtenek a prohlídek STK", position + 1)));
}

TEST_F(LinkTest, FailedLinkEndsTheLoopAndSkipsTheGuardedSteps) {
  UseBaseStoppedAt("UctenkyDBVer", 0);
  AddJobs();
  // The job's first update (all jobs' receipt links) passes, its own link is refused.
  Exec("CREATE EXCEPTION E_REFUSED 'refused by the test'");
  // The session variable lets job 150 through once: its first update sets SEEN, and its second
  // finds it set and raises the exception.
  Exec(
      "CREATE TRIGGER T_REFUSE FOR JOBS BEFORE UPDATE AS BEGIN IF (OLD.ID = 150) THEN BEGIN IF "
      "(RDB$GET_CONTEXT('USER_SESSION', 'SEEN') IS NOT NULL) THEN EXCEPTION E_REFUSED; "
      "RDB$SET_CONTEXT('USER_SESSION', 'SEEN', '1'); END END");

  const upgrade::TUpgradeResult result = Run();

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(observer_.StepTexts().back(), "Vazby účtenek a prohlídek SME");
  EXPECT_EQ(Text("SELECT INSPECTIONID FROM JOBS WHERE ID = 150"), "NULL");
  // The steps without text still move the bar: 18, 20, 21 and 24.
  const TShown last = *observer_.LastStep();
  EXPECT_EQ(last.text, "");
  EXPECT_EQ(last.value, ShownFrom(observer_, "Vazby účtenek a prohlídek SME", 1)[0].second + 4);
  // The counter had no row when this block began, and a failed block must not write one.
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), std::nullopt);
  EXPECT_EQ(Text("SELECT COUNT(*) FROM TechInspectionType WHERE id=0"), "0");
}

// The existing row keeps its level 7, while its last name is replaced and its first name becomes
// an empty string. A NULL first name would turn the whole text into "NULL".
TEST_F(StepsTest, DocumentReaderKeepsItsRowAndGetsItsName) {
  UseBaseStoppedAt("UctenkyDBVer", 10);
  Exec("INSERT INTO USER_ (ID, USERLEVEL, FIRSTNAME, LASTNAME) VALUES (-1, 7, 'Jan', 'Novák')");

  ASSERT_TRUE(Run().ok);

  EXPECT_EQ(Text("SELECT userLevel || '|' || firstName || '|' || lastName FROM User_ WHERE "
                 "id=-1"),
            "7||Ravolt");
}

// The run must add the row with code and name as empty strings, not NULL, and platne 1. The
// brackets make the empty code visible at the edge of the text.
TEST_F(StepsTest, EngineMakerNoneIsAddedWhenMissing) {
  UseBaseStoppedAt("DBVer", 17);
  Exec("DELETE FROM ENGINEMANUFACTURER WHERE ID = 0");

  ASSERT_TRUE(Run().ok);

  EXPECT_EQ(Text("SELECT '[' || code || '|' || name || '|' || platne || ']' FROM "
                 "EngineManufacturer WHERE id=0"),
            "[||1]");
}

TEST_F(StepsTest, ReceiptLinesGetThePriceCategoryOfTheirAct) {
  UseBaseStoppedAt("UctenkyDBVer", 3);
  Exec("INSERT INTO UCTENKYCENIK (ID, KATEGORIECENIKU, POPISUKONU) VALUES (1, 7, 100)");
  Exec("INSERT INTO UCTENKYCENIK (ID, KATEGORIECENIKU, POPISUKONU) VALUES (2, 8, 200)");
  for (const char* values : {"(1, 100)", "(2, 200)", "(3, 300)"}) {
    Exec(std::string("INSERT INTO UCTENKYUKON (ID, POPISUKONU) VALUES ") + values);
  }

  ASSERT_TRUE(Run().ok);

  EXPECT_THAT(Rows("SELECT id, kategorie FROM UctenkyUkon ORDER BY id"),
              ElementsAre("1|7", "2|8", "3|NULL"));
}

// One path through the server steps: setup alters a fully migrated database, and the fields after
// it are what a single run must leave. The name becomes part of the test's name, so it must be
// unique.
struct TServerCase {
  const char* name;
  std::vector<std::string> setup;  // run on the migrated database
  bool ok;
  int stored;
  int budget;
  std::vector<std::string> blocks;
  const char* test_rows;  // rows with the write test's id afterwards
  friend void PrintTo(const TServerCase& test, std::ostream* out) { *out << test.name; }
};

class ServerStepsTest : public UpgradeTest, public ::testing::WithParamInterface<TServerCase> {};

// Starting from a finished migration leaves only the work that setup undoes. The observer is shown
// no step even when a server block runs or fails, so the trace is what tells the cases apart.
TEST_P(ServerStepsTest, EachServerStepIsTriedOnItsOwnCondition) {
  const TServerCase& server = GetParam();
  UseMigrated();
  for (const std::string& sql : server.setup) Exec(sql);
  TStopTrace trace;

  EXPECT_EQ(Run(&trace).ok, server.ok);

  EXPECT_EQ(StoredCounter("ServerDBVer"), server.stored);
  EXPECT_EQ(observer_.Budget(), server.budget);
  EXPECT_EQ(observer_.StepCount(), 0);
  EXPECT_EQ(trace.blocks, server.blocks);
  EXPECT_EQ(Text("SELECT COUNT(*) FROM USER_ WHERE ID = 2147483647"), server.test_rows);
}

// With the row gone there is no stored version, and the write test decides where the steps begin.
const char* const kForgetServerVersion = "DELETE FROM UserSetting WHERE promenna = 'ServerDBVer'";
// Lets the block up to version 2 succeed: with these columns still in place, as in
// SecondStepFails, it ends in CHYBA.
const char* const kDropPhotoColumns =
    "ALTER TABLE JOBS DROP TP1, DROP TP2, DROP TP3, DROP TP4, DROP TP1_FOLDER, DROP TP2_FOLDER, "
    "DROP TP3_FOLDER, DROP TP4_FOLDER, DROP TP1_CRC32, DROP TP2_CRC32, DROP TP3_CRC32, DROP "
    "TP4_CRC32, DROP TP1_IMG, DROP TP2_IMG, DROP TP3_IMG, DROP TP4_IMG";

// A write test that succeeds puts the start at 1, so 1-2 is the one block tried. If it is refused,
// here because its row is already there, 0-1 fails without failing the run and 0-2 follows. A
// failed 1-2 does fail the run, and the counter stays at 1.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServerStepsTest,
    ::testing::Values(
        // The write test finds the user columns and removes its row again.
        TServerCase{"WriteTestFindsUserColumns",
                    {kForgetServerVersion, kDropPhotoColumns},
                    true,
                    2,
                    -1 + 1,
                    {"ServerDBVer 1-2 OK"},
                    "0"},
        // The write test fails for another reason: the first step fails silently.
        TServerCase{
            "WriteTestRefused",
            {kForgetServerVersion, kDropPhotoColumns, "INSERT INTO USER_ (ID) VALUES (2147483647)"},
            true,
            2,
            2,
            {"ServerDBVer 0-1 CHYBA", "ServerDBVer 0-2 OK"},
            "1"},
        TServerCase{"SecondStepFails",
                    {"UPDATE UserSetting SET hodnota = '1' WHERE promenna = 'ServerDBVer'"},
                    false,
                    1,
                    -1 + 1,
                    {"ServerDBVer 1-2 CHYBA"},
                    "0"}),
    [](const ::testing::TestParamInfo<TServerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace upgradetest
