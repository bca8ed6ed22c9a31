// Failed statements: guarded steps, blocks and steps without guards, the DBVer chain's frame,
// the version gap, the key file and a null flag that a newer engine refuses.
#include <cstdio>

#include "tests/upgrade/UpgradeTestSupport.h"

namespace upgradetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using FailureTest = UpgradeTest;

// The match is exact, so callers pass names in the upper case in which Columns returns them. An
// empty list gives false.
bool HasColumn(const std::vector<std::string>& columns, const std::string& name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

TEST_F(FailureTest, FailedGuardedStatementSkipsTheRestAndStoresNothing) {
  UseBase();
  // The first step depends on this column. With it gone the first block fails, so the checks below
  // can expect no trace of later blocks.
  Exec("ALTER TABLE INSPECTIONSME DROP XMLREQUIRED");

  const upgrade::TUpgradeResult result = Run();

  EXPECT_FALSE(result.ok);
  // The engine's error says why: shown right after its step, and kept for the error box.
  EXPECT_THAT(result.error, HasSubstr("XMLREQUIRED"));
  EXPECT_THAT(observer_.Failures(), ElementsAre(result.error));
  const auto& shown = observer_.shown;
  // The failure entry is located so that the entry before it can be checked. Both assertions must
  // precede std::prev: stepping back from begin() is undefined, and end() means that no failure
  // was shown.
  const auto failure = std::find_if(shown.begin(), shown.end(), [](const TShown& item) {
    return item.kind == TShown::TKind::Failure;
  });
  ASSERT_NE(failure, shown.begin());
  ASSERT_NE(failure, shown.end());
  EXPECT_EQ(std::prev(failure)->text, "Vizuální kontrola");
  EXPECT_THAT(observer_.Stages(), ElementsAre("4:CHYBA"));
  EXPECT_THAT(observer_.StepTexts(), ElementsAre("Vizuální kontrola"));
  EXPECT_FALSE(HasColumn(Columns("INSPECTIONSME"), "PHOTOREQUIRED"));
  EXPECT_THAT(Columns("MERENIZAZEH"), IsEmpty());
  EXPECT_THAT(Columns("UCTENKYDOKLAD"), IsEmpty());  // the later chains do not run
  // The base at version 0 holds no counter row, so nullopt shows that the failed block wrote none,
  // not even a zero.
  EXPECT_EQ(StoredCounter("DBVer"), std::nullopt);
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), std::nullopt);
}

TEST_F(FailureTest, BlockWithoutGuardsAttemptsEveryStep) {
  UseBaseStoppedAt("DBVer", 22);
  // Adding the column ahead of the run makes the block's own ADD of it fail as a duplicate.
  Exec("ALTER TABLE LIMITYVZNET ADD TEPLOTA_VALUE INTEGER");

  EXPECT_FALSE(Run().ok);

  EXPECT_THAT(observer_.StepTexts(),
              ElementsAre("Měření emisí zážeh", "Měření emisí vznět 1/2", "Měření emisí vznět 2/2",
                          "Readiness", "Třídy DTC"));
  // Columns from steps before and after the failure exist, while LIMITYVZNET lacks NOX_RESULT2.
  // The counter still stays at 22, so a partly applied block does not count as done.
  EXPECT_TRUE(HasColumn(Columns("MERENIZAZEH"), "NO_RESULT2"));
  EXPECT_FALSE(HasColumn(Columns("LIMITYVZNET"), "NOX_RESULT2"));
  EXPECT_TRUE(HasColumn(Columns("MERENIVZNET"), "NOX_RESULT"));
  EXPECT_TRUE(HasColumn(Columns("READINESS"), "OBD_VERZE"));
  EXPECT_TRUE(HasColumn(Columns("DTC"), "TRIDA"));
  EXPECT_EQ(StoredCounter("DBVer"), 22);
}

TEST_F(FailureTest, StepWithoutTextAdvancesButRunsNothingAfterAFailure) {
  UseBaseStoppedAt("UctenkyDBVer", 8);
  Exec("ALTER TABLE UCTENKYDODAVATEL ADD NEPLATCEDPHTEXT VARCHAR(30)");
  // This row gives the textless step something to fill in; the "NULL" read back below shows that
  // its statement did not run.
  Exec("INSERT INTO UCTENKYDODAVATEL (ID, PLATCEDPH) VALUES (1, 0)");

  EXPECT_FALSE(Run().ok);

  // Entries 1 to 3 hold the failing step, its failure and the textless step, in that order. The
  // value 2 shows that progress moves on although the step does no work.
  ASSERT_EQ(observer_.StepCount(), 2);
  EXPECT_EQ(observer_.shown[1].text, "Úprava pro neplátce DPH");
  EXPECT_EQ(observer_.shown[2].kind, TShown::TKind::Failure);
  EXPECT_THAT(observer_.shown[2].text, HasSubstr("NEPLATCEDPHTEXT"));
  EXPECT_EQ(observer_.shown[3].text, "");
  EXPECT_EQ(observer_.shown[3].value, 2);
  EXPECT_EQ(Text("SELECT NEPLATCEDPHTEXT FROM UCTENKYDODAVATEL"), "NULL");
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), 8);
}

