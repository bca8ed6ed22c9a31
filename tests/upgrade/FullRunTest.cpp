// A whole run from the base schema at version 0, what the migrated database holds, and a second
// run on it.
#include "tests/upgrade/UpgradeTestSupport.h"

namespace upgradetest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using FullRunTest = UpgradeTest;

// Takes positions as a person counts them: `first` and `last` start at 1 and both are included.
// Slice(columns, 7, 35) therefore gives 35 - 7 + 1 = 29 names. `first` must be at least 1, since 0
// would point before the beginning.
std::vector<std::string> Slice(const std::vector<std::string>& columns, std::size_t first,
                               std::size_t last) {
  // A list that is too short comes back whole rather than being read past its end. The matcher
  // then fails and prints the columns that are really there, which helps more than an empty
  // result.
  if (columns.size() < last) return columns;
  // The 1-based start becomes an offset by subtracting 1, while `last` already equals the
  // exclusive end: 7 and 35 turn into offsets 6 and 35. The casts are there because iterator
  // arithmetic is signed and the arguments are not.
  return {columns.begin() + static_cast<std::ptrdiff_t>(first - 1),
          columns.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Weights and step counts are separate figures. The thresholds weigh 72 for DBVer, 93 for the
// receipts and 2 for the server, which makes the budget of 167, whereas the chains show 70 and 95
// steps. The last step value is therefore 165, two below the budget. Adding a step changes the
// step count; adding a weight changes the budget here and in the resume cases.
TEST_F(FullRunTest, MigratesTheBaseToTheTargetVersionsStepByStep) {
  UseBase();
  // The trace records the blocks and the statements of this run, so the checks at the end can tell
  // which path was taken and not just what the database looks like afterwards.
  TStopTrace trace;
  const upgrade::TUpgradeResult result = Run(&trace);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, "");
  // Run() reports stages 4 and 5 only; the settings and connection stages come with RunUpgrade,
  // which the tool's run tests use.
  EXPECT_THAT(observer_.Stages(), ElementsAre("4:OK", "5:OK"));
  // These are the target versions of the three chains. A new block moves one of them, and the same
  // numbers are repeated in the other tests of this folder.
  EXPECT_EQ(StoredCounter("DBVer"), 30);
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), 15);
  EXPECT_EQ(StoredCounter("ServerDBVer"), 2);
  // The weights of every threshold; the write test fails on the base.
  EXPECT_EQ(observer_.Budget(), 167);
  // The texts are kept in one local vector so that begin() and end() given to std::find below
  // belong to the same container. The assertion must stop the test on an empty list, because
  // front() and back() are undefined there.
  const std::vector<std::string> texts = observer_.StepTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Vizuální kontrola");
  EXPECT_EQ(texts.back(), "Nastavení platebního terminálu.");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Účet \"bežného\" uživatele"), texts.end());
  // 70 steps of the DBVer chain and 95 of the receipts chain; the server steps show nothing.
  EXPECT_EQ(observer_.LastStep()->value, 165);
  // Block 28 made the server's user columns, so only the second server step ran.
  EXPECT_EQ(trace.blocks.back(), "ServerDBVer 1-2 OK");
  // One match means that a single statement added the column. A second ADD would be refused by
  // Firebird as a duplicate, so the server chain has to recognise columns that DBVer 28 already
  // made.
  EXPECT_EQ(trace.CountStatements("STKMECHANICCODE VARCHAR(30)"), 1);
  // Receipts version 0 when DBVer 18 ran: no UCTENKY clause; the demo's engine maker 0 stays.
  EXPECT_EQ(trace.CountStatements("ALTER UCTENKY POSITION"), 0);
  // Row 0 exists before the run, so the step that supplies a missing one has nothing to insert.
  // FillsTheCodeRows reads that row back.
  EXPECT_EQ(trace.CountStatements("INSERT INTO EngineManufacturer"), 0);
}

