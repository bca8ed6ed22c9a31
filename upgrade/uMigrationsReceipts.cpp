// The UctenkyDBVer chain (receipt and invoicing tables, 0 to 15) and the two ServerDBVer steps.
#include <Poco/String.h>

#include <optional>

#include "db/uSchema.h"
#include "upgrade/uMigrationRun.h"

namespace upgrade {

namespace {

using schema::UpgradeTables;

// Describes, as data, how the receipt tables are raised from one counter value to the next, and
// runs the shorter server upgrade directly. Helpers such as LinkJobs and InsertReceiptsRight
// return TAction closures that touch no database until they are called with a TMigrationRun. The
// StepsOf and BlocksFrom functions pack these actions into steps and blocks, and ReceiptsChain
// joins the blocks once into a constant chain. Order matters at each level, because a later block
// alters tables in the shape earlier blocks left them. RunServerSteps needs no chain: it loops
// over a small table of column additions and stores the counter itself. What the actions share
// lives in the TMigrationRun: the SQL access, the failure flag, the bar and the counters.
const std::string kJobs = schema::Jobs::kTable;
const std::string kUser = schema::User_::kTable;
const std::string kCustomer = schema::Customer::kTable;

/// Gives every category whose code begins with `code` the text `popis`, or adds the category
/// when no code equals it. One progress step; no guard.
void UpsertVehicleCategory(TMigrationRun& run, const std::string& code, const std::string& popis) {
  run.ProgressStep("");
  // The count looks for an exact code, while the update below matches a prefix. With L and L3E
  // stored, code L counts 1 and both rows receive its text. With only L3E stored, the count is 0,
  // a row L is added and L3E keeps what it had.
  const int celkem = run.Sql().SelectInteger(
      "SELECT COUNT(id) AS celkem FROM VehicleCategory WHERE\nUPPER(code)=:kategorie", "celkem",
      {{"kategorie", Poco::toUpper(code)}});
  if (celkem != 0) {
    // The prefix length comes from the code itself, so M1 compares the first two characters of
    // each stored code. The stored side is upper-cased but the bound value is passed as given, so
    // a code handed to this function has to be in upper case already. Its size is counted in
    // bytes, which equals characters for the plain ASCII codes in use.
    run.Sql().Exec(
        "UPDATE VehicleCategory SET popis=:popis WHERE\nUPPER(SUBSTRING(code FROM 1 FOR " +
            std::to_string(code.size()) + "))=:kategorie",
        {{"popis", popis}, {"kategorie", code}});
    return;
  }
  // An id is fetched only on the insert path, once the count has shown that no row carries the
  // code. The lower bound passed here is kAddedRowMinId, whereas InsertReceiptsRight passes 0 for
  // its table.
  const int id = run.Sql().GetNextID(schema::VehicleCategory::kTable, schema::kAddedRowMinId);
  run.Sql().Exec(
      "INSERT INTO VehicleCategory\n"
      "(id, code, name, orderNumber, maxValidityPeriod, stk, sme, popis) VALUES\n"
      "(:id, :code, :name, :orderNumber, :maxValidityPeriod, :stk, :sme, :popis)",
      {{"id", id},
       {"code", Poco::toUpper(code)},
       {"name", code},
       {"orderNumber", 0},
       {"maxValidityPeriod", -1},
       {"stk", 0},
       {"sme", 0},
       {"popis", popis}});
}

// Returns one action per table entry without running any of them. The order of the entries is part
// of the result: L writes its text to each row beginning with L, and L1, L2 and the others then
// overwrite their own rows. Moving L behind L1 would leave an existing L1 row with the general
// text, provided a row L exists. A new code therefore belongs after any shorter code that is its
// prefix.
std::vector<TAction> VehicleCategoryUpserts() {
  // Short codes come before the longer codes that begin with them, so that each listed code
  // ends with its own text.
  static const std::pair<const char*, const char*> kCategories[] = {
      {"---", "Všechny kategorie vozidel"},
      {"C1", "Pásové traktory"},
      {"C2", "Pásové traktory"},
      {"C3", "Pásové traktory"},
      {"C4", "Pásové traktory"},
      {"C5", "Pásové traktory"},
      {"L", "Motocykl"},
      {"L1", "Motocykl kategorie L1"},
      {"L2", "Motocykl kategorie L2"},
      {"L3", "Motocykl kategorie L3"},
      {"L4", "Motocykl kategorie L4"},
      {"L5", "Motocykl kategorie L5"},
      {"L6", "Lehké čtyřkolky (hmotnost do 350 kg)"},
      {"L7", "Čtyřkolky jiné, než kategorie L6"},
      {"LA", "Dvoukolový moped"},
      {"LB", "Tříkolové mopedy nebo lehké čtyřkolky"},
      {"LC", "Motocykl dvoukolový"},
      {"LD", "Motocykl s postranním vozíkem"},
      {"LE", "Motorové tříkolky a čtyřkolky"},
      {"LM", "Motokolo - jízdní kolo s trvale zabudovaným motorem"},
      {"M1", "Osobní automobil (hmotnost do 3.500 kg)"},
      {"M2", "Autobus (hmotnost do 5.000 kg)"},
      {"M3", "Autobus (hmotnost nad 5.000 kg)"},
      {"N1", "Nákladní automobil (hmotnost do 3.500 kg)"},
      {"N2", "Nákladní automobil (hmotnost od 3.500 do 12.000 kg)"},
      {"N3", "Nákladní automobil (hmotnost nad 12.000 kg)"},
      {"O1", "Přípojné vozidlo (hmotnost do 750 kg)"},
      {"O2", "Přípojné vozidlo (hmotnost od 750 do 3.500 kg)"},
      {"O3", "Přípojné vozidlo (hmotnost od 3.500 do 10.000 kg)"},
      {"O4", "Přípojné vozidlo (hmotnost nad 10.000 kg)"},
      {"OT", "Přípojné vozidlo traktoru"},
      {"R", "Ostatní vozidla"},
      {"R1", "Zemědělské nebo lesní přípojné vozidlo"},
      {"R2", "Zemědělské nebo lesní přípojné vozidlo"},
      {"R3", "Zemědělské nebo lesní přípojné vozidlo"},
      {"R4", "Zemědělské nebo lesní přípojné vozidlo"},
      {"S", "Pracovní stroj"},
      {"S1", "Výměnný tažený stroj"},
      {"S2", "Výměnný tažený stroj"},
      {"SN", "Pracovní stroj nesený"},
      {"SS", "Pracovní stroj samojízdný"},
      {"T", "Traktor"},
      {"T1", "Kolové traktory"},
      {"T2", "Kolové traktory"},
      {"T3", "Kolové traktory"},
      {"T4", "Kolové traktory"},
      {"T5", "Kolové traktory"},
      {"Z", "Ostatní vozidla jinde nezařazená"},
  };
  std::vector<TAction> actions;
  for (const auto& [code, popis] : kCategories) {
    // The closure owns string copies of both values, so it depends neither on the loop variables
    // nor on this function still running when the action is finally called.
    actions.push_back([code = std::string(code), popis = std::string(popis)](TMigrationRun& run) {
      UpsertVehicleCategory(run, code, popis);
    });
  }
  return actions;
}

// Only builds the statement; the insert happens when the step is run. The id is fixed by the
// caller, not drawn from GetNextID, so calling it twice with one id describes two rows with the
// same key value.
TAction InsertSazbaDph(int id, const char* popis, int sazba, int platne) {
  return Statement(
      "INSERT INTO UctenkySazbaDPH (id, popis, sazba, platne) VALUES (:id, :popis, :sazba, "
      ":platne)",
      {{"id", id}, {"popis", std::string(popis)}, {"sazba", sazba}, {"platne", platne}});
}

/// Links each selected job to its inspection record; the bar counts the rows by hundreds. The
/// selection has no guard; an update's error sets the flag and ends the loop.
TAction LinkJobs(std::string selection) {
  return [selection = std::move(selection)](TMigrationRun& run) {
    // The selection must return the inspection record's id under the name id and the job's id
    // under jid, since the update sets inspectionID from the first and finds its row by the
    // second. Both callers join on protocolNumber, so a job can be selected more than once when
    // inspection records share a number; a later update then overwrites an earlier one.
    const auto rows = run.Sql().SelectPairs(selection, "id", "jid");
    // The bar is resized to the number of selected rows for this loop, and the value returned here
    // is what RestoreBar needs to put the previous bar back. The selection runs before this, so if
    // it throws, the bar has not been changed yet.
    const TMigrationRun::TBar bar = run.LoopBar(static_cast<int>(rows.size()));
    {
      // One statement object serves the whole loop, with only the bound values changing from row
      // to row. The inner braces end its life before RestoreBar is called.
      TMigrationSql::TRowStatement update(run.Sql(),
                                          "UPDATE Jobs SET inspectionID=:id WHERE id=:jid");
      int counter = 0;
      for (const auto& [id, jid] : rows) {
        const bool ok = run.Guarded([&] { update.Exec({{"id", id}, {"jid", jid}}); });
        // Counting comes before the check of ok, so the failing row is counted too. The bar moves
        // only on full hundreds: 250 rows advance it twice by 100, and the remaining 50 are never
        // reported, which RestoreBar makes irrelevant.
        if (++counter == 100) {
          counter = 0;
          run.AdvanceBar(100);
        }
        if (!ok) break;
      }
    }
    // Reached after a completed loop and also after a failed update, because Guarded reports the
    // error as false and the loop leaves by break, not by an exception.
    run.RestoreBar(bar);
  };
}

/// A receipt line and the price category of its act.
struct TPoleKategorii {
  // Key of the UctenkyUkon row to update. The same ID may occur in several pairs, since one line
  // can match several price list rows.
  int ID;
  // Value for the kategorie column, taken from kategorieCeniku of the matching price list row.
  int Kategorie;
};

/// Stores the price category of each selected receipt line. With `each_while_clear` an update
/// runs only while the flag is clear; otherwise every pair is attempted.
TAction LinkPriceCategories(std::string selection, bool each_while_clear) {
  // Selects everything first and updates afterwards, so the update cannot influence which rows are
  // chosen. The selection itself is outside Guarded, so its error leaves the action as an
  // exception, while errors in preparing or executing the update are turned into the failure flag.
  return [selection = std::move(selection), each_while_clear](TMigrationRun& run) {
    std::vector<TPoleKategorii> pairs;
    for (const auto& [id, kategorie] : run.Sql().SelectPairs(selection, "id", "kategorieCeniku")) {
      pairs.push_back({id, kategorie});
    }
    // With nothing to link, the action ends before an update statement is prepared, so an empty
    // selection cannot raise a preparation error.
    if (pairs.empty()) return;
    // The statement's preparation fails where its rows would: under the rows' guard.
    std::optional<TMigrationSql::TRowStatement> update;
    // The statement has to be constructed inside the guarded lambda yet outlive it for the loop
    // below. The optional declared outside makes this possible: emplace fills it here, and if that
    // throws it stays empty, which is why the function must return before the dereference in the
    // loop.
    const bool prepared = run.Guarded([&] {
      update.emplace(run.Sql(), "UPDATE UctenkyUkon SET kategorie=:kategorie WHERE id=:id");
    });
    if (!prepared) return;
    for (const TPoleKategorii& pair : pairs) {
      // The flag is read before each pair, so with each_while_clear a failure in pair 3 prevents
      // pair 4, and a flag already set on entry prevents even the first. Without it, the result of
      // Guarded is ignored and the loop goes on after an error, leaving the other lines linked.
      if (each_while_clear && run.Failed()) break;
      run.Guarded([&] { update->Exec({{"kategorie", pair.Kategorie}, {"id", pair.ID}}); });
    }
  };
}

/// A receipts right with the next free row number (the number's selection has no guard).
TAction InsertReceiptsRight(int user_level, const char* level_code) {
  // The level code is copied into the closure as a string, because the action runs later than this
  // call. The user_level given here is the value that later statements use to find the row, as the
  // update in block 7 to 8 does; the id is only known at run time.
  return [user_level, level_code = std::string(level_code)](TMigrationRun& run) {
    // The id is chosen when the action runs, so rows added earlier in the upgrade are taken into
    // account. Computing it while the chain is being built would fix it too early.
    const int id = run.Sql().GetNextID(schema::UserLevel::kTable, 0);
    run.Guarded([&] {
      run.Sql().Exec(
          kInsertUserLevel,
          {{"id", id}, {"userLevel", user_level}, {"levelCode", level_code}, {"sme", 2}});
    });
  };
}

// Prepares the uctenky column on User_ and then the rights that go with it. Unlike
// InsertReceiptsRight, it assigns fixed row ids from 13 to 21.
std::vector<TAction> ReceiptsRights() {
  // Each user level is a distinct power of two, from 524288 (2 to the 19th) to 268435456 (2 to the
  // 28th), so the values occupy separate bits. The gap at 134217728 (2 to the 27th) is filled by
  // block 6 to 7, and 536870912 (2 to the 29th) is added by block 7 to 8. A further right needs a
  // bit that none of these uses.
  static const std::tuple<int, int, const char*> kRights[] = {
      {13, 524288, "nastavení dodavatele služeb"},
      {14, 1048576, "nastavení uživatelů aplikace"},
      {15, 2097152, "zobrazení fakturačních zákazníků"},
      {16, 4194304, "úpravám evidovaných zákazníků"},
      {17, 8388608, "zobrazení ceníku služeb"},
      {18, 16777216, "úpravám ceníku služeb"},
      {19, 33554432, "vydání nového dokladu"},
      {20, 67108864, "fakturaci vydaných podkladů"},
      {21, 268435456, "tvorbě uzávěrky tržeb"},
  };
  // The column must exist before the update that fills it. The update gives users already stored
  // an explicit 0, whatever the database does with the default of an added column for existing
  // rows.
  std::vector<TAction> actions{Alter(kUser, {.add = "UCTENKY SMALLINT DEFAULT 0"}),
                               Statement("UPDATE User_ SET uctenky=0")};
  for (const auto& [id, user_level, level_code] : kRights) {
    actions.push_back(Statement(kInsertUserLevel, {{"id", id},
                                                   {"userLevel", user_level},
                                                   {"levelCode", std::string(level_code)},
                                                   {"sme", 2}}));
  }
  return actions;
}

/// The pseudo-user -1 of the document reader, created or renamed (the count has no guard).
void NameDocumentReader(TMigrationRun& run) {
  // Decides between the two branches below, so that repeating the action renames the existing row
  // and does not insert a second one with id -1.
  const int pocet =
      run.Sql().SelectInteger("SELECT COUNT(id) AS pocet FROM User_ WHERE id=-1", "pocet");
  // Both statements use the same two parameters, so one set of bindings serves either branch and
  // the stored name is the same whether the row is new or old.
  const TBinds names{{"firstName", std::string()}, {"lastName", std::string("Ravolt")}};
  run.Guarded([&] {
    // The insert names the uctenky column, which exists only because ReceiptsRights added it in
    // block 1 to 2; this action belongs to block 10 to 11 and must stay behind it. The new row
    // gets user level 0 and platne 0.
    if (pocet != 0) {
      run.Sql().Exec("UPDATE User_ SET firstName=:firstName, lastName=:lastName WHERE id=-1",
                     names);
    } else {
      run.Sql().Exec(
          "INSERT INTO User_ (id, userLevel, firstName, lastName, platne, stk, sme, uctenky) "
          "VALUES (-1, 0, :firstName, :lastName, 0, 0, 0, 0)",
          names);
    }
  });
}

// Wraps one action in a step with an empty caption. It is used for follow-up statements that
// belong to a captioned step, such as filling a column just added, but are to count as steps of
// their own.
TStep WithoutText(TAction action) { return {"", {std::move(action)}, TStepKind::AlwaysAdvances}; }

// The column lists show the tables as they stand at version 1, not as they end up. PORADI, FATEXT
// and KATEGORIE of UctenkyUkon, for example, come from blocks 1 to 2 and 3 to 4. Adding such a
// column here as well would make the later ALTER name a column that already exists. Within a step
// the indexes follow their table, and the four UctenkySazbaDPH rows follow the step that creates
// it.
std::vector<TStep> StepsOf0To1Tables() {
  return {
      {"Vydané doklady",
       {Create(UpgradeTables::kUctenkyDoklad,
               "ID INTEGER NOT NULL, DODAVATEL INTEGER, CUSTOMER INTEGER, OPERATOR INTEGER, "
               "PLATBA INTEGER, FAKTUROVANO SMALLINT DEFAULT 0, FORMAUHRADY SMALLINT DEFAULT 0, "
               "OBJEDNAVKA INTEGER DEFAULT 0, VARSYMBOL VARCHAR(10) COLLATE WIN1250, VIDITELNE "
               "SMALLINT DEFAULT 1, DATUM DATE, CAS TIME, FAVYSTAVENA DATE, FASPLATNA DATE, "
               "FATEXT INTEGER DEFAULT 0, DOKLAD VARCHAR(30) COLLATE WIN1250, CELKEM "
               "VARCHAR(18), CELKEMFLOAT DECIMAL(18, 2), STORNO SMALLINT, REGZNACKA VARCHAR(8) "
               "COLLATE WIN1250"),
        Statement("CREATE ASC INDEX I_UCTENKYDOKLAD_DODAVATEL ON UCTENKYDOKLAD (DODAVATEL)"),
        Statement("CREATE ASC INDEX I_UCTENKYDOKLAD_CUSTOMER ON UCTENKYDOKLAD (CUSTOMER)"),
        Statement("CREATE ASC INDEX I_UCTENKYDOKLAD_PLATBA ON UCTENKYDOKLAD (PLATBA)"),
        Statement("CREATE ASC INDEX I_UCTENKYDOKLAD_DATUM ON UCTENKYDOKLAD (DATUM)")}},
      {"Ceník úkonů",
       {Create(UpgradeTables::kUctenkyCenik,
               "ID INTEGER NOT NULL, KATEGORIECENIKU INTEGER, POPISUKONU INTEGER, SAZBADPH "
               "INTEGER, DODAVATEL INTEGER, VEHICLECATEGORY INTEGER, CENABEZDPH VARCHAR(18) "
               "COLLATE WIN1250, DPH VARCHAR(18) COLLATE WIN1250, CENASDPH VARCHAR(18) COLLATE "
               "WIN1250, CENABEZDPHFLOAT DECIMAL(18, 2), DPHFLOAT DECIMAL(18, 2), CENASDPHFLOAT "
               "DECIMAL(18, 2), INSPECTIONTYPE INTEGER DEFAULT 0, INSPECTIONRANGE INTEGER "
               "DEFAULT 0, SME SMALLINT DEFAULT 0, PLATNE SMALLINT DEFAULT 1, FUELMAIN INTEGER "
               "DEFAULT 0, FUELALTERNATIVE INTEGER DEFAULT 0"),
        Statement(
            "CREATE ASC INDEX I_UCTENKYCENIK_KATEGORIECENIKU ON UCTENKYCENIK (KATEGORIECENIKU)"),
        Statement("CREATE ASC INDEX I_UCTENKYCENIK_POPISUKONU ON UCTENKYCENIK (POPISUKONU)")}},
      {"Provedené úkony",
       {Create(UpgradeTables::kUctenkyUkon,
               "ID INTEGER NOT NULL, SELECTED SMALLINT DEFAULT 1, DOKLAD INTEGER, PODKLADFA "
               "INTEGER, VEHICLE INTEGER, DATUM DATE, POPISUKONU INTEGER, SAZBADPH INTEGER, "
               "CENABEZDPH VARCHAR(18) COLLATE WIN1250, DPH VARCHAR(18) COLLATE WIN1250, "
               "CENASDPH VARCHAR(18) COLLATE WIN1250, CENABEZDPHFLOAT DECIMAL(18, 2), DPHFLOAT "
               "DECIMAL(18, 2), CENASDPHFLOAT DECIMAL(18, 2)"),
        Statement("CREATE ASC INDEX I_UCTENKYUKON_DOKLAD ON UCTENKYUKON (DOKLAD)"),
        Statement("CREATE ASC INDEX I_UCTENKYUKON_POPISUKONU ON UCTENKYUKON (POPISUKONU)")}},
      {"Popis provedených úkonů",
       {Create(UpgradeTables::kUctenkyPopisUkonu,
               "ID INTEGER NOT NULL, POPIS VARCHAR(80) COLLATE WIN1250, PLATNE SMALLINT DEFAULT "
               "1")}},
      {"Sazby DPH",
       {Create(UpgradeTables::kUctenkySazbaDph,
               "ID INTEGER NOT NULL, POPIS VARCHAR(8) COLLATE WIN1250, SAZBA INTEGER, PLATNE "
               "SMALLINT DEFAULT 1")}},
      {"Zápis sazeb DPH", {InsertSazbaDph(1, "0 %", 0, 1)}},
      WithoutText(InsertSazbaDph(2, "10 %", 10, 0)),
      WithoutText(InsertSazbaDph(3, "15 %", 15, 1)),
      WithoutText(InsertSazbaDph(4, "21 %", 21, 1)),
  };
}

std::vector<TStep> StepsOf0To1Categories() {
  // POPIS is added first because each upsert that follows writes to it. All upserts share this one
  // step, and each reports its own progress when it runs.
  std::vector<TAction> categories{
      Alter(schema::VehicleCategory::kTable, {.add = "POPIS VARCHAR(80) COLLATE WIN1250"})};
  // The temporary vector lives for the whole loop, so its actions can be moved out of it instead
  // of being copied.
  for (TAction& upsert : VehicleCategoryUpserts()) categories.push_back(std::move(upsert));
  return {
      {"Kategorie vozidel", std::move(categories)},
      {"Kategorie účtenek",
       {Create(UpgradeTables::kUctenkyKategorie,
               "ID INTEGER NOT NULL, POPIS VARCHAR(60) COLLATE WIN1250, PLATNE SMALLINT")}},
      {"Dodavatelé služeb",
       {Create(UpgradeTables::kUctenkyDodavatel,
               "ID INTEGER NOT NULL, NAZEV VARCHAR(100) COLLATE WIN1250, ADRESA VARCHAR(100) "
               "COLLATE WIN1250, OBEC VARCHAR(60) COLLATE WIN1250, PSC VARCHAR(5) COLLATE "
               "WIN1250, ICO VARCHAR(8) COLLATE WIN1250, DIC VARCHAR(12) COLLATE WIN1250, "
               "TELEFON VARCHAR(13) COLLATE WIN1250, EMAIL VARCHAR(50) COLLATE WIN1250, "
               "PLATCEDPH SMALLINT DEFAULT 0, HOTPOVOLENO SMALLINT DEFAULT 1, HOTPREFIX "
               "VARCHAR(8) COLLATE WIN1250, HOTCISLO INTEGER DEFAULT 1, HOTCISLODELKA SMALLINT "
               "DEFAULT 3, HOTSUFIX VARCHAR(8) COLLATE WIN1250, HOTZAOKROUHLENI SMALLINT DEFAULT "
               "0, FAKPOVOLENO SMALLINT DEFAULT 1, PODKLADFAPREFIX VARCHAR(8) COLLATE WIN1250, "
               "PODKLADFACISLO INTEGER DEFAULT 1, PODKLADFADELKA SMALLINT DEFAULT 3, "
               "PODKLADFASUFIX VARCHAR(8) COLLATE WIN1250, FAKPREFIX VARCHAR(8) COLLATE "
               "WIN1250, FAKCISLO INTEGER DEFAULT 1, FAKCISLODELKA SMALLINT DEFAULT 3, FAKSUFIX "
               "VARCHAR(8) COLLATE WIN1250, UCETUSTAV VARCHAR(60) COLLATE WIN1250, UCETPREFIX "
               "VARCHAR(6) COLLATE WIN1250, UCETCISLO VARCHAR(10) COLLATE WIN1250, UCETBANKA "
               "VARCHAR(4) COLLATE WIN1250, UCETKONSTSYMBOL VARCHAR(4) COLLATE WIN1250, "
               "UCETSPLATNOST INTEGER DEFAULT 14, UCETTEXTOR VARCHAR(200) COLLATE WIN1250, "
               "TISK2DOKLADY SMALLINT DEFAULT 1, TISKPOCETKOPII SMALLINT DEFAULT 1, "
               "TISKPODKLADFA SMALLINT DEFAULT 1, TISK2PODKLADYFA SMALLINT DEFAULT 1, "
               "ZAKAZNIKDUPLICO SMALLINT DEFAULT 0, BARVA VARCHAR(20) COLLATE WIN1250, LOGO "
               "BLOB SUB_TYPE 0 SEGMENT SIZE 80, LOGOEXT VARCHAR(5) COLLATE WIN1250, PLATNE "
               "SMALLINT DEFAULT 1")}},
  };
}

// Extends Jobs with its links and fills them, then prepares the lookup tables. Jobs gets
// INSPECTIONID before the two LinkJobs actions write to it, and their conditions sme=1 and sme=0
// keep the two inspection tables apart. A job without a matching protocol number keeps an empty
// INSPECTIONID, as the column has no default.
std::vector<TStep> StepsOf0To1Links() {
  // In TechInspectionType the reset of sme to 0 must come before the update that sets 1 for the
  // PERI and P row; swapped, it would erase the mark. The rows with id 0 correspond to columns
  // that default to 0: INSPECTIONTYPE and INSPECTIONRANGE in UctenkyCenik, OBJEDNAVKA and FATEXT
  // in UctenkyDoklad. Each of the tables created here is made before its row 0 is inserted.
  return {
      {"Aktivní prohlídky",
       {Alter(kJobs, {.add = "VEHICLE INTEGER, DOKLAD INTEGER, INSPECTIONID INTEGER",
                      .position = 3,
                      .order = "INSPECTIONID, TECHNICIAN, PROTOCOLNUMBER, INSPECTIONSTATUS, "
                               "BEGINDATE, FINISHDATE, DURATION, REGISTRATIONNUMBER, "
                               "VEHICLEMARK, PB, ZB, VIN1, VIN2, VIN3, VINP, SV, TCH, SCAN, "
                               "PB_FOLDER, ZB_FOLDER, VIN1_FOLDER, VIN2_FOLDER, VIN3_FOLDER, "
                               "VINP_FOLDER, SV_FOLDER, TCH_FOLDER, PB_IMG, ZB_IMG, VIN1_IMG, "
                               "VIN2_IMG, VIN3_IMG, VINP_IMG, SV_IMG, TCH_IMG, SCAN_IMG, "
                               "DOKLAD, VEHICLE"})}},
      {"Vazby účtenek a všech prohlídek", {Statement("UPDATE Jobs SET doklad=-1, vehicle=0")}},
      {"Vazby účtenek a prohlídek SME",
       {LinkJobs("SELECT i.id, j.id AS jid FROM InspectionSME i, Jobs j WHERE "
                 "i.protocolNumber=j.protocolNumber AND j.sme=1")}},
      {"Vazby účtenek a prohlídek STK",
       {LinkJobs("SELECT i.id, j.id AS jid FROM Inspection i, Jobs j WHERE "
                 "i.protocolNumber=j.protocolNumber AND j.sme=0")}},
      {"Rozlišení STK/SME",
       {Alter(schema::TechInspectionType::kTable, {.add = "SME SMALLINT DEFAULT 0"})}},
      WithoutText(Statement("UPDATE TechInspectionType SET sme=0")),
      {"Druh prohlídek pro SME",
       {Statement("UPDATE TechInspectionType SET sme=1 WHERE codeVR = :codeVR AND codeType = "
                  ":codeType",
                  {{"codeVR", std::string("PERI")}, {"codeType", std::string("P")}})}},
      WithoutText(Statement(
          "INSERT INTO TechInspectionType (id, code, editLocked, ordernumber, emissionRequired, "
          "platne, sme) VALUES (0, 0, 1, 0, 0, 0, 0)")),
      WithoutText(
          Statement("INSERT INTO TechInspectionRange (id, editLocked, platne) VALUES (0, 1, 0)")),
      {"Provedené úkony",
       {Create(UpgradeTables::kUctenkyObjednavky,
               "ID INTEGER NOT NULL, POPIS VARCHAR(60) COLLATE WIN1250")}},
      {"Velikost názvu/adresy zákazníka",
       {Alter(kCustomer, {.types = "LASTNAME VARCHAR(100), STREET VARCHAR(100)"})}},
      WithoutText(Statement("INSERT INTO UctenkyObjednavky (id, popis) VALUES (0, '')")),
      {"Texty na fakturách",
       {UnguardedStatement(CreateTableSql(UpgradeTables::kUctenkyFaTexty,
                                          "ID INTEGER NOT NULL, POPIS VARCHAR(160) COLLATE "
                                          "WIN1250")),
        Statement("INSERT INTO UctenkyFaTexty (id, popis) VALUES (0, '')")}},
  };
}

std::vector<TStep> StepsOf0To1() {
  std::vector<TStep> steps = StepsOf0To1Tables();
  // The elements of a braced list are constant, so the loop takes each part by value; only such a
  // copy lets its steps be moved on. The parts are appended in the order written, which becomes
  // the order of execution.
  for (auto part : {StepsOf0To1Categories(), StepsOf0To1Links()}) {
    for (TStep& step : part) steps.push_back(std::move(step));
  }
  return steps;
}

// Each block starts where the one before it ends, so a database at 3 needs the blocks 3 to 4 and 4
// to 5 from this list. A block that databases may have passed already is not run for them again,
// so a further change needs a new block at the end of the chain.
std::vector<TBlock> BlocksFrom0To4() {
  return {
      {.from = 0, .to = 1, .weight = 72, .steps = StepsOf0To1()},
      {.from = 1,
       .to = 2,
       .weight = 4,
       .steps =
           {{"Vazby uživatel-dodavatel",
             {Create(UpgradeTables::kUctenkyUser2Dodavatel,
                     "ID INTEGER NOT NULL, USER_ INTEGER, DODAVATEL INTEGER, PLATNE SMALLINT")}},
            {"Pořadí úkonu na faktuře",
             {Alter(UpgradeTables::kUctenkyUkon,
                    {.add = "PORADI SMALLINT DEFAULT 0, FATEXT SMALLINT DEFAULT 0",
                     .position = 3,
                     .order = "PORADI, DOKLAD, PODKLADFA, VEHICLE, DATUM, POPISUKONU, SAZBADPH, "
                              "CENABEZDPH, DPH, CENASDPH, CENABEZDPHFLOAT, DPHFLOAT, "
                              "CENASDPHFLOAT"}),
              Statement("UPDATE UctenkyUkon SET poradi=0, faText=0")}},
            {"Email zákazníka",
             {Alter(kCustomer, {.add = "EMAIL VARCHAR(60) COLLATE WIN1250",
                                .position = 11,
                                .order = "EMAIL, ACTIVE_, MODIFYBYID, MODIFICATIONDATE"})}},
            {"Přístupová práva", ReceiptsRights()}}},
      {.from = 2,
       .to = 3,
       .weight = 1,
       .steps = {{"Popisy úkonů",
                  {Statement("INSERT INTO UctenkyPopisUkonu (id, platne) VALUES (0, 1)")}}}},
      {.from = 3,
       .to = 4,
       .weight = 1,
       .steps = {{"Vazby účtenka - kategorie ceny",
                  {Alter(UpgradeTables::kUctenkyUkon, {.add = "KATEGORIE INTEGER"}),
                   LinkPriceCategories(
                       "SELECT DISTINCT uu.id, uc.kategorieCeniku FROM UctenkyUkon uu, "
                       "UctenkyCenik uc WHERE uu.popisUkonu=uc.popisUkonu ORDER BY uu.id",
                       false)}}}},
      {.from = 4,
       .to = 5,
       .weight = 1,
       .steps = {{"Vazby účtenka - kategorie ceny",
                  {LinkPriceCategories(
                      "SELECT DISTINCT uu.id, uc.kategorieCeniku FROM UctenkyUkon uu, "
                      "UctenkyCenik uc WHERE uu.popisUkonu=uc.popisUkonu AND uu.kategorie IS "
                      "NULL",
                      true)}}}},
  };
}

// The ALTER positions depend on the column order left by earlier blocks. In UctenkyDodavatel
// TISK2PODKLADYFA is column 36 at version 5, so the order list of block 5 to 6 starts with it at
// 36. Block 6 to 7 puts POPIS at 2, which moves PLATCEDPH from 10 to 11, and block 8 to 9 can then
// place NEPLATCEDPHTEXT right behind it at 12.
std::vector<TBlock> BlocksFrom5To9() {
  // Values are filled after their column is added: popis starts as a copy of nazev, and
  // neplatceDPHText is set only where platceDPH is 0, leaving other rows untouched. The level code
  // update in block 7 to 8 finds its row by userLevel 134217728, which block 6 to 7 inserted, so
  // those two blocks cannot change places.
  return {
      {.from = 5,
       .to = 6,
       .weight = 1,
       .steps = {{"Tisk jména operátora...",
                  {Alter(UpgradeTables::kUctenkyDodavatel,
                         {.add = "TISKJMENOOPERATORA SMALLINT DEFAULT 1",
                          .position = 36,
                          .order = "TISK2PODKLADYFA, TISKJMENOOPERATORA, ZAKAZNIKDUPLICO, BARVA, "
                                   "LOGO, LOGOEXT, PLATNE"}),
                   Statement("UPDATE UctenkyDodavatel SET tiskJmenoOperatora=1")}}}},
      {.from = 6,
       .to = 7,
       .weight = 2,
       .steps = {{"Popis dodavatele služeb",
                  {Alter(UpgradeTables::kUctenkyDodavatel,
                         {.add = "POPIS VARCHAR(80) COLLATE WIN1250",
                          .position = 2,
                          .order =
                              "POPIS, NAZEV, ADRESA, OBEC, PSC, ICO, DIC, TELEFON, EMAIL, "
                              "PLATCEDPH, HOTPOVOLENO, HOTPREFIX, HOTCISLO, HOTCISLODELKA, "
                              "HOTSUFIX, HOTZAOKROUHLENI, FAKPOVOLENO, PODKLADFAPREFIX, "
                              "PODKLADFACISLO, PODKLADFADELKA, PODKLADFASUFIX, FAKPREFIX, "
                              "FAKCISLO, FAKCISLODELKA, FAKSUFIX, UCETUSTAV, UCETPREFIX, "
                              "UCETCISLO, UCETBANKA, UCETKONSTSYMBOL, UCETSPLATNOST, UCETTEXTOR, "
                              "TISK2DOKLADY, TISKPOCETKOPII, TISKPODKLADFA, TISK2PODKLADYFA, "
                              "TISKJMENOOPERATORA, ZAKAZNIKDUPLICO, BARVA, LOGO, LOGOEXT, "
                              "PLATNE"}),
                   Statement("UPDATE UctenkyDodavatel SET popis=nazev")}},
                 {"Popis dodavatele služeb",
                  {InsertReceiptsRight(134217728, "výběru období staršího než 1 den")}}}},
      {.from = 7,
       .to = 8,
       .weight = 1,
       .steps = {{"Úprava přístupových úrovní",
                  {InsertReceiptsRight(536870912, "výběru jiného uživatele při uzávěrce"),
                   Statement(
                       "UPDATE UserLevel SET levelCode = :levelCode WHERE "
                       "userLevel=134217728",
                       {{"levelCode", std::string("výběru jiného období než dnešní den")}})}}}},
      {.from = 8,
       .to = 9,
       .weight = 2,
       .steps = {{"Úprava pro neplátce DPH",
                  {Alter(UpgradeTables::kUctenkyDodavatel,
                         {.add = "NEPLATCEDPHTEXT VARCHAR(30) COLLATE WIN1250",
                          .position = 12,
                          .order = "NEPLATCEDPHTEXT, HOTPOVOLENO, HOTPREFIX, HOTCISLO, "
                                   "HOTCISLODELKA, HOTSUFIX, HOTZAOKROUHLENI, FAKPOVOLENO, "
                                   "PODKLADFAPREFIX, PODKLADFACISLO, PODKLADFADELKA, "
                                   "PODKLADFASUFIX, FAKPREFIX, FAKCISLO, FAKCISLODELKA, "
                                   "FAKSUFIX, UCETUSTAV, UCETPREFIX, UCETCISLO, UCETBANKA, "
                                   "UCETKONSTSYMBOL, UCETSPLATNOST, UCETTEXTOR, TISK2DOKLADY, "
                                   "TISKPOCETKOPII, TISKPODKLADFA, TISK2PODKLADYFA, "
                                   "TISKJMENOOPERATORA, ZAKAZNIKDUPLICO, BARVA, LOGO, LOGOEXT, "
                                   "PLATNE"})}},
                 WithoutText(Statement(
                     "UPDATE UctenkyDodavatel SET neplatceDPHText = :neplatceDPHText WHERE "
                     "platceDPH=0",
                     {{"neplatceDPHText", std::string("Nejsme plátci DPH")}}))}},
      {.from = 9,
       .to = 10,
       .weight = 2,
       .steps = {{"Úprava pro kontrolu plateb",
                  {Alter(UpgradeTables::kUctenkyDoklad,
                         {.add = "FAUHRAZENA DATE, FAPLNEUHRAZENO SMALLINT DEFAULT 0, FAZAPLACENO "
                                 "VARCHAR(18) COLLATE WIN1250, FAZAPLACENOFLOAT DECIMAL(18, 2)"})}},
                 WithoutText(Statement("UPDATE UctenkyDoklad SET faPlneUhrazeno=0"))}},
  };
}

// Continues the same positional reckoning. After block 8 to 9 HOTZAOKROUHLENI is column 18 of
// UctenkyDodavatel, so HOTCISLOPROTOKOL goes to 19. In UctenkyDoklad PLATBA is column 5, so
// KARTAUHRAZENO goes to 6; that order list also moves FAPLNEUHRAZENO behind the two FAZAPLACENO
// columns.
std::vector<TBlock> BlocksFrom10To14() {
  // Block 12 to 13 lists PB_CRC32 to TCH_CRC32 when reordering Jobs. No block of this chain adds
  // them, so they have to be in the table before this block runs. Block 14 to 15 creates
  // UctenkyTerminal without inserting a row; its defaults take effect on the first insert. The
  // path defaults are raw string literals, so both backslashes reach the SQL text.
  return {
      {.from = 10,
       .to = 11,
       .weight = 1,
       .steps = {{"Tvorba dokladu Ravolt", {NameDocumentReader}}}},
      {.from = 11,
       .to = 12,
       .weight = 1,
       .steps = {{"Úprava pro číslování dokladů",
                  {Alter(UpgradeTables::kUctenkyDodavatel,
                         {.add = "HOTCISLOPROTOKOL SMALLINT DEFAULT 0",
                          .position = 19,
                          .order = "HOTCISLOPROTOKOL, FAKPOVOLENO, PODKLADFAPREFIX, "
                                   "PODKLADFACISLO, PODKLADFADELKA, PODKLADFASUFIX, FAKPREFIX, "
                                   "FAKCISLO, FAKCISLODELKA, FAKSUFIX, UCETUSTAV, UCETPREFIX, "
                                   "UCETCISLO, UCETBANKA, UCETKONSTSYMBOL, UCETSPLATNOST, "
                                   "UCETTEXTOR, TISK2DOKLADY, TISKPOCETKOPII, TISKPODKLADFA, "
                                   "TISK2PODKLADYFA, TISKJMENOOPERATORA, ZAKAZNIKDUPLICO, BARVA, "
                                   "LOGO, LOGOEXT, PLATNE"})}},
                 WithoutText(Statement("UPDATE UctenkyDodavatel SET hotCisloProtokol=0"))}},
      {.from = 12,
       .to = 13,
       .weight = 1,
       .steps = {{"Úprava pro párování dokladů",
                  {Alter(kJobs, {.add = "UKONID INTEGER",
                                 .position = 6,
                                 .order = "UKONID, INSPECTIONSTATUS, BEGINDATE, FINISHDATE, "
                                          "DURATION, REGISTRATIONNUMBER, VEHICLEMARK, PB, ZB, "
                                          "VIN1, VIN2, VIN3, VINP, SV, TCH, SCAN, PB_FOLDER, "
                                          "ZB_FOLDER, VIN1_FOLDER, VIN2_FOLDER, VIN3_FOLDER, "
                                          "VINP_FOLDER, SV_FOLDER, TCH_FOLDER, PB_IMG, ZB_IMG, "
                                          "VIN1_IMG, VIN2_IMG, VIN3_IMG, VINP_IMG, SV_IMG, "
                                          "TCH_IMG, SCAN_IMG, DOKLAD, VEHICLE, PB_CRC32, "
                                          "ZB_CRC32, VIN1_CRC32, VIN2_CRC32, VIN3_CRC32, "
                                          "VINP_CRC32, SV_CRC32, TCH_CRC32"})}}}},
      {.from = 13,
       .to = 14,
       .weight = 2,
       .steps = {{"Podpora platebního terminálu.",
                  {Alter(UpgradeTables::kUctenkyDoklad,
                         {.add = "KARTAUHRAZENO SMALLINT DEFAULT 0",
                          .position = 6,
                          .order = "KARTAUHRAZENO, FAKTUROVANO, FORMAUHRADY, OBJEDNAVKA, "
                                   "VARSYMBOL, VIDITELNE, DATUM, CAS, FAVYSTAVENA, FASPLATNA, "
                                   "FATEXT, DOKLAD, CELKEM, CELKEMFLOAT, STORNO, REGZNACKA, "
                                   "FAUHRAZENA, FAZAPLACENO, FAZAPLACENOFLOAT, FAPLNEUHRAZENO"})}},
                 WithoutText(Statement("UPDATE UctenkyDoklad SET kartaUhrazeno=0"))}},
      {.from = 14,
       .to = 15,
       .weight = 1,
       .steps = {{"Nastavení platebního terminálu.",
                  {Create(UpgradeTables::kUctenkyTerminal,
                          "ID INTEGER NOT NULL, USETERMINAL SMALLINT DEFAULT 0, PROFILE SMALLINT "
                          "DEFAULT 0, COMPORT INTEGER DEFAULT 1, COMSPEED INTEGER DEFAULT 9600, "
                          "COMDATABIT SMALLINT DEFAULT 8, COMSTOPBIT SMALLINT DEFAULT 1, "
                          "COMPARITY VARCHAR(1) DEFAULT 'N' COLLATE WIN1250, ETHHOST "
                          "VARCHAR(15) DEFAULT '127.0.0.1' COLLATE WIN1250, ETHPORT INTEGER "
                          "DEFAULT 2050, TIMECONFIRM INTEGER DEFAULT 15000, TIMERESPONSE "
                          "INTEGER DEFAULT 60000, ARCHIVEPACKAGER VARCHAR(255) COLLATE WIN1250, "
                          "ARCHIVEPARAMS VARCHAR(255) COLLATE WIN1250, "
                          R"(ARCHIVEPATH VARCHAR(255) DEFAULT '\\Archiv' COLLATE WIN1250, )"
                          "LOGLOGGING SMALLINT DEFAULT 1, LOGLEVEL VARCHAR(10) DEFAULT 'ERROR' "
                          "COLLATE WIN1250, "
                          R"(LOGPATH VARCHAR(255) DEFAULT '.\\Log' COLLATE WIN1250, )"
                          "LOGMAXSIZE INTEGER DEFAULT 1024, LOGHISTORY INTEGER DEFAULT 10, "
                          "POSPROTOCOL VARCHAR(2) DEFAULT 'B0' COLLATE WIN1250, POSDEVICE "
                          "SMALLINT DEFAULT 0, POSCODEPAGE INTEGER DEFAULT 1, POSPRINTING "
                          "INTEGER DEFAULT 2, SIMULATION SMALLINT DEFAULT 0, CREDITNUM INTEGER "
                          "DEFAULT 0, CREDITSUM BIGINT DEFAULT 0, DEBITNUM INTEGER DEFAULT 0, "
                          "DEBITSUM BIGINT DEFAULT 0, CASHBACKNUM INTEGER DEFAULT 0, CASHBACKSUM "
                          "BIGINT DEFAULT 0")}}}},
  };
}

/// A server step: the columns that raise ServerDBVer to `to`.
struct TServerStep {
  // Counter value stored once the columns have been added; a counter at or above it means the step
  // is skipped.
  int to;
  std::string table;
  // Column definitions in SQL form, passed unchanged to AlterTableSql. The pointer must refer to
  // text that outlives the list, as the string literals below do.
  const char* add;
};

// Kept in ascending order of the target value, because RunServerSteps walks the list from front to
// back and compares each entry with the current counter. With 2 listed before 1, storing 2 would
// cause step 1 to be skipped.
const std::vector<TServerStep>& ServerSteps() {
  static const std::vector<TServerStep> steps{
      {1, kUser,
       "STKMECHANICCODE VARCHAR(30) COLLATE WIN1250, KODUZIVATELE VARCHAR(30) COLLATE "
       "WIN1250"},
      {2, kJobs,
       "TP1 SMALLINT DEFAULT 0, TP2 SMALLINT DEFAULT 0, TP3 SMALLINT DEFAULT 0, TP4 SMALLINT "
       "DEFAULT 0, TP1_FOLDER INTEGER, TP2_FOLDER INTEGER, TP3_FOLDER INTEGER, TP4_FOLDER "
       "INTEGER, TP1_CRC32 VARCHAR(8) COLLATE WIN1250, TP2_CRC32 VARCHAR(8) COLLATE WIN1250, "
       "TP3_CRC32 VARCHAR(8) COLLATE WIN1250, TP4_CRC32 VARCHAR(8) COLLATE WIN1250, TP1_IMG BLOB "
       "SUB_TYPE 0 SEGMENT SIZE 80, TP2_IMG BLOB SUB_TYPE 0 SEGMENT SIZE 80, TP3_IMG BLOB "
       "SUB_TYPE 0 SEGMENT SIZE 80, TP4_IMG BLOB SUB_TYPE 0 SEGMENT SIZE 80"},
  };
  return steps;
}

}  // namespace

// Built on the first call and then shared, so callers get a reference that stays valid until the
// program ends and must not expect a fresh copy. The builders read the table name constants at the
// top, so the first call has to come after those are initialised, not from a static initialiser
// elsewhere.
const TChain& ReceiptsChain() {
  static const TChain chain = [] {
    TChain built{TCounter::UctenkyDBVer, BlocksFrom0To4()};
    // Blocks are appended in rising order of their from value, giving 15 blocks that lead from 0
    // to 15 without a gap. As in StepsOf0To1, taking each list by value allows its blocks to be
    // moved.
    for (auto blocks : {BlocksFrom5To9(), BlocksFrom10To14()}) {
      for (TBlock& block : blocks) built.blocks.push_back(std::move(block));
    }
    return built;
  }();
  return chain;
}

void RunServerSteps(TMigrationRun& run) {
  const std::string key = CounterKey(TCounter::ServerDBVer);
  for (const TServerStep& step : ServerSteps()) {
    // Read afresh for each step because the previous pass may have raised it. From 0, the first
    // pass stores 1, and the second then reads 1 and traces the change from 1 to 2.
    const int from = run.Counter(TCounter::ServerDBVer);
    if (from >= step.to) continue;
    if (run.Trace() != nullptr) run.Trace()->BlockStart(key, from, step.to);
    bool ok = true;
    // Only the ALTER is inside the try. An exception from reading or storing the counter, or from
    // the trace, leaves the function.
    try {
      run.Sql().Exec(AlterTableSql(step.table, {.add = step.add}));
    } catch (const std::exception&) {
      ok = false;  // silent: the counter stays, and the run's result tells
    }
    // The counter is stored after the columns exist, never before. If it were raised first and the
    // ALTER then failed, later runs would skip the step and the columns would stay absent.
    if (ok) run.StoreCounter(TCounter::ServerDBVer, step.to);
    // Reported for success and failure alike, with the same from and to as BlockStart, so the two
    // calls pair up. The trace is optional, hence the null check before each use.
    if (run.Trace() != nullptr) run.Trace()->BlockEnd(key, from, step.to, ok);
  }
}

int ServerBudget(int counter) {
  int budget = 0;
  for (const TServerStep& step : ServerSteps()) {
    // The exact opposite of the skip test in RunServerSteps, so both agree on which steps are due:
    // counter 0 gives 2, counter 1 gives 1, and 2 or more gives 0. If one condition changes, the
    // other must follow.
    if (counter < step.to) ++budget;
  }
  return budget;
}

}  // namespace upgrade