TEST_F(FailureTest, ErrorOutsideTheGuardsEndsOnlyTheInspectionChain) {
  UseBase();
  Exec("CREATE EXCEPTION E_REFUSED 'refused by the test'");
  // The trigger covers INSERT and UPDATE, so it catches the counter write in either form. It lets
  // other settings and other versions through, which is why blocks before this one can store
  // theirs.
  Exec(
      "CREATE TRIGGER T_REFUSE FOR USERSETTING BEFORE INSERT OR UPDATE AS BEGIN IF "
      "(NEW.PROMENNA = 'DBVer' AND NEW.HODNOTA = '25') THEN EXCEPTION E_REFUSED; END");

  const upgrade::TUpgradeResult result = Run();  // the counter write of block 24 fails

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(observer_.StepTexts().back(), "Readiness");
  // The counter keeps the last version stored before the refused write, and the receipts chain has
  // not stored one.
  EXPECT_EQ(StoredCounter("DBVer"), 24);
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), std::nullopt);
  EXPECT_THAT(observer_.Stages(), ElementsAre("4:CHYBA"));
}

TEST_F(FailureTest, VersionOneRunsNoBlockAndFails) {
  UseMigrated();
  // Only DBVer is set back; the receipts and server counters keep their final versions and add no
  // weights. The full DBVer weight is 167 - 93 - 2 = 72, so threshold 1 accounts for the 12
  // missing from the 60 below.
  StoreCounter("DBVer", 1);

  EXPECT_FALSE(Run().ok);

  // Every DBVer weight but that of threshold 1, less one for the server version.
  EXPECT_EQ(observer_.Budget(), 60 - 1);
  EXPECT_EQ(observer_.StepCount(), 0);
  EXPECT_EQ(StoredCounter("DBVer"), 1);
  EXPECT_THAT(observer_.Stages(), ElementsAre("4:CHYBA"));
}

TEST_F(FailureTest, NullKeyOfStickersStopsTheirPrimaryKey) {
  UseBase();
  // A primary key needs a column without nulls, and this row makes the engine refuse the NOT NULL
  // change that comes first.
  Exec("INSERT INTO LABELRECORDS (ID, MOVETO) VALUES (NULL, 1)");
  TStopTrace trace;

  EXPECT_FALSE(Run(&trace).ok);

  EXPECT_EQ(observer_.StepTexts().back(), "Index vylepených KN");
  // The refused statement is the last one traced, so the statement creating the key was not sent.
  // The constraint count of 0 confirms it from the system table.
  EXPECT_EQ(trace.statements.back(), "ALTER TABLE LABELRECORDS ALTER ID SET NOT NULL");
  EXPECT_EQ(StoredCounter("DBVer"), 11);
  EXPECT_EQ(Text("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE "
                 "RDB$CONSTRAINT_NAME='PK_LABELRECORDS'"),
            "0");
}

class RowsTest : public UpgradeTest {
 protected:
  /// Refuses the `nth` update of `table` that `condition` (on NEW) lets through, counted in a
  /// generator, which no rollback resets.
  void Refuse(const std::string& table, const std::string& condition, int nth) {
    // GEN_ID adds 1 and returns the new value, and it runs only when the outer condition holds.
    // With nth = 4 the calls give 1, 2 and 3, which pass, then 4, which raises; 5 and later pass
    // again. The object names are fixed, so call this once per database.
    Exec("CREATE EXCEPTION E_REFUSED 'refused by the test'");
    Exec("CREATE GENERATOR G_REFUSED");
    Exec("CREATE TRIGGER T_REFUSE FOR " + table + " BEFORE UPDATE AS BEGIN IF (" + condition +
         ") THEN IF (GEN_ID(G_REFUSED, 1) = " + std::to_string(nth) +
         ") THEN EXCEPTION E_REFUSED; END");
  }
};