// ElementsAre and ElementsAreArray compare position as well as name. A column that is added but
// left in the wrong place fails here just like a missing one, so a step that adds, moves or drops
// a column of these tables has to keep the lists in step.
TEST_F(FullRunTest, GivesTheTablesTheirFinalColumnOrder) {
  UseMigrated();
  // The image columns come in groups by suffix, and the TP1 to TP4 set follows as a block of its
  // own at the end. Its groups run _FOLDER, _CRC32, _IMG, whereas the older set has _IMG before
  // _CRC32. SCAN has an _IMG column but neither of the other two.
  EXPECT_THAT(
      Columns("JOBS"),
      ElementsAre("ID", "SME", "INSPECTIONID", "TECHNICIAN", "PROTOCOLNUMBER", "UKONID",
                  "INSPECTIONSTATUS", "BEGINDATE", "FINISHDATE", "DURATION", "REGISTRATIONNUMBER",
                  "VEHICLEMARK", "PB", "ZB", "VIN1", "VIN2", "VIN3", "VINP", "SV", "TCH", "SCAN",
                  "PB_FOLDER", "ZB_FOLDER", "VIN1_FOLDER", "VIN2_FOLDER", "VIN3_FOLDER",
                  "VINP_FOLDER", "SV_FOLDER", "TCH_FOLDER", "PB_IMG", "ZB_IMG", "VIN1_IMG",
                  "VIN2_IMG", "VIN3_IMG", "VINP_IMG", "SV_IMG", "TCH_IMG", "SCAN_IMG", "DOKLAD",
                  "VEHICLE", "PB_CRC32", "ZB_CRC32", "VIN1_CRC32", "VIN2_CRC32", "VIN3_CRC32",
                  "VINP_CRC32", "SV_CRC32", "TCH_CRC32", "TP1", "TP2", "TP3", "TP4", "TP1_FOLDER",
                  "TP2_FOLDER", "TP3_FOLDER", "TP4_FOLDER", "TP1_CRC32", "TP2_CRC32", "TP3_CRC32",
                  "TP4_CRC32", "TP1_IMG", "TP2_IMG", "TP3_IMG", "TP4_IMG"));
  // PHOTOREQUIRED stands directly before XMLREQUIRED. The first step relies on XMLREQUIRED being
  // there: when a failure test drops that column, the step fails and PHOTOREQUIRED is not added.
  // Naming std::string as the element type turns the literals into strings for the comparison.
  EXPECT_THAT(Columns("INSPECTIONSME"), ElementsAreArray<std::string>({"ID",
                                                                       "PROTOCOLNUMBER",
                                                                       "INSPECTIONSTK",
                                                                       "CUSTOMER",
                                                                       "VEHICLE",
                                                                       "KMSTAFF",
                                                                       "BEGINDATE",
                                                                       "STARTINSPECTIONDATE",
                                                                       "HANDOVERDATE",
                                                                       "CLOSEINSPECTIONDATE",
                                                                       "FINISHTIME",
                                                                       "FINISHDATE",
                                                                       "DURATIONINSPECTION",
                                                                       "NOTESPRINT",
                                                                       "NOTESPRINTDATE",
                                                                       "PROTOCOLPRINT",
                                                                       "PROTOCOLPRINTDATE",
                                                                       "TECHNICIANUSER",
                                                                       "OPERATORUSER",
                                                                       "NEXTINSPECTIONDATE",
                                                                       "LABEL",
                                                                       "LABELNUMBER",
                                                                       "LABELRECORD",
                                                                       "INSPECTIONTYPE",
                                                                       "RESULTRATE",
                                                                       "ADMINISTRATIVEREPAIR",
                                                                       "INSPECTIONSTATUS",
                                                                       "JOBID",
                                                                       "TRANSFER",
                                                                       "TRANSFERDATE",
                                                                       "FUELMAIN",
                                                                       "FUELALTERNATIVE",
                                                                       "EMISSIONSYSTEM",
                                                                       "EMISSIONSYSTEMOBD",
                                                                       "SCAN",
                                                                       "PHOTOREQUIRED",
                                                                       "XMLREQUIRED",
                                                                       "XMLPRESENT",
                                                                       "XMLDATA",
                                                                       "SHODNOSTMOTORU",
                                                                       "VIZUALNIKONTROLA",
                                                                       "TESNOSTPLYN",
                                                                       "VYHODNOCENIRJ",
                                                                       "KONTROLAMIL",
                                                                       "FUELTANK",
                                                                       "TEPLOTA_MIN",
                                                                       "TEPLOTA_VALUE",
                                                                       "TEPLOTA_RESULT",
                                                                       "TEPLOTA_HAND",
                                                                       "MERICIPRISTROJ",
                                                                       "VYFUKY",
                                                                       "DTC_VZDALENOST"}));
  // Only columns 7 to 35 are compared, 29 names in all. Columns outside that range can change
  // without failing this check, but inserting or removing one before position 7 shifts the whole
  // slice.
  EXPECT_THAT(Slice(Columns("INSPECTION"), 7, 35),
              ElementsAreArray<std::string>({"STARTINSPECTIONDATE",
                                             "HANDOVERDATE",
                                             "CLOSEINSPECTIONDATE",
                                             "FINISHTIME",
                                             "FINISHDATE",
                                             "DURATIONINSPECTION",
                                             "NOTESPRINT",
                                             "NOTESPRINTDATE",
                                             "PROTOCOLPRINT",
                                             "PROTOCOLPRINTDATE",
                                             "TECHNICIANUSER",
                                             "OPERATORUSER",
                                             "NEXTINSPECTIONDATE",
                                             "LABEL",
                                             "INSPECTIONTYPE",
                                             "INSPECTIONRANGE",
                                             "RESULTRATE",
                                             "ADMINISTRATIVEREPAIR",
                                             "PREVIOUSPROTOCOLNUMBER",
                                             "EMISSION",
                                             "EMISSIONPROTOCOLNUMBER",
                                             "DEFECTS",
                                             "ADR",
                                             "INSPECTIONSTATUS",
                                             "MPZ",
                                             "PARENTTRAILER",
                                             "JOBID",
                                             "TRANSFER",
                                             "TRANSFERDATE"}));
  // The steps from version 0 leave the desktop's CIS columns right after SME, then the server's
  // codes (DBVer 28) and the receipts flag (receipts version 1).
  EXPECT_THAT(Columns("USER_"), ElementsAreArray<std::string>({"ID",
                                                               "USERNAME",
                                                               "PASSWORD",
                                                               "USERNAMEISTP",
                                                               "USERLEVEL",
                                                               "TITLE",
                                                               "FIRSTNAME",
                                                               "LASTNAME",
                                                               "EMAIL",
                                                               "DESCRIPTION",
                                                               "LASTLOGON",
                                                               "LOCKED",
                                                               "CREATEDBYID",
                                                               "CREATEDDATE",
                                                               "MODIFYBYID",
                                                               "MODIFICATIONDATE",
                                                               "VALIDFROM",
                                                               "VALIDTO",
                                                               "EDITLOCKED",
                                                               "ISFEMALE",
                                                               "BIRTHDATE",
                                                               "BIRTHYEAR",
                                                               "TECHNICIANCODE",
                                                               "MECHANICCODE",
                                                               "LASTLABELNUM",
                                                               "OSVEDCENICISLO",
                                                               "OSVEDCENISTK",
                                                               "OSVEDCENIADR",
                                                               "OSVEDCENIK",
                                                               "OSVEDCENIBENZIN",
                                                               "OSVEDCENINAFTA",
                                                               "OSVEDCENIPLYN",
                                                               "RAZITKOADR",
                                                               "RAZITKOK",
                                                               "PLATNE",
                                                               "STK",
                                                               "SME",
                                                               "CERTIFICATENUMBER",
                                                               "CERTIFICATENUMBERADR",
                                                               "STKMECHANICCODE",
                                                               "KODUZIVATELE",
                                                               "UCTENKY"}));
}

