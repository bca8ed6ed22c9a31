// The DBVer chain: the inspection tables from version 0 to 30, one block per version.
#include <Poco/DateTime.h>
#include <Poco/String.h>

#include <fstream>
#include <sstream>

#include "config/uCommon.h"
#include "db/uSchema.h"
#include "platform/uPlatform.h"
#include "upgrade/uMigrationRun.h"
#include "upgrade/uUpgradeEngine.h"

namespace upgrade {

namespace {

using schema::UpgradeTables;

// These names are joined into SQL without quotes, so the server folds them to upper case and their
// spelling here does not matter to ordinary statements. It does matter where a name is compared as
// text in a system table, which is why NotNull converts it first.
const std::string kInspection = schema::Inspection::kTable;
const std::string kInspectionSme = schema::InspectionSME::kTable;
const std::string kUser = schema::User_::kTable;
const std::string kUserLevel = schema::UserLevel::kTable;
const std::string kLabelRecords = schema::LabelRecords::kTable;
const std::string kJobs = schema::Jobs::kTable;

// The far end date given to accounts without a real expiry. It is bound as a TDateValue, so only
// the day counts and not the midnight that comes with it.
Poco::DateTime OpenValidTo() { return Poco::DateTime(2099, 12, 31); }

/// The password digest of the account that DBVer 10 creates, or why there is none.
struct TPasswordDigest {
  // Filled only when `error` is empty: 32 characters from 0-9 and A-F, without the line end of the
  // file.
  std::string digest;
  // The reason in Czech, passed on to run.Fail. Whether it is empty is the only test the caller
  // makes, so each failing path must set it.
  std::string error;
};

// Reads the digest from a file beside the application and reports trouble as text instead of
// throwing, so that the caller can fail its step with a readable reason. The path is made by plain
// joining: the separator has to come from `app_path` or from the file name. A missing file and a
// malformed one give different messages, both naming the full path.
TPasswordDigest ReadPasswordDigest(const std::string& app_path) {
  const std::string path = app_path + kPasswordDigestFile;
  // Binary mode keeps a carriage return on every platform, so the trimming below sees the same
  // bytes everywhere.
  std::ifstream file(platform::NativePath(path), std::ios::binary);
  if (!file) return {"", "Soubor \"" + path + "\" s heslem výchozího účtu nebyl nalezen."};
  std::ostringstream content;
  content << file.rdbuf();
  std::string digest = content.str();
  // At most one line end is taken off, and the line feed has to go first because it comes last. A
  // file of 34 bytes ending in CR LF shrinks to 33 and then to 32. A second empty line or a
  // trailing blank stays and makes the length check below fail.
  if (digest.ends_with("\n")) digest.pop_back();
  if (digest.ends_with("\r")) digest.pop_back();
  // Both halves are needed: the length alone would accept other characters, the character set
  // alone a digest of the wrong length. Lower-case a-f is refused and not converted. A UTF-8 byte
  // order mark would also be refused, since its three bytes are in no accepted range.
  const bool valid =
      digest.size() == 32 && digest.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  if (!valid) {
    return {"", "Soubor \"" + path +
                    "\" nemá tvar jednoho řádku s 32 šestnáctkovými znaky (0-9, A-F)."};
  }
  return {digest, ""};
}

/// The ordinary-user account; without a valid key file the step fails with the reason.
void CreateDefaultAccount(TMigrationRun& run) {
  // The file is checked before the database is touched: with a missing or malformed digest the
  // action stops here, without drawing an id or inserting a row.
  const TPasswordDigest password = ReadPasswordDigest(run.AppPath());
  if (!password.error.empty()) {
    run.Fail(password.error);
    return;
  }
  // Drawn outside the guard below, so an exception from this query leaves the action itself and
  // does not pass through Guarded.
  const int id = run.Sql().GetNextID(kUser, 0);
  // The bind names must match the parameters of the INSERT below one for one. `sme` is 0 on
  // purpose of order as well as value: GrantSmeUsers runs in the next step and changes only rows
  // with sme=1, so this account keeps the level, the lock state and the `platne` set here.
  const TBinds binds{{"id", id},
                     {"username", std::string("uzivatel")},
                     {"password", password.digest},
                     {"userLevel", 53248},
                     {"firstName", std::string("aplikace")},
                     {"lastName", std::string("uživatel")},
                     {"locked", 0},
                     {"validFrom", TDateValue{Now()}},
                     {"validTo", TDateValue{OpenValidTo()}},
                     {"platne", 0},
                     {"stk", 0},
                     {"sme", 0}};
  run.Guarded([&] {
    run.Sql().Exec(
        "INSERT INTO User_ (id, username, password, userLevel, firstName, lastName, locked,\n"
        "validFrom, validTo, platne, stk, sme) VALUES (:id, :username, :password, :userLevel,\n"
        ":firstName, :lastName, :locked, :validFrom, :validTo, :platne, :stk, :sme)",
        binds);
  });
}

// Reopens the accounts marked sme=1 and gives them a validity from today to the open end. The mark
// comes from the block from 9 to 10, which sets it for users with a mechanic code. Because this
// also clears `locked`, any statement meant to lock one of these users has to run after it.
void GrantSmeUsers(TMigrationRun& run) {
  run.Guarded([&] {
    run.Sql().Exec(
        "UPDATE User_ SET userLevel=49152, locked=0, validFrom=:validFrom, validTo=:validTo,\n"
        "platne=1 WHERE sme=1",
        {{"validFrom", TDateValue{Now()}}, {"validTo", TDateValue{OpenValidTo()}}});
  });
}

/// Sets a column's null flag: written into the system table on 2.5; engines from 3 on refuse
/// that write and take the same change as ALTER ... SET NOT NULL.
TAction NotNull(const std::string& table, const std::string& column) {
  // Returns an action that runs later, so the lambda keeps its own copies of both names. The
  // system table stores unquoted names in upper case and the comparison is exact: a table written
  // LabelRecords must be searched as LABELRECORDS. Only the table is converted here; the column is
  // compared as given, so callers have to pass it in upper case.
  return [table = Poco::toUpper(table), column](TMigrationRun& run) {
    run.Guarded([&] {
      // The version is asked inside the guard, so a failure of that question is handled like a
      // failure of the change itself. Version 2 takes the system table path, 3 and above the ALTER
      // path. An answer without a leading number counts as 0 and also takes the system table path.
      if (run.Sql().EngineMajorVersion() >= 3) {
        run.Sql().Exec("ALTER TABLE " + table + " ALTER " + column + " SET NOT NULL");
      } else {
        run.Sql().Exec(
            "update rdb$relation_fields set rdb$null_flag = 1 where rdb$relation_name = '" + table +
            "' and rdb$field_name = '" + column + "'");
      }
    });
  };
}

/// One INSERT INTO UserLevel per row.
struct TUserLevelRow {
  // Fixed and not drawn from GetNextID, because UserLevelRenames later finds its rows by these
  // ids. It is also the primary key, so a value may occur only once.
  int id;
  // Goes into the USERLEVEL column, which has to be added before the rows are inserted.
  // UserLevelRenames deletes rows by this value.
  int user_level;
  // Borrowed from a string literal; InsertUserLevel copies it into a std::string, so the action
  // does not depend on this row.
  const char* level_code;
  // 1 for the SME roles, 0 for the STK ones. In the first set of rows it is what tells two roles
  // with the same text apart, together with the level.
  int sme;
};

// Only packs the row into an action; nothing reaches the database until the step runs. The bind
// names have to agree with the parameters in kInsertUserLevel.
TAction InsertUserLevel(const TUserLevelRow& row) {
  return Statement(kInsertUserLevel, {{"id", row.id},
                                      {"userLevel", row.user_level},
                                      {"levelCode", std::string(row.level_code)},
                                      {"sme", row.sme}});
}

// One action per row, in table order. They need the USERLEVEL and SME columns and rely on the ids
// 1 to 12 being free, so they come after the step that alters the table and adds its primary key.
// If one of these ids were already taken, the key would refuse the INSERT.
std::vector<TAction> UserLevelInserts() {
  static const TUserLevelRow kRows[] = {
      {1, 1, "Evidence nálepek - vedoucí", 0},
      {2, 2, "Evidence nálepek", 0},
      {3, 4, "Vedoucí STK", 0},
      {4, 8, "Operátor STK", 0},
      {5, 16, "Technik STK", 0},
      {6, 128, "Správce STK", 0},
      {7, 2048, "Evidence nálepek - vedoucí", 1},
      {8, 4096, "Evidence nálepek", 1},
      {9, 8192, "Vedoucí SME", 1},
      {10, 16384, "Operátor SME", 1},
      {11, 32768, "Mechanik SME", 1},
      {12, 262144, "Správce SME", 1},
  };
  std::vector<TAction> actions;
  for (const TUserLevelRow& row : kRows) actions.push_back(InsertUserLevel(row));
  return actions;
}

// Gives the label roles distinct names. Until now ids 1 and 7 share one text and ids 2 and 8
// another, so an update by text would hit both rows of a pair; the id picks exactly one.
// Afterwards id 1 names STK and id 7 names SME. The other rows keep their text.
std::vector<TAction> UserLevelRenames() {
  static const std::pair<int, const char*> kRenames[] = {
      {1, "Evidence nálepek STK - vedoucí"},
      {2, "Evidence nálepek STK"},
      {7, "Evidence nálepek SME - vedoucí"},
      {8, "Evidence nálepek SME"},
  };
  std::vector<TAction> actions;
  for (const auto& [id, level_code] : kRenames) {
    actions.push_back(Statement("UPDATE UserLevel SET levelCode=:levelCode WHERE id=:id",
                                {{"levelCode", std::string(level_code)}, {"id", id}}));
  }
  // Chooses by level and not by id. Of the rows from UserLevelInserts this removes ids 6 and 12,
  // the two "Správce" roles, so ten of the twelve remain. Users are not changed here, even if
  // their own level has one of these values.
  actions.push_back(Statement("DELETE FROM UserLevel WHERE userLevel=128 OR userLevel=262144"));
  return actions;
}

// Makes sure that the manufacturer with id 0 exists, a row with empty code and name that stands
// for "none". The block from 19 to 20 points vehicles without a manufacturer at id 0, so the row
// has to be there by then. The count comes first because the database may already hold the row,
// and a second INSERT would either fail or duplicate it.
void EnsureNoEngineManufacturer(TMigrationRun& run) {
  const int count = run.Sql().SelectInteger(
      "SELECT COUNT(id) AS pocet FROM EngineManufacturer WHERE id=0", "pocet");
  if (count != 0) return;
  run.Guarded([&] {
    run.Sql().Exec("INSERT INTO EngineManufacturer (id, code, name, platne) VALUES (0, '', '', 1)");
  });
}

/// The ISTP user name; the order ends with UCTENKY when the receipts chain has added it.
void AddUserNameIstp(TMigrationRun& run) {
  // `order` lists every column from position 4 on, because an ALTER with a position places just
  // the column it names. USERNAMEISTP becomes 4, USERLEVEL 5, TITLE 6, and so on to SME at 37.
  // Columns set by earlier blocks move up by one: BIRTHYEAR from 21 to 22 and LASTLABELNUM from 24
  // to 25.
  TAlterClauses clauses{
      .add = "USERNAMEISTP VARCHAR(50) COLLATE WIN1250",
      .position = 4,
      .order =
          "USERNAMEISTP, USERLEVEL, TITLE, FIRSTNAME, LASTNAME, EMAIL, DESCRIPTION, "
          "LASTLOGON, LOCKED, CREATEDBYID, CREATEDDATE, MODIFYBYID, MODIFICATIONDATE, "
          "VALIDFROM, VALIDTO, EDITLOCKED, ISFEMALE, BIRTHDATE, BIRTHYEAR, TECHNICIANCODE, "
          "MECHANICCODE, LASTLABELNUM, OSVEDCENICISLO, OSVEDCENISTK, OSVEDCENIADR, "
          "OSVEDCENIK, OSVEDCENIBENZIN, OSVEDCENINAFTA, OSVEDCENIPLYN, RAZITKOADR, "
          "RAZITKOK, PLATNE, STK, SME"};
  // Needs the counter at run time, which is why this step is a function and not a ready-made
  // Alter. The column may be named only when it exists, since one unknown column makes the whole
  // ALTER TABLE fail. When present it follows SME and gets position 38.
  if (run.Counter(TCounter::UctenkyDBVer) > 1) clauses.order += ", UCTENKY";
  run.Guarded([&] { run.Sql().Exec(AlterTableSql(kUser, clauses)); });
}

/// Each finished record's duration as a time of day; the bar counts the rows meanwhile. The
/// per-row updates have no guard of their own.
TAction Durations(const std::string& table) {
  // Reads all id and duration pairs into memory first, so the selection is closed before the first
  // UPDATE runs. The server computes the difference in whole seconds. It needs closeInspectionDate
  // and startInspectionDate filled, so CloseDates for the same table has to come before it; rows
  // without a close time are not selected at all.
  return [table](TMigrationRun& run) {
    const auto rows = run.Sql().SelectPairs(
        "SELECT id, DATEDIFF(SECOND FROM startInspectionDate TO closeInspectionDate) AS trvani "
        "FROM " +
            table + " WHERE (inspectionStatus=4) AND (closeInspectionDate IS NOT NULL)",
        "id", "trvani");
    // The bar is set to one unit per selected row for the length of the loop. The returned value
    // goes back to RestoreBar at the end, so it has to be kept until then.
    const TMigrationRun::TBar bar = run.LoopBar(static_cast<int>(rows.size()));
    // Prepared once and then run with new values for each row. The first Exec begins the row
    // transaction, and it is not committed here: the updates become permanent only at the end of
    // the block. With no rows, or only negative durations, no transaction is begun.
    TMigrationSql::TRowStatement update(
        run.Sql(), "UPDATE " + table + "\nSET durationInspection=:duration WHERE id=:id");
    for (const auto& [id, trvani] : rows) {
      // A negative value means that the close time lies before the start. Such a row gets no
      // duration, as a time of day cannot express it, and zero is still accepted.
      if (trvani >= 0) {
        // Whole days are dropped, because the column is a TIME and Poco::DateTime takes hours only
        // from 0 to 23. For 93784 seconds the division gives 26 hours, which the loop brings down
        // to 2. The remainder of 184 seconds gives 3 minutes and 4 seconds, so 02:03:04 is stored.
        int hours = trvani / 3600;
        while (hours > 23) hours -= 24;
        // The day is only a filler that the constructor requires; as a TTimeValue, just the time
        // part counts. The operators work from left to right: first the rest of the hour, then its
        // minutes.
        const Poco::DateTime duration(1899, 12, 30, hours, trvani % 3600 / 60, trvani % 60);
        update.Exec({{"duration", TTimeValue{duration}}, {"id", id}});
      }
      // Called for skipped rows too, so that the number of steps equals the row count given to
      // LoopBar.
      run.ProgressStep("");
    }
    run.RestoreBar(bar);
  };
}

// Fills the start and close timestamps from the older columns. Date and time are cast separately
// and added: a finish on 4 May with the time 10:30 becomes 4 May 10:30. If one of the three
// sources is NULL the row is left alone, so neither timestamp is set without the other. There is
// no filter on the status; Durations applies that one itself.
TAction CloseDates(const std::string& table) {
  return Statement("UPDATE " + table +
                   " SET startInspectionDate=beginDate, closeInspectionDate=(CAST(finishDate AS "
                   "DATE) + CAST(finishTime AS TIME)) WHERE (beginDate IS NOT NULL) AND "
                   "(finishDate IS NOT NULL) AND (finishTime IS NOT NULL)");
}

// Blocks from version 0 up to 10, as the last one starts at 9. Each `from` equals the `to` before
// it; the first block covers two versions, so none starts at 1. `weight` equals the number of
// steps in each block here. Later blocks alter tables that the first one creates, so the order is
// fixed. In the last block both flags are set to 0 for all users before the codes set them to 1: a
// NULL code does not satisfy <>'', and without the first update such users would keep NULL flags.
std::vector<TBlock> BlocksFrom0To9() {
  // A column added in the middle needs an `order` list that runs on to the end of the table. In
  // the block from 4 to 5 the limits table has 27 columns and gains 10. VOLNOBEH_RESULT stands at
  // 7, so the list starts at 8 with VOLNOBEH_VALUE2, and its 30 names end with TPS_HAND at 37.
  // Type changes such as CODE from 10 to 30 characters only ever widen a text, as the server
  // refuses a length that is shorter than the declared one.
  return {
      {.from = 0,
       .to = 2,
       .weight = 12,
       .steps =
           {{"Vizuální kontrola",
             {Alter(kInspectionSme,
                    {.add = "PHOTOREQUIRED SMALLINT",
                     .position = 27,
                     .order = "PHOTOREQUIRED, XMLREQUIRED, XMLPRESENT, XMLDATA, SHODNOSTMOTORU, "
                              "VIZUALNIKONTROLA, TESNOSTPLYN, VYHODNOCENIRJ, KONTROLAMIL, "
                              "FUELTANK"})}},
            {"Požadavek fotografií", {Statement("UPDATE INSPECTIONSME SET PHOTOREQUIRED=1")}},
            {"Teplota motoru na SME",
             {Alter(kInspectionSme,
                    {.add = "TEPLOTA_MIN INTEGER, TEPLOTA_VALUE INTEGER, TEPLOTA_RESULT "
                            "SMALLINT, TEPLOTA_HAND SMALLINT, MERICIPRISTROJ INTEGER"})}},
            {"Měření zážehových motorů",
             {Create(UpgradeTables::kMereniZazeh,
                     "ID INTEGER NOT NULL, PROHLIDKAID INTEGER, PALIVOID INTEGER, TYPMERENI "
                     "SMALLINT, N_MIN_VALUE INTEGER, N_MIN_HAND SMALLINT, N_MAX_VALUE INTEGER, "
                     "N_MAX_HAND SMALLINT, N_VALUE INTEGER, N_VALUE2 INTEGER, N_RESULT SMALLINT, "
                     "CO_MAX_VALUE FLOAT, CO_MAX_HAND SMALLINT, CO_VALUE FLOAT, CO_VALUE2 FLOAT, "
                     "CO_RESULT SMALLINT, CO2_MAX_VALUE FLOAT, CO2_MAX_HAND SMALLINT, CO2_VALUE "
                     "FLOAT, CO2_VALUE2 FLOAT, CO2_RESULT SMALLINT, HC_MAX_VALUE INTEGER, "
                     "HC_MAX_HAND SMALLINT, HC_VALUE INTEGER, HC_VALUE2 INTEGER, HC_RESULT "
                     "SMALLINT, LAMBDA_MIN_VALUE FLOAT, LAMBDA_MIN_HAND SMALLINT, "
                     "LAMBDA_MAX_VALUE FLOAT, LAMBDA_MAX_HAND SMALLINT, LAMBDA_VALUE FLOAT, "
                     "LAMBDA_VALUE2 FLOAT, LAMBDA_RESULT SMALLINT, O2_MAX_VALUE FLOAT, "
                     "O2_MAX_HAND SMALLINT, O2_VALUE FLOAT, O2_VALUE2 FLOAT, O2_RESULT SMALLINT, "
                     "COCOOR_MAX_VALUE FLOAT, COCOOR_MAX_HAND SMALLINT, COCOOR_VALUE FLOAT, "
                     "COCOOR_VALUE2 FLOAT, COCOOR_RESULT SMALLINT, NOX_MAX_VALUE FLOAT, "
                     "NOX_MAX_HAND SMALLINT, NOX_VALUE FLOAT, NOX_VALUE2 FLOAT, NOX_RESULT "
                     "SMALLINT, TPS_VALUE FLOAT, TPS_RESULT SMALLINT")}},
            {"Měření vznětových motorů",
             {Create(UpgradeTables::kMereniVznet,
                     "ID INTEGER NOT NULL, ORDERID SMALLINT, LIMITY INTEGER, VYUSTENI SMALLINT, "
                     "VOLNOBEH_VALUE INTEGER, VOLNOBEH_RESULT SMALLINT, PREBEH_VALUE INTEGER, "
                     "PREBEH_RESULT SMALLINT, AKCELERACE_VALUE FLOAT, AKCELERACE_RESULT "
                     "SMALLINT, KOURIVOST_VALUE FLOAT, KOURIVOST_RESULT SMALLINT, TPS_VALUE "
                     "FLOAT, TPS_RESULT SMALLINT")}},
            {"Limity vznětových motorů",
             {Create(UpgradeTables::kLimityVznet,
                     "ID INTEGER NOT NULL, VOLNOBEH_MIN_VALUE INTEGER, VOLNOBEH_MIN_HAND "
                     "SMALLINT, VOLNOBEH_MAX_VALUE INTEGER, VOLNOBEH_MAX_HAND SMALLINT, "
                     "VOLNOBEH_VALUE INTEGER, VOLNOBEH_RESULT SMALLINT, PREBEH_MIN_VALUE "
                     "INTEGER, PREBEH_MIN_HAND SMALLINT, PREBEH_MAX_VALUE INTEGER, "
                     "PREBEH_MAX_HAND SMALLINT, PREBEH_VALUE INTEGER, PREBEH_RESULT SMALLINT, "
                     "AKCELERACE_MAX_VALUE FLOAT, AKCELERACE_MAX_HAND SMALLINT, AKCELERACE_VALUE "
                     "FLOAT, AKCELERACE_RESULT SMALLINT, KOURIVOST_MAX_VALUE FLOAT, "
                     "KOURIVOST_MAX_HAND SMALLINT, KOURIVOST_VALUE FLOAT, KOURIVOST_RESULT "
                     "SMALLINT, ROZPTYL_MAX_VALUE FLOAT, ROZPTYL_MAX_HAND SMALLINT, "
                     "ROZPTYL_VALUE FLOAT, ROZPTYL_RESULT SMALLINT, TPS_VALUE FLOAT, TPS_HAND "
                     "SMALLINT")}},
            {"Plynové nádrže LPG/CNG",
             {Create(UpgradeTables::kNadrze,
                     "ID INTEGER NOT NULL, PROHLIDKAID INTEGER, ORDERID SMALLINT, VYROBCE "
                     "VARCHAR(50) COLLATE WIN1250, HOMOLOGACE VARCHAR(50) COLLATE WIN1250, "
                     "ZIVOTNOST VARCHAR(10) COLLATE WIN1250, VYSLEDEK SMALLINT")}},
            {"Měřící přístroje SME",
             {Create(UpgradeTables::kMericiPristroj,
                     "ID INTEGER NOT NULL, TYPMERENI VARCHAR(1) COLLATE WIN1250, VYROBCE "
                     "VARCHAR(50) COLLATE WIN1250, TYP VARCHAR(50) COLLATE WIN1250, VERZE "
                     "VARCHAR(30) COLLATE WIN1250, VERZESW VARCHAR(30) COLLATE WIN1250")}},
            {"Dekódování Readiness",
             {Create(UpgradeTables::kReadiness,
                     "ID INTEGER NOT NULL, PROHLIDKAID INTEGER, TYPMERENI VARCHAR(1) COLLATE "
                     "WIN1250, PODPOROVANO VARCHAR(25), OTESTOVANO VARCHAR(25), PROTOKOL "
                     "VARCHAR(25), P_COMP SMALLINT, O_COMP SMALLINT, P_FUEL SMALLINT, O_FUEL "
                     "SMALLINT, P_MISF SMALLINT, O_MISF SMALLINT, P_EGRVVT SMALLINT, O_EGRVVT "
                     "SMALLINT, P_O2SHEAT SMALLINT, O_O2SHEAT SMALLINT, P_O2SFUNC SMALLINT, "
                     "O_O2SFUNC SMALLINT, P_AC SMALLINT, O_AC SMALLINT, P_SAS SMALLINT, O_SAS "
                     "SMALLINT, P_EVAP SMALLINT, O_EVAP SMALLINT, P_HCAT SMALLINT, O_HCAT "
                     "SMALLINT, P_CATFUNC SMALLINT, O_CATFUNC SMALLINT, P_DPF SMALLINT, O_DPF "
                     "SMALLINT, P_EGS SMALLINT, O_EGS SMALLINT, P_BOOST SMALLINT, O_BOOST "
                     "SMALLINT, P_NOX SMALLINT, O_NOX SMALLINT, P_NMHC SMALLINT, O_NMHC "
                     "SMALLINT, P_EGSHEAT SMALLINT, O_EGSHEAT SMALLINT, P_EGSFUNC SMALLINT, "
                     "O_EGSFUNC SMALLINT, P_COLD SMALLINT, O_COLD SMALLINT, P_RESERVE SMALLINT, "
                     "O_RESERVE SMALLINT")}},
            {"Kontrolní součty CVN/CALID",
             {Create(UpgradeTables::kCalIdCvn,
                     "ID INTEGER NOT NULL, PROHLIDKAID INTEGER, TYP SMALLINT, TEXT VARCHAR(30) "
                     "COLLATE WIN1250")}},
            {"Lambda sondy",
             {Create(UpgradeTables::kSonda,
                     "ID INTEGER NOT NULL, PROHLIDKAID INTEGER, TYPSONDY SMALLINT, VYUSTENI "
                     "SMALLINT, AMPLITUDA_MIN_VALUE FLOAT, AMPLITUDA_MIN_HAND SMALLINT, "
                     "AMPLITUDA_MAX_VALUE FLOAT, AMPLITUDA_MAX_HAND SMALLINT, AMPLITUDA_VALUE "
                     "FLOAT, AMPLITUDA_RESULT SMALLINT, FREKVENCE_MIN_VALUE FLOAT, "
                     "FREKVENCE_MIN_HAND SMALLINT, FREKVENCE_MAX_VALUE FLOAT, FREKVENCE_MAX_HAND "
                     "SMALLINT, FREKVENCE_VALUE FLOAT, FREKVENCE_RESULT SMALLINT, "
                     "SIGNAL_MIN_VALUE FLOAT, SIGNAL_MIN_HAND SMALLINT, SIGNAL_MAX_VALUE FLOAT, "
                     "SIGNAL_MAX_HAND SMALLINT, SIGNAL_VALUE FLOAT, SIGNAL_RESULT SMALLINT")}},
            {"Dekódování DTC",
             {Create(UpgradeTables::kDtc,
                     "ID INTEGER NOT NULL, PROHLIDKAID INTEGER, EMISNERELEVANTNI SMALLINT, CODE "
                     "VARCHAR(10) COLLATE WIN1250")}}}},
      {.from = 2,
       .to = 3,
       .weight = 1,
       .steps = {{"Výsledky Readiness",
                  {Alter(UpgradeTables::kReadiness, {.add = "VYSLEDEK SMALLINT"})}}}},
      {.from = 3,
       .to = 4,
       .weight = 3,
       .steps = {{"Popis závady z OBD",
                  {Alter(UpgradeTables::kDtc, {.add = "TEXT VARCHAR(80) COLLATE WIN1250"})}},
                 {"Vyčtení VIN z OBD",
                  {Alter(UpgradeTables::kReadiness, {.add = "VIN VARCHAR(25) COLLATE WIN1250"})}},
                 {"Ujetá vzdálenost DTC",
                  {Alter(kInspectionSme, {.add = "VYFUKY INTEGER, DTC_VZDALENOST INTEGER"})}}}},
      {.from = 4,
       .to = 5,
       .weight = 2,
       .steps = {{"Readiness kódy",
                  {Alter(UpgradeTables::kReadiness, {.types = "PROTOKOL VARCHAR(30)"})}},
                 {"Limity vznětový motor",
                  {Alter(
                      UpgradeTables::kLimityVznet,
                      {.add = "VOLNOBEH_VALUE2 INTEGER, VOLNOBEH_RESULT2 SMALLINT, PREBEH_VALUE2 "
                              "INTEGER, PREBEH_RESULT2 SMALLINT, AKCELERACE_VALUE2 FLOAT, "
                              "AKCELERACE_RESULT2 SMALLINT, KOURIVOST_VALUE2 FLOAT, "
                              "KOURIVOST_RESULT2 SMALLINT, ROZPTYL_VALUE2 FLOAT, ROZPTYL_RESULT2 "
                              "SMALLINT",
                       .position = 8,
                       .order = "VOLNOBEH_VALUE2, VOLNOBEH_RESULT2, PREBEH_MIN_VALUE, "
                                "PREBEH_MIN_HAND, PREBEH_MAX_VALUE, PREBEH_MAX_HAND, PREBEH_VALUE, "
                                "PREBEH_RESULT, PREBEH_VALUE2, PREBEH_RESULT2, "
                                "AKCELERACE_MAX_VALUE, AKCELERACE_MAX_HAND, AKCELERACE_VALUE, "
                                "AKCELERACE_RESULT, AKCELERACE_VALUE2, AKCELERACE_RESULT2, "
                                "KOURIVOST_MAX_VALUE, KOURIVOST_MAX_HAND, KOURIVOST_VALUE, "
                                "KOURIVOST_RESULT, KOURIVOST_VALUE2, KOURIVOST_RESULT2, "
                                "ROZPTYL_MAX_VALUE, ROZPTYL_MAX_HAND, ROZPTYL_VALUE, "
                                "ROZPTYL_RESULT, ROZPTYL_VALUE2, ROZPTYL_RESULT2, TPS_VALUE, "
                                "TPS_HAND"})}}}},
      {.from = 5,
       .to = 6,
       .weight = 3,
       .steps =
           {{"Sonda pro 2. výfuk",
             {Alter(UpgradeTables::kSonda,
                    {.add = "AMPLITUDA_VALUE2 FLOAT, FREKVENCE_VALUE2 FLOAT, SIGNAL_VALUE2 FLOAT",
                     .position = 10,
                     .order = "AMPLITUDA_VALUE2, AMPLITUDA_RESULT, FREKVENCE_MIN_VALUE, "
                              "FREKVENCE_MIN_HAND, FREKVENCE_MAX_VALUE, FREKVENCE_MAX_HAND, "
                              "FREKVENCE_VALUE, FREKVENCE_VALUE2, FREKVENCE_RESULT, "
                              "SIGNAL_MIN_VALUE, SIGNAL_MIN_HAND, SIGNAL_MAX_VALUE, "
                              "SIGNAL_MAX_HAND, SIGNAL_VALUE, SIGNAL_VALUE2, SIGNAL_RESULT"})}},
            {"Výsledek pro 2.výfuk",
             {Alter(UpgradeTables::kMereniZazeh,
                    {.add = "N_RESULT2 SMALLINT, CO_RESULT2 SMALLINT, CO2_RESULT2 SMALLINT, "
                            "HC_RESULT2 SMALLINT, LAMBDA_RESULT2 SMALLINT, O2_RESULT2 SMALLINT, "
                            "COCOOR_RESULT2 SMALLINT, NOX_RESULT2 SMALLINT",
                     .position = 8,
                     .order = "N_MAX_HAND, N_VALUE, N_VALUE2, N_RESULT, N_RESULT2, "
                              "CO_MAX_VALUE, CO_MAX_HAND, CO_VALUE, CO_VALUE2, CO_RESULT, "
                              "CO_RESULT2, CO2_MAX_VALUE, CO2_MAX_HAND, CO2_VALUE, CO2_VALUE2, "
                              "CO2_RESULT, CO2_RESULT2, HC_MAX_VALUE, HC_MAX_HAND, HC_VALUE, "
                              "HC_VALUE2, HC_RESULT, HC_RESULT2, LAMBDA_MIN_VALUE, "
                              "LAMBDA_MIN_HAND, LAMBDA_MAX_VALUE, LAMBDA_MAX_HAND, "
                              "LAMBDA_VALUE, LAMBDA_VALUE2, LAMBDA_RESULT, LAMBDA_RESULT2, "
                              "O2_MAX_VALUE, O2_MAX_HAND, O2_VALUE, O2_VALUE2, O2_RESULT, "
                              "O2_RESULT2, COCOOR_MAX_VALUE, COCOOR_MAX_HAND, COCOOR_VALUE, "
                              "COCOOR_VALUE2, COCOOR_RESULT, COCOOR_RESULT2, NOX_MAX_VALUE, "
                              "NOX_MAX_HAND, NOX_VALUE, NOX_VALUE2, NOX_RESULT, NOX_RESULT2, "
                              "TPS_VALUE, TPS_RESULT"})}},
            {"Otáčky a výsledky 2. výfuku",
             {Alter(UpgradeTables::kSonda,
                    {.add = "OTACKY_MIN_VALUE INTEGER, OTACKY_MAX_VALUE INTEGER, OTACKY_VALUE "
                            "INTEGER, OTACKY_RESULT SMALLINT"})}}}},
      {.from = 6,
       .to = 7,
       .weight = 1,
       .steps = {{"Druhý výfuk vozidel",
                  {Alter(UpgradeTables::kDtc, {.types = "CODE VARCHAR(30)"})}}}},
      {.from = 7,
       .to = 8,
       .weight = 1,
       .steps = {{"Vylepení KN na SME", {Alter(kLabelRecords, {.add = "SME SMALLINT"})}}}},
      {.from = 8,
       .to = 9,
       .weight = 1,
       .steps = {{"Typ motoru",
                  {Alter(schema::Vehicle::kTable, {.types = "ENGINETYPE VARCHAR(100)"})}}}},
      {.from = 9,
       .to = 10,
       .weight = 1,
       .steps = {{"Uživatelé pro STK/SME",
                  {Alter(kUser, {.add = "STK SMALLINT, SME SMALLINT"}),
                   Statement("UPDATE User_ SET stk=0, sme=0"),
                   Statement("UPDATE User_ SET stk=1 WHERE technicianCode<>''"),
                   Statement("UPDATE User_ SET sme=1 WHERE mechanicCode<>''")}}}},
  };
}

// The order inside the last step matters. GrantSmeUsers unlocks all users with sme=1, and only
// then is the account with one particular mechanic code locked again; the other way round the
// grant would undo the lock. The default account is created one step earlier and stays outside the
// grant because its `sme` is 0. The STK and SME columns that both rely on come from the block from
// 9 to 10.
std::vector<TStep> StepsOf10To11() {
  // LABELRECORD goes to 14 and pushes the rest up by one, so PHOTOREQUIRED, placed at 27 by the
  // first block, is now 28. The new column is NULL in existing rows, and the following step sets
  // it to 0.
  return {
      {"Rozlišení STK/SME",
       {Alter(kInspectionSme,
              {.add = "LABELRECORD INTEGER",
               .position = 14,
               .order = "LABELRECORD, INSPECTIONTYPE, RESULTRATE, ADMINISTRATIVEREPAIR, "
                        "INSPECTIONSTATUS, PROTOCOLPRINT, JOBID, TRANSFER, TRANSFERDATE, "
                        "FUELMAIN, FUELALTERNATIVE, EMISSIONSYSTEM, EMISSIONSYSTEMOBD, SCAN, "
                        "PHOTOREQUIRED, XMLREQUIRED, XMLPRESENT, XMLDATA, SHODNOSTMOTORU, "
                        "VIZUALNIKONTROLA, TESNOSTPLYN, VYHODNOCENIRJ, KONTROLAMIL, FUELTANK, "
                        "TEPLOTA_MIN, TEPLOTA_VALUE, TEPLOTA_RESULT, TEPLOTA_HAND, "
                        "MERICIPRISTROJ, VYFUKY, DTC_VZDALENOST"})}},
      {"Nenačtené KN", {Statement("UPDATE InspectionSME SET labelRecord=0")}},
      {"Účet \"bežného\" uživatele", {CreateDefaultAccount}},
      {"Platnost přístupu uživatelů",
       {GrantSmeUsers,
        Statement("UPDATE User_ SET locked=1, platne=0 WHERE mechanicCode = :mechanicCode",
                  {{"mechanicCode", std::string("CZ-M-414243-000070")}}),
        Statement("UPDATE User_ SET firstName = :firstName, lastName = :lastName WHERE userName = "
                  ":userName",
                  {{"firstName", std::string("aplikace")},
                   {"lastName", std::string("správce")},
                   {"userName", std::string("admin")}})}},
  };
}

// A primary key needs a column that is NOT NULL, so NotNull runs as a statement of its own before
// each ADD CONSTRAINT. The ids already in LabelRecords and UserLevel have to be unique as well, or
// the constraint is refused. UserLevel gets its two columns, their order and the key in a single
// ALTER TABLE, and only after that can UserLevelInserts fill it.
std::vector<TStep> StepsOf11To12() {
  // The last three steps change data only. Each label record reference is set to 0 again, whatever
  // was written since the block before. Cancelled inspections, status 5, lose their label mark and
  // number, and the label movements with moveTo=9 are deleted. None of these can be rebuilt from
  // the tables afterwards.
  return {
      {"Index vylepených KN",
       {NotNull(kLabelRecords, "ID"),
        Alter(kLabelRecords, {.constraint = "PK_LABELRECORDS PRIMARY KEY (ID)"})}},
      {"Rok narození technika",
       {Alter(kUser, {.add = "BIRTHYEAR INTEGER",
                      .position = 21,
                      .order = "BIRTHYEAR, TECHNICIANCODE, MECHANICCODE, OSVEDCENICISLO, "
                               "OSVEDCENISTK, OSVEDCENIADR, OSVEDCENIK, OSVEDCENIBENZIN, "
                               "OSVEDCENINAFTA, OSVEDCENIPLYN, RAZITKOADR, RAZITKOK, PLATNE, "
                               "STK, SME"})}},
      {"Přístupová práva mechanika SME",
       {NotNull(kUserLevel, "ID"),
        Alter(kUserLevel, {.add = "USERLEVEL INTEGER, SME SMALLINT",
                           .position = 2,
                           .order = "USERLEVEL, LEVELCODE",
                           .constraint = "PK_USERLEVEL PRIMARY KEY (ID)"})}},
      {"Uživatelské přístupy", UserLevelInserts()},
      {"Nenačtené KN", {Statement("UPDATE InspectionSME SET labelRecord=0")}},
      {"KN stornovaných protokolů",
       {Statement("UPDATE InspectionSME SET label=0, labelNumber='' WHERE inspectionStatus=5")}},
      {"Pohyby vylepení KN", {Statement("DELETE FROM LabelRecords WHERE moveTo=9")}},
  };
}

// Blocks from version 10 up to 20; the first two have their steps in functions of their own. Some
// blocks prepare rows for later use: 13 to 14 adds a measuring device with id 0 and dashes as its
// texts, and 17 to 18 adds the empty engine manufacturer with id 0. The latter has to stay before
// 19 to 20, which replaces a NULL manufacturer in Vehicle by 0.
std::vector<TBlock> BlocksFrom10To19() {
  // In the block from 14 to 15 INSPECTIONSTK has DEFAULT 0 and is still updated to 0: the default
  // serves new rows, while rows that exist when a nullable column is added read as NULL. The
  // column goes to 3, so LABELRECORD moves from 14 to 15. LASTLABELNUM in the block from 12 to 13
  // takes 24 because BIRTHYEAR was put at 21 and the two code columns follow it.
  return {
      {.from = 10, .to = 11, .weight = 4, .steps = StepsOf10To11()},
      {.from = 11, .to = 12, .weight = 7, .steps = StepsOf11To12()},
      {.from = 12,
       .to = 13,
       .weight = 1,
       .steps = {{"Poslední vylepená KN",
                  {Alter(kUser, {.add = "LASTLABELNUM VARCHAR(8) COLLATE WIN1250",
                                 .position = 24,
                                 .order = "LASTLABELNUM, OSVEDCENICISLO, OSVEDCENISTK, "
                                          "OSVEDCENIADR, OSVEDCENIK, OSVEDCENIBENZIN, "
                                          "OSVEDCENINAFTA, OSVEDCENIPLYN, RAZITKOADR, RAZITKOK, "
                                          "PLATNE, STK, SME"})}}}},
      {.from = 13,
       .to = 14,
       .weight = 2,
       .steps = {{"Měřící přístroje SME",
                  {Statement("INSERT INTO MericiPristroj (id, vyrobce, typ, verze, verzeSW) "
                             "VALUES (0, :vyrobce, :typ, :verze, :verzeSW)",
                             {{"vyrobce", std::string("---")},
                              {"typ", std::string("---")},
                              {"verze", std::string("---")},
                              {"verzeSW", std::string("---")}})}},
                 {"Popis DTC", {Alter(UpgradeTables::kDtc, {.types = "TEXT VARCHAR(200)"})}}}},
      {.from = 14,
       .to = 15,
       .weight = 4,
       .steps =
           {{"Popis závady", {Alter(schema::Defect::kTable, {.types = "NAME VARCHAR(1400)"})}},
            {"Kategorie vozidel",
             {Alter(schema::VehicleCategory::kTable, {.types = "CODE VARCHAR(5)"})}},
            {"Prohlídky SME",
             {Alter(kInspectionSme,
                    {.add = "INSPECTIONSTK INTEGER DEFAULT 0",
                     .position = 3,
                     .order = "INSPECTIONSTK, CUSTOMER, VEHICLE, KMSTAFF, BEGINDATE, FINISHTIME, "
                              "FINISHDATE, TECHNICIANUSER, OPERATORUSER, NEXTINSPECTIONDATE, "
                              "LABEL, LABELNUMBER, LABELRECORD, INSPECTIONTYPE, RESULTRATE, "
                              "ADMINISTRATIVEREPAIR, INSPECTIONSTATUS, PROTOCOLPRINT, JOBID, "
                              "TRANSFER, TRANSFERDATE, FUELMAIN, FUELALTERNATIVE, "
                              "EMISSIONSYSTEM, EMISSIONSYSTEMOBD, SCAN, PHOTOREQUIRED, "
                              "XMLREQUIRED, XMLPRESENT, XMLDATA, SHODNOSTMOTORU, "
                              "VIZUALNIKONTROLA, TESNOSTPLYN, VYHODNOCENIRJ, KONTROLAMIL, "
                              "FUELTANK, TEPLOTA_MIN, TEPLOTA_VALUE, TEPLOTA_RESULT, "
                              "TEPLOTA_HAND, MERICIPRISTROJ, VYFUKY, DTC_VZDALENOST"}),
              Statement("UPDATE InspectionSME SET inspectionSTK=0")}},
            {"Prohlídky STK",
             {Alter(kInspection, {.add = "EMISSIONPROTOCOLNUMBER VARCHAR(20) COLLATE WIN1250",
                                  .position = 19,
                                  .order = "EMISSIONPROTOCOLNUMBER, DEFECTS, ADR, NOTESPRINT, "
                                           "NOTESPRINTDATE, PROTOCOLPRINT, INSPECTIONSTATUS, MPZ, "
                                           "PARENTTRAILER, JOBID, TRANSFER, TRANSFERDATE"})}}}},
      {.from = 15,
       .to = 16,
       .weight = 1,
       .steps = {{"Kategorie vozidel",
                  {Statement("UPDATE VehicleCategory SET name='' WHERE id=0")}}}},
      {.from = 16,
       .to = 17,
       .weight = 1,
       .steps = {{"Státy registrace vozidla",
                  {Alter(schema::VehicleCountry::kTable, {.types = "NAME VARCHAR(80)"})}}}},
      {.from = 17,
       .to = 18,
       .weight = 4,
       .steps = {{"Výrobce motoru vozidla", {EnsureNoEngineManufacturer}},
                 {"Kontrolní součet uložených fotografií",
                  {Alter(kJobs, {.add = "PB_CRC32 VARCHAR(8) COLLATE WIN1250, ZB_CRC32 "
                                        "VARCHAR(8) COLLATE WIN1250, VIN1_CRC32 VARCHAR(8) "
                                        "COLLATE WIN1250, VIN2_CRC32 VARCHAR(8) COLLATE WIN1250, "
                                        "VIN3_CRC32 VARCHAR(8) COLLATE WIN1250, VINP_CRC32 "
                                        "VARCHAR(8) COLLATE WIN1250, SV_CRC32 VARCHAR(8) COLLATE "
                                        "WIN1250, TCH_CRC32 VARCHAR(8) COLLATE WIN1250"})}}}},
      {.from = 18,
       .to = 19,
       .weight = 1,
       .steps = {{"Přihlašovací jméno do ISTP", {AddUserNameIstp}}}},
      {.from = 19,
       .to = 20,
       .weight = 1,
       .steps = {{"Odkaz na výrobce motoru",
                  {Statement("UPDATE Vehicle SET engineManufacturer=0 WHERE engineManufacturer "
                             "IS NULL")}}}},
  };
}

// The station flags are set to 0 by a separate statement after the ALTER, since their defaults do
// not reach existing rows. That statement names the new columns, so it cannot move ahead of the
// step that adds them. The table linking users and stations starts empty; its PLATNE default makes
// a link valid when an INSERT leaves the column out.
std::vector<TStep> StepsOf20To21() {
  // The station list mixes new and old columns: NONPUBLIC takes 4 and PROVOZOVATEL 5, STREET to
  // EMAIL move to 6 to 11, then ICO, DIC and STKSME take 12 to 14 in front of VALIDFROM. The two
  // columns for the SME notes are added without a position, so they stand at the end until the
  // next block moves them.
  return {
      {"Tisk záznamníku u SME",
       {Alter(kInspectionSme, {.add = "NOTESPRINT SMALLINT DEFAULT 0, NOTESPRINTDATE TIMESTAMP"})}},
      {"Příznaky stanice STK/SME",
       {Alter(schema::VehicleTestingStation::kTable,
              {.add = "NONPUBLIC SMALLINT DEFAULT 0, PROVOZOVATEL VARCHAR(100) COLLATE WIN1250, "
                      "ICO VARCHAR(8) COLLATE WIN1250, DIC VARCHAR(12) COLLATE WIN1250, STKSME "
                      "SMALLINT DEFAULT 0",
               .position = 4,
               .order = "NONPUBLIC, PROVOZOVATEL, STREET, CITY, POSTCODE, PHONE, FAX, EMAIL, ICO, "
                        "DIC, STKSME, VALIDFROM, VALIDTO, ACTIVE_, CREATEDBYID, CREATEDDATE, "
                        "MODIFYBYID, MODIFICATIONDATE, EDITLOCKED, EMISSIONNUMBER, PLATNE"})}},
      {"Doplnění informací k STK/SME",
       {Statement("UPDATE VehicleTestingStation SET nonPublic=0, stksme=0")}},
      {"Vazby uživatelů a stanic",
       {Create(UpgradeTables::kUser2Vts,
               "ID INTEGER NOT NULL, USERID INTEGER, VTS INTEGER, PLATNE SMALLINT DEFAULT 1")}},
  };
}

// For each of the two inspection tables the order is: add the columns, fill the timestamps, then
// compute the durations. If Durations ran before CloseDates, the new closeInspectionDate would
// still be NULL in existing rows and the selection would return nothing to update. CloseDates is a
// single statement with its own commit, whereas the durations wait for the end of the block in the
// row transaction. The role names at the end do not depend on the other steps.
std::vector<TStep> StepsOf21To22() {
  // For InspectionSME the list starts at 8, just behind BEGINDATE, which an earlier block left at
  // 7. The start, handover and close times take 8 to 10, and DURATIONINSPECTION takes 13 after the
  // two finish columns. NOTESPRINT and NOTESPRINTDATE, so far at the end, move to 14 and 15, and
  // LABELRECORD shifts from 15 to 23. The STK table has a list of its own from 7 and must not
  // share this one, as its columns differ.
  return {
      {"Časy úkonů prohlídky u SME",
       {Alter(kInspectionSme,
              {.add = "STARTINSPECTIONDATE TIMESTAMP, HANDOVERDATE TIMESTAMP, "
                      "CLOSEINSPECTIONDATE TIMESTAMP, DURATIONINSPECTION TIME, PROTOCOLPRINTDATE "
                      "TIMESTAMP",
               .position = 8,
               .order = "STARTINSPECTIONDATE, HANDOVERDATE, CLOSEINSPECTIONDATE, FINISHTIME, "
                        "FINISHDATE, DURATIONINSPECTION, NOTESPRINT, NOTESPRINTDATE, "
                        "PROTOCOLPRINT, PROTOCOLPRINTDATE, TECHNICIANUSER, OPERATORUSER, "
                        "NEXTINSPECTIONDATE, LABEL, LABELNUMBER, LABELRECORD, INSPECTIONTYPE, "
                        "RESULTRATE, ADMINISTRATIVEREPAIR, INSPECTIONSTATUS, JOBID, TRANSFER, "
                        "TRANSFERDATE, FUELMAIN, FUELALTERNATIVE, EMISSIONSYSTEM, "
                        "EMISSIONSYSTEMOBD, SCAN, PHOTOREQUIRED, XMLREQUIRED, XMLPRESENT, "
                        "XMLDATA, SHODNOSTMOTORU, VIZUALNIKONTROLA, TESNOSTPLYN, VYHODNOCENIRJ, "
                        "KONTROLAMIL, FUELTANK, TEPLOTA_MIN, TEPLOTA_VALUE, TEPLOTA_RESULT, "
                        "TEPLOTA_HAND, MERICIPRISTROJ, VYFUKY, DTC_VZDALENOST"})}},
      {"Doplnění délky prohlídky na SME", {CloseDates(kInspectionSme), Durations(kInspectionSme)}},
      {"Časy úkonů prohlídky u STK",
       {Alter(kInspection,
              {.add = "STARTINSPECTIONDATE TIMESTAMP, HANDOVERDATE TIMESTAMP, "
                      "CLOSEINSPECTIONDATE TIMESTAMP, DURATIONINSPECTION TIME, PROTOCOLPRINTDATE "
                      "TIMESTAMP",
               .position = 7,
               .order = "STARTINSPECTIONDATE, HANDOVERDATE, CLOSEINSPECTIONDATE, FINISHTIME, "
                        "FINISHDATE, DURATIONINSPECTION, NOTESPRINT, NOTESPRINTDATE, "
                        "PROTOCOLPRINT, PROTOCOLPRINTDATE, TECHNICIANUSER, OPERATORUSER, "
                        "NEXTINSPECTIONDATE, LABEL, INSPECTIONTYPE, INSPECTIONRANGE, RESULTRATE, "
                        "ADMINISTRATIVEREPAIR, PREVIOUSPROTOCOLNUMBER, EMISSION, "
                        "EMISSIONPROTOCOLNUMBER, DEFECTS, ADR, INSPECTIONSTATUS, MPZ, "
                        "PARENTTRAILER, JOBID, TRANSFER, TRANSFERDATE"})}},
      {"Doplnění délky prohlídky na STK", {CloseDates(kInspection), Durations(kInspection)}},
      {"Úprava popisu přístupových práv", UserLevelRenames()},
  };
}

// Each step adds columns to another table, so no step needs the result of one before it. There are
// no `order` lists: the new columns are simply placed at the end. A column that exists must not be
// added again. TPS_VALUE and TPS_RESULT are in the petrol table since the first block, so only the
// limit and the second exhaust's columns are added for TPS.
std::vector<TStep> StepsOf22To23() {
  // The limits table grows by 66 columns: two for the engine temperature, then eight for each of
  // eight quantities, namely minimum and maximum with their HAND flags and two pairs of value and
  // result. After its 37 columns from version 5 they take 38 to 103. The measurement table needs
  // no limits and gets 18: a value and a result for the temperature and for the same eight
  // quantities.
  return {
      {"Měření emisí zážeh",
       {Alter(UpgradeTables::kMereniZazeh,
              {.add = "TPS_MAX_VALUE FLOAT, TPS_MAX_HAND SMALLINT, TPS_VALUE2 FLOAT, TPS_RESULT2 "
                      "SMALLINT, K_MAX_VALUE FLOAT, K_MAX_HAND SMALLINT, K_VALUE FLOAT, K_VALUE2 "
                      "FLOAT, K_RESULT SMALLINT, K_RESULT2 SMALLINT, NO_MAX_VALUE FLOAT, "
                      "NO_MAX_HAND SMALLINT, NO_VALUE FLOAT, NO_VALUE2 FLOAT, NO_RESULT SMALLINT, "
                      "NO_RESULT2 SMALLINT"})}},
      {"Měření emisí vznět 1/2",
       {Alter(UpgradeTables::kLimityVznet,
              {.add = "TEPLOTA_VALUE INTEGER, TEPLOTA_HAND SMALLINT, TEPLOTA_KOMORA_MIN_VALUE "
                      "FLOAT, TEPLOTA_KOMORA_MIN_HAND SMALLINT, TEPLOTA_KOMORA_MAX_VALUE FLOAT, "
                      "TEPLOTA_KOMORA_MAX_HAND SMALLINT, TEPLOTA_KOMORA_VALUE FLOAT, "
                      "TEPLOTA_KOMORA_RESULT SMALLINT, TEPLOTA_KOMORA_VALUE2 FLOAT, "
                      "TEPLOTA_KOMORA_RESULT2 SMALLINT, TLAK_KOMORA_MIN_VALUE FLOAT, "
                      "TLAK_KOMORA_MIN_HAND SMALLINT, TLAK_KOMORA_MAX_VALUE FLOAT, "
                      "TLAK_KOMORA_MAX_HAND SMALLINT, TLAK_KOMORA_VALUE FLOAT, "
                      "TLAK_KOMORA_RESULT SMALLINT, TLAK_KOMORA_VALUE2 FLOAT, "
                      "TLAK_KOMORA_RESULT2 SMALLINT, CO_MIN_VALUE FLOAT, CO_MIN_HAND SMALLINT, "
                      "CO_MAX_VALUE FLOAT, CO_MAX_HAND SMALLINT, CO_VALUE FLOAT, CO_RESULT "
                      "SMALLINT, CO_VALUE2 FLOAT, CO_RESULT2 SMALLINT, CO2_MIN_VALUE FLOAT, "
                      "CO2_MIN_HAND SMALLINT, CO2_MAX_VALUE FLOAT, CO2_MAX_HAND SMALLINT, "
                      "CO2_VALUE FLOAT, CO2_RESULT SMALLINT, CO2_VALUE2 FLOAT, CO2_RESULT2 "
                      "SMALLINT, HC_MIN_VALUE FLOAT, HC_MIN_HAND SMALLINT, HC_MAX_VALUE FLOAT, "
                      "HC_MAX_HAND SMALLINT, HC_VALUE FLOAT, HC_RESULT SMALLINT, HC_VALUE2 "
                      "FLOAT, HC_RESULT2 SMALLINT, NO_MIN_VALUE FLOAT, NO_MIN_HAND SMALLINT, "
                      "NO_MAX_VALUE FLOAT, NO_MAX_HAND SMALLINT, NO_VALUE FLOAT, NO_RESULT "
                      "SMALLINT, NO_VALUE2 FLOAT, NO_RESULT2 SMALLINT, NO2_MIN_VALUE FLOAT, "
                      "NO2_MIN_HAND SMALLINT, NO2_MAX_VALUE FLOAT, NO2_MAX_HAND SMALLINT, "
                      "NO2_VALUE FLOAT, NO2_RESULT SMALLINT, NO2_VALUE2 FLOAT, NO2_RESULT2 "
                      "SMALLINT, NOX_MIN_VALUE FLOAT, NOX_MIN_HAND SMALLINT, NOX_MAX_VALUE "
                      "FLOAT, NOX_MAX_HAND SMALLINT, NOX_VALUE FLOAT, NOX_RESULT SMALLINT, "
                      "NOX_VALUE2 FLOAT, NOX_RESULT2 SMALLINT"})}},
      {"Měření emisí vznět 2/2",
       {Alter(UpgradeTables::kMereniVznet,
              {.add = "TEPLOTA_VALUE INTEGER, TEPLOTA_RESULT SMALLINT, TEPLOTA_KOMORA_VALUE "
                      "FLOAT, TEPLOTA_KOMORA_RESULT SMALLINT, TLAK_KOMORA_VALUE FLOAT, "
                      "TLAK_KOMORA_RESULT SMALLINT, CO_VALUE FLOAT, CO_RESULT SMALLINT, "
                      "CO2_VALUE FLOAT, CO2_RESULT SMALLINT, HC_VALUE FLOAT, HC_RESULT "
                      "SMALLINT, NO_VALUE FLOAT, NO_RESULT SMALLINT, NO2_VALUE FLOAT, NO2_RESULT "
                      "SMALLINT, NOX_VALUE FLOAT, NOX_RESULT SMALLINT"})}},
      {"Readiness", {Alter(UpgradeTables::kReadiness, {.add = "OBD_VERZE INTEGER"})}},
      {"Třídy DTC", {Alter(UpgradeTables::kDtc, {.add = "TRIDA VARCHAR(2) COLLATE WIN1250"})}},
  };
}

// Blocks from version 20 up to 30. Two of them differ from the rest: the one from 22 to 23 is the
// only block in the chain that sets `guarded` to false, and the one from 28 to 29 has an
// `on_success` that touches another counter. VERZEOBD is added with 30 characters by the block
// from 25 to 26 and widened to 50 and then 80 by later ones, so these blocks cannot change places.
std::vector<TBlock> BlocksFrom20To29() {
  // The list in the block from 23 to 24 relies on SplitList ignoring commas inside parentheses. It
  // holds 16 columns, two of them DECIMAL(5, 2); cutting at every comma would give 18 pieces and
  // an invalid statement. In the block from 26 to 27 PROHLIDKAID is NOT NULL, unlike in the tables
  // of the first block, so each PID value must name its inspection.
  return {
      {.from = 20, .to = 21, .weight = 4, .steps = StepsOf20To21()},
      {.from = 21, .to = 22, .weight = 5, .steps = StepsOf21To22()},
      {.from = 22, .to = 23, .weight = 5, .steps = StepsOf22To23(), .guarded = false},
      {.from = 23,
       .to = 24,
       .weight = 1,
       .steps = {{"Readiness",
                  {Alter(UpgradeTables::kReadiness,
                         {.add = "EMISE_VERZE INTEGER, MIL_KUMUL_DOBA INTEGER, POCET_STARTU_RST "
                                 "INTEGER, DOBA_BEHU_RST INTEGER, UJETE_KM_RST INTEGER, "
                                 "SCR_STATUS VARCHAR(30) COLLATE WIN1250, NOX_STATUS VARCHAR(30) "
                                 "COLLATE WIN1250, UREA_STATUS VARCHAR(30) COLLATE WIN1250, "
                                 "DPF_DOBA_MEZI_REG INTEGER, DPF_DOBA_POSL_REG INTEGER, DPF_SAZE "
                                 "DECIMAL(5, 2), DPF_POPEL DECIMAL(5, 2), ENGINE_BEGIN INTEGER, "
                                 "ENGINE_END INTEGER, MEASURE_BEGIN INTEGER, MEASURE_END "
                                 "INTEGER"})}}}},
      {.from = 24,
       .to = 25,
       .weight = 1,
       .steps = {{"Readiness",
                  {Alter(UpgradeTables::kReadiness,
                         {.add = "OBD_ECU_STATUS INTEGER, ACTUAL_FUEL INTEGER"})}}}},
      {.from = 25,
       .to = 26,
       .weight = 1,
       .steps = {{"Měřicí přístroj",
                  {Alter(UpgradeTables::kMericiPristroj,
                         {.add = "VERZEOBD VARCHAR(30) COLLATE WIN1250"})}}}},
      {.from = 26,
       .to = 27,
       .weight = 1,
       .steps = {{"OBD - hodnoty PID",
                  {Create(UpgradeTables::kObdPid,
                          "ID INTEGER NOT NULL, PROHLIDKAID INTEGER NOT NULL, PID VARCHAR(4) "
                          "COLLATE WIN1250, PIDVALUE VARCHAR(30) COLLATE WIN1250")}}}},
      {.from = 27,
       .to = 28,
       .weight = 1,
       .steps = {{"Verze OBD - delší název",
                  {Alter(UpgradeTables::kMericiPristroj, {.types = "VERZEOBD VARCHAR(50)"})}}}},
      {.from = 28,
       .to = 29,
       .weight = 1,
       .steps = {{"Kód uživatele a ME v rámci TK",
                  {Alter(kUser, {.add = "STKMECHANICCODE VARCHAR(30) COLLATE WIN1250, "
                                        "KODUZIVATELE VARCHAR(30) COLLATE WIN1250"})}}},
       // The server's user columns now exist: the first server step has nothing left to do.
       .on_success =
           [](TMigrationRun& run) {
             // Only ever raises the counter: 0 becomes 1, while a database whose server chain is
             // already at 3 stays at 3. Setting it without the test would send such a database
             // back through steps it has done.
             if (run.Counter(TCounter::ServerDBVer) < 1) run.SetCounter(TCounter::ServerDBVer, 1);
           }},
      {.from = 29,
       .to = 30,
       .weight = 1,
       .steps = {{"Verze OBD - delší název",
                  {Alter(UpgradeTables::kMericiPristroj, {.types = "VERZEOBD VARCHAR(80)"})}}}},
  };
}

}  // namespace

// Builds the chain on the first call and returns the same object from then on, so the reference
// stays valid until the program ends. Because the chain is shared by all runs, its actions must
// not keep anything about one run; they get the run as a parameter. Building it late also means
// that the table name constants above are ready when a call comes after program start.
const TChain& InspectionChain() {
  static const TChain chain = [] {
    // Starts with the 9 blocks that lead to version 10. The two lists below add 10 each, which
    // makes 29 blocks for 30 versions, as the first block covers two.
    TChain built{TCounter::DBVer, BlocksFrom0To9()};
    // The order of the two lists is the order of the versions, so a new group belongs at the end.
    // `auto` by value is needed: the elements of an initializer list are const, and only from a
    // copy can the blocks be moved out. With a const reference the std::move below would quietly
    // copy each block.
    for (auto blocks : {BlocksFrom10To19(), BlocksFrom20To29()}) {
      for (TBlock& block : blocks) built.blocks.push_back(std::move(block));
    }
    return built;
  }();
  return chain;
}

}  // namespace upgrade