TEST_F(RowsTest, FailedRowLeavesTheBlockUndoneAndTheRerunRedoesIt) {
  UseBaseStoppedAt("UctenkyDBVer", 4);
  Exec("INSERT INTO UCTENKYCENIK (ID, POPISUKONU, KATEGORIECENIKU) VALUES (1, 11, 7)");
  Exec("INSERT INTO UCTENKYCENIK (ID, POPISUKONU, KATEGORIECENIKU) VALUES (2, 12, 8)");
  for (int id = 1; id <= 6; ++id) {
    // Odd ids get 11 + 1 = 12 and even ids 11, which the two price rows map to categories 8 and 7.
    Exec("INSERT INTO UCTENKYUKON (ID, POPISUKONU) VALUES (" + std::to_string(id) + ", " +
         std::to_string(11 + id % 2) + ")");
  }
  Refuse("UCTENKYUKON", "NEW.KATEGORIE IS NOT NULL", 4);

  EXPECT_FALSE(Run().ok);

  // Three rows were updated before the fourth was refused; a count of 0 shows that they were
  // rolled back with it.
  EXPECT_EQ(Text("SELECT COUNT(*) FROM UCTENKYUKON WHERE KATEGORIE IS NOT NULL"), "0");
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), 4);

  Exec("DROP TRIGGER T_REFUSE");
  Reopen();
  const upgrade::TUpgradeResult rerun = Run();

  EXPECT_TRUE(rerun.ok);
  EXPECT_THAT(Rows("SELECT ID, KATEGORIE FROM UCTENKYUKON ORDER BY ID"),
              ElementsAre("1|8", "2|7", "3|8", "4|7", "5|8", "6|7"));
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), 15);
}

TEST_F(RowsTest, FailedJobLinkLeavesNoLinks) {
  UseBaseStoppedAt("UctenkyDBVer", 0);
  for (int id = 900001; id <= 900005; ++id) {
    const std::string number = "'T-" + std::to_string(id) + "'";
    Exec("INSERT INTO INSPECTION (ID, PROTOCOLNUMBER) VALUES (" + std::to_string(id) + ", " +
         number + ")");
    Exec("INSERT INTO JOBS (ID, SME, PROTOCOLNUMBER) VALUES (" + std::to_string(id) + ", 0, " +
         number + ")");
  }
  // One update of every job comes first, then the links of the measurements; the third link of
  // the inspections fails.
  const int jobs = Integer("SELECT COUNT(*) FROM JOBS");
  const int sme_links = Integer(
      "SELECT COUNT(*) FROM INSPECTIONSME i, JOBS j WHERE "
      "i.PROTOCOLNUMBER = j.PROTOCOLNUMBER AND j.SME = 1");
  // The condition holds for every update, so each one is counted. With 10 jobs and 4 measurement
  // links, for example, update 17 would be refused. The five inserted pairs ensure that a third
  // inspection link exists.
  Refuse("JOBS", "1 = 1", jobs + sme_links + 3);

  EXPECT_FALSE(Run().ok);

  EXPECT_EQ(Text("SELECT COUNT(*) FROM JOBS WHERE INSPECTIONID IS NOT NULL"), "0");
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), std::nullopt);
}

struct TKeyCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no key file
  bool ok;
  const char* message;
  // GoogleTest finds this through argument lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const TKeyCase& test, std::ostream* out) { *out << test.name; }
};

class KeyFileTest : public UpgradeTest, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(KeyFileTest, DefaultAccountNeedsAValidKeyFile) {
  const TKeyCase& key = GetParam();
  // Removing the file first gives the missing-file case its state and keeps the others independent
  // of what the station set up. The result is ignored because the file may not exist.
  std::remove(station_.PathOf(upgrade::kPasswordDigestFile).c_str());
  if (key.content) station_.WriteFile(upgrade::kPasswordDigestFile, *key.content);
  UseBase();

  const upgrade::TUpgradeResult result = Run();

  EXPECT_EQ(result.ok, key.ok);
  if (key.ok) {
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(Text("SELECT password FROM User_ WHERE userName='uzivatel'"), kDigest);
  } else {
    EXPECT_THAT(result.error, HasSubstr(station_.PathOf(upgrade::kPasswordDigestFile)));
    EXPECT_THAT(result.error, HasSubstr(key.message));
    EXPECT_EQ(observer_.StepTexts().back(), "Účet \"bežného\" uživatele");
    // The account belongs to the block that starts at version 10, so a bad key leaves the run
    // there, to be resumed.
    EXPECT_EQ(StoredCounter("DBVer"), 10);
    EXPECT_EQ(Text("SELECT COUNT(*) FROM User_ WHERE userName='uzivatel'"), "0");
  }
}

// The key must be 32 upper-case hexadecimal digits: the same length in lower case, 31 digits and
// two lines are refused, while one trailing line end is accepted and not stored.
INSTANTIATE_TEST_SUITE_P(
    Contents, KeyFileTest,
    ::testing::Values(
        TKeyCase{"Missing", std::nullopt, false, "nebyl nalezen"},
        TKeyCase{"LowerCase", "0123456789abcdef0123456789abcdef", false, "32 šestnáctkovými"},
        TKeyCase{"TooShort", "0123456789ABCDEF0123456789ABCDE", false, "32 šestnáctkovými"},
        TKeyCase{"TwoLines", std::string(kDigest) + "\n" + kDigest + "\n", false,
                 "32 šestnáctkovými"},
        TKeyCase{"WithLineEnd", std::string(kDigest) + "\r\n", true, ""}),
    [](const ::testing::TestParamInfo<TKeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace upgradetest