TEST_F(FullRunTest, FillsTheCodeRows) {
  UseMigrated();
  // Each userLevel is a single bit, so an account's rights are a sum of these values. The ids
  // leave out 6 and 12, and the bits do not strictly follow the ids: row 21 has 268435456 while
  // row 22 has the smaller 134217728. The last column is 0, 1 or 2 and splits the rows into three
  // groups. The texts must match letter for letter, including their lower-case beginnings.
  EXPECT_THAT(
      Rows("SELECT id, userLevel, levelCode, sme FROM UserLevel ORDER BY id"),
      ElementsAre(
          "1|1|Evidence nálepek STK - vedoucí|0", "2|2|Evidence nálepek STK|0", "3|4|Vedoucí STK|0",
          "4|8|Operátor STK|0", "5|16|Technik STK|0", "7|2048|Evidence nálepek SME - vedoucí|1",
          "8|4096|Evidence nálepek SME|1", "9|8192|Vedoucí SME|1", "10|16384|Operátor SME|1",
          "11|32768|Mechanik SME|1", "13|524288|nastavení dodavatele služeb|2",
          "14|1048576|nastavení uživatelů aplikace|2",
          "15|2097152|zobrazení fakturačních zákazníků|2",
          "16|4194304|úpravám evidovaných zákazníků|2", "17|8388608|zobrazení ceníku služeb|2",
          "18|16777216|úpravám ceníku služeb|2", "19|33554432|vydání nového dokladu|2",
          "20|67108864|fakturaci vydaných podkladů|2", "21|268435456|tvorbě uzávěrky tržeb|2",
          "22|134217728|výběru jiného období než dnešní den|2",
          "23|536870912|výběru jiného uživatele při uzávěrce|2"));
  // The 10 % row stays in the table with platne 0, while the other three rates carry 1.
  EXPECT_THAT(Rows("SELECT id, popis, sazba, platne FROM UctenkySazbaDPH ORDER BY id"),
              ElementsAre("1|0 %|0|1", "2|10 %|10|0", "3|15 %|15|1", "4|21 %|21|1"));
  // Every listed category, the demo's own rows with their texts, the rest added from 9000000.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM VehicleCategory"), 48);
  // The five codes cover both origins. '---' and L3 keep their low ids 0 and 4 from the demo,
  // while LM, T and T1 were added and have ids from 9000000 up. The two adjacent bars in the first
  // row are its empty name.
  EXPECT_THAT(
      Rows("SELECT id, code, name, popis FROM VehicleCategory WHERE code IN ('---', 'L3', 'T', "
           "'T1', 'LM') ORDER BY code"),
      ElementsAre("0|---||Všechny kategorie vozidel", "4|L3|L3|Motocykl kategorie L3",
                  "9000017|LM|LM|Motokolo - jízdní kolo s trvale zabudovaným motorem",
                  "9000034|T|T|Traktor", "9000035|T1|T1|Kolové traktory"));
  // One row of aggregates covers all the added categories. MIN(id) shows where their numbering
  // begins, and each MAX sets an upper bound for its column. Joining with || gives NULL as soon as
  // one part is NULL, so a column left without values would fail the comparison as well.
  EXPECT_EQ(Text("SELECT MIN(id) || '|' || MIN(orderNumber) || '|' || MAX(maxValidityPeriod) "
                 "|| '|' || MAX(stk) || '|' || MAX(sme) FROM VehicleCategory WHERE id >= 9000000"),
            "9000000|0|-1|0|0");
  // This counts over the whole table, so the demo's own rows must have a text too.
  EXPECT_EQ(Text("SELECT COUNT(*) FROM VehicleCategory WHERE popis IS NULL"), "0");
  // The none rows, the document reader, the ordinary account and the renamed administrator.
  EXPECT_EQ(Text("SELECT code || '|' || platne FROM EngineManufacturer WHERE id=0"), "|1");
  // The four columns are joined without separators, so the twelve dashes fit three in each. A NULL
  // in any of them would turn the whole result into NULL.
  EXPECT_EQ(Text("SELECT vyrobce || typ || verze || verzeSW FROM MericiPristroj WHERE id=0"),
            "------------");
  EXPECT_EQ(Text("SELECT sme FROM TechInspectionType WHERE codeVR='PERI'"), "1");
  EXPECT_EQ(Text("SELECT COUNT(*) FROM TechInspectionRange WHERE id=0"), "1");
  // The empty second field is an empty first name and not a NULL, which would have swallowed the
  // whole joined value. Level 0 has no bit set, so this row holds none of the rights listed above.
  EXPECT_EQ(Text("SELECT userLevel || '|' || firstName || '|' || lastName || '|' || platne "
                 "FROM User_ WHERE id=-1"),
            "0||Ravolt|0");
  // The level 53248 is 4096 + 16384 + 32768, the bits of UserLevel rows 8, 10 and 11. The password
  // equals the digest from the station's key file; the key file tests show that the account is not
  // created when that file is unusable. The date is compared in the ISO form that Firebird uses
  // when it joins a date to text.
  EXPECT_EQ(Text("SELECT id || '|' || password || '|' || userLevel || '|' || firstName || '|' "
                 "|| lastName || '|' || validTo FROM User_ WHERE userName='uzivatel'"),
            "6|" + std::string(kDigest) + "|53248|aplikace|uživatel|2099-12-31");
  // The row is still found under the user name 'admin', so the step changes the personal names and
  // leaves the login as it was.
  EXPECT_EQ(Text("SELECT firstName || ' ' || lastName FROM User_ WHERE userName='admin'"),
            "aplikace správce");
  // The levels match the station flags. Users 2 and 3 have stk 1 and level 16, the bit of row 5.
  // Users 4 and 5 have sme 1 and level 49152, which is 16384 + 32768, the bits of rows 10 and 11.
  EXPECT_THAT(Rows("SELECT id, stk, sme, userLevel FROM User_ WHERE id BETWEEN 2 AND 5 ORDER "
                   "BY id"),
              ElementsAre("2|1|0|16", "3|1|0|16", "4|0|1|49152", "5|0|1|49152"));
}

// Firebird does not treat a backslash in a string literal as an escape, so two in the statement
// remain two in the stored value. The raw string literals show the text exactly as the database
// holds it; in an ordinary C++ literal each of these backslashes would have to be doubled.
TEST_F(FullRunTest, StoresTheTerminalDefaultsWithTwoBackslashes) {
  UseMigrated();
  // RDB$DEFAULT_SOURCE keeps the source of the clause, so the expected text includes the word
  // DEFAULT and the quotes. System tables store unquoted names in upper case, hence the spelling
  // of the table and the column in the condition.
  EXPECT_EQ(Text("SELECT TRIM(RDB$DEFAULT_SOURCE) FROM RDB$RELATION_FIELDS WHERE "
                 "RDB$RELATION_NAME='UCTENKYTERMINAL' AND RDB$FIELD_NAME='ARCHIVEPATH'"),
            R"(DEFAULT '\\Archiv')");
  EXPECT_EQ(Text("SELECT TRIM(RDB$DEFAULT_SOURCE) FROM RDB$RELATION_FIELDS WHERE "
                 "RDB$RELATION_NAME='UCTENKYTERMINAL' AND RDB$FIELD_NAME='LOGPATH'"),
            R"(DEFAULT '.\\Log')");
  // Only the id is given, so the remaining columns take their defaults. Reading them back checks
  // the values that a new row really receives and not just the text of the clause. A column
  // without a default would be NULL and make the joined result NULL.
  Exec("INSERT INTO UctenkyTerminal (id) VALUES (1)");
  EXPECT_EQ(Text("SELECT archivePath || '|' || logPath || '|' || ethHost || '|' || comParity "
                 "FROM UctenkyTerminal"),
            R"(\\Archiv|.\\Log|127.0.0.1|N)");
}

// A migrated database must be left alone, since the upgrade may be started on it again.
TEST_F(FullRunTest, SecondRunRunsNoStepAndSucceeds) {
  UseMigrated();
  TStopTrace trace;
  const upgrade::TUpgradeResult result = Run(&trace);

  EXPECT_TRUE(result.ok);
  // No threshold lies ahead, so no weight is added, and the successful write test takes 1 away: 0
  // - 1 = -1. Whatever displays the budget has to cope with a negative number.
  EXPECT_EQ(observer_.Budget(), -1);
  EXPECT_EQ(observer_.StepCount(), 0);
  EXPECT_THAT(observer_.Stages(), ElementsAre("4:OK", "5:OK"));
  EXPECT_THAT(trace.blocks, IsEmpty());
  // Reading the counters is all that a run without work sends through the trace, one statement for
  // each of the three chains. Another traced query on this path would change the number.
  EXPECT_EQ(trace.statements.size(), 3u);  // the three counters
}

}  // namespace
}  // namespace upgradetest
