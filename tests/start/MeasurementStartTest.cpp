// The measurement branch of the start: the rows it writes, its look-ups, and what the device gets
// when the measurement information fails.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/start/StartTestSupport.h"
#include "web/uStartRecords.h"

namespace starttest {
namespace {

// Names the mechanic from the measurement information, not the technician who sent the request:
// the tests start as kNovak and still expect Dvořák.
const char kStarted[] = "100/OK/Dvořák Karel/ŠKODA - OCTAVIA/2SC4567";
// One answer for several failures: a refusal without outputs, a status other than 200 and a body
// that is not JSON.
const char k205[] = "205/Chybné spojení se serverem ISTP.";

// Follows one measurement into both tables. InspectionSME gets the protocol number from the
// terminal's information, Jobs keeps the code the device sent, and inspectionID in Jobs joins the
// two.
TEST_F(StartTest, MeasurementIsRecordedFromItsInformation) {
  terminal_.SetDefaultScript(MeasurementScript());
  ASSERT_EQ(Start(kNovak, kMeasurement).body, kStarted);

  // In the expected row vehicle 1 and user 4 are existing records, status 2 is a running
  // inspection, and the begin time is reduced to "begun" because its value changes with every run.
  EXPECT_EQ(Rows("SELECT id, protocolNumber, customer, vehicle, technicianUser, inspectionType,"
                 " resultRate, administrativeRepair, inspectionStatus, fuelMain, fuelAlternative,"
                 " emissionSystem, emissionSystemOBD, xmlRequired, photoRequired,"
                 " CASE WHEN beginDate IS NOT NULL THEN 'begun' END FROM InspectionSME"),
            std::vector<std::string>{"1|EP-2024-000123|0|1|4|1|0|0|2|1|0|10|1|1|0|begun"});
  // The 1 after the id marks a measurement job, the next 1 is the id of the InspectionSME row, and
  // 4 is the mechanic, the same user as in technicianUser.
  EXPECT_EQ(Rows("SELECT id, sme, inspectionID, technician, protocolNumber, inspectionStatus,"
                 " registrationNumber, vehicleMark FROM Jobs"),
            std::vector<std::string>{"1|1|1|4|" + std::string(kMeasurement) +
                                     "|2|2SC4567|ŠKODA - OCTAVIA"});
  // Mechanic, vehicle, make and model were all known.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM User_ WHERE id>=9000000"), 0);
  // This and the two counts below equal what the database held before the start, so any record
  // created by mistake shows up here.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Vehicle"), 1);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM VehicleMark"), 2);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM VehicleMarkType"), 3);
}

// Goes through three starts: the first creates make, model and vehicle, the second finds all three
// again, and the third changes only the make to show how the model is looked up.
TEST_F(StartTest, UnknownVehicleMakeAndModelAreCreatedOnceAndFoundAgain) {
  TTerminalScript script = MeasurementScript();
  // With a number given, the second start would find the first record by it and add none, and the
  // check of two InspectionSME rows would fail.
  script.Measurement.CisloProtokolu = "";  // each code its own measurement record
  // Refers into the script, so later changes alter the script itself; it is then handed to the
  // terminal again before the next start.
  RVozidlo& vozidlo = script.Measurement.Vozidlo;
  // The values go by the order of the members: VIN, registration number, make, model, kind,
  // category, engine type, engine number, year of manufacture, date of first registration.
  vozidlo = {
      "UU1HSDADG12345678",        "3AB 1234", "DACIA", "DUSTER", "Traktor", "T1", "H4M", "", 2021,
      Poco::DateTime(2021, 6, 30)};
  terminal_.SetDefaultScript(script);
  ASSERT_EQ(Start(kNovak, kMeasurement).body, "100/OK/Dvořák Karel/DACIA - DUSTER/3AB 1234");
  ASSERT_EQ(Start(kNovak, "CZ-123456-24-05-0002").body,
            "100/OK/Dvořák Karel/DACIA - DUSTER/3AB 1234");

  // Ids 1 and 2 were there before, so the filter leaves only what the starts added. Two starts
  // give one row, marked for sme and not for stk.
  EXPECT_EQ(Rows("SELECT id, name, stk, sme FROM VehicleMark WHERE id>2"),
            std::vector<std::string>{"3|DACIA|0|1"});
  // The new model 4 points to the new make 3, so the make has to be created first.
  EXPECT_EQ(Rows("SELECT id, vehicleMark, name, stk, sme FROM VehicleMarkType WHERE id>3"),
            std::vector<std::string>{"4|3|DUSTER|0|1"});
  // Unknown kind and category count as 0; an empty engine number is stored and not compared.
  EXPECT_EQ(Rows("SELECT id, type_, category, design, mark, markType, vin, produceYearDate,"
                 " engineType, CAST(registrationDate AS VARCHAR(10)), registrationNumber,"
                 " engineManufacturer, engineNumber, fuel FROM Vehicle WHERE id>1"),
            std::vector<std::string>{"2|0|0|0|3|4|UU1HSDADG12345678|2021|H4M|2021-06-30|3AB 1234|"
                                     "0||1"});
  // Both measurements use vehicle 2, so the second start recognised it although its engine number
  // is empty.
  EXPECT_EQ(Rows("SELECT vehicle FROM InspectionSME ORDER BY id"),
            (std::vector<std::string>{"2", "2"}));

  // A model is found by its name alone, whatever its make.
  vozidlo.TovarniZnacka = "ŠKODA";
  terminal_.SetDefaultScript(script);
  ASSERT_EQ(Start(kNovak, "CZ-123456-24-05-0003").status, 200);
  EXPECT_EQ(Rows("SELECT mark, markType FROM Vehicle WHERE id=3"), std::vector<std::string>{"1|4"});
}

/// What the code lists give for one information, and what the record keeps.
struct TLookUpCase {
  const char* name;
  const char* code;  // its month tells the mode
  const char* emisni_system;
  const char* palivo_zakladni;
  const char* palivo_alternativni;
  // What the terminal says. The record follows it only for an online code; for an offline one the
  // main fuel decides.
  bool is_xml_required;
  // The last value is read from the vehicle, the others from the measurement record.
  const char* row;  // fuelMain|fuelAlternative|emissionSystem|emissionSystemOBD|xmlRequired|fuel
};

// Month 05 is online and 75 offline. Online, xmlRequired copies the terminal's flag; offline it is
// 0 for "SMES" and 1 for "BA", even against the flag. With "BA" and "LPG" the record keeps both
// fuels as 1 and 6, while the vehicle gets the single mixed fuel 4. Names the lists do not know
// give 0 and do not stop the start.
const TLookUpCase kLookUpCases[] = {
    {"ControlledWithObd", kMeasurement, "Řízený s OBD", "BA", "", true, "1|0|10|1|1|1"},
    {"WithoutObdCountsAsControlled", kMeasurement, "Řízený bez OBD", "BA", "", true, "1|0|9|0|1|1"},
    {"UnknownEmissionSystem", kMeasurement, "Jiný", "BA", "", true, "1|0|0|0|1|1"},
    {"OnlineXmlFollowsTerminal", kMeasurement, "Řízený s OBD", "BA", "", false, "1|0|10|1|0|1"},
    {"MixtureOnline", kMeasurement, "Řízený s OBD", "SMES", "", true, "3|0|10|1|1|3"},
    {"MixtureOfflineNeedsNoXml", "CZ-123456-24-75-0001", "Řízený s OBD", "SMES", "", true,
     "3|0|10|1|0|3"},
    {"OtherFuelOfflineNeedsXml", "CZ-123456-24-75-0001", "Řízený s OBD", "BA", "", false,
     "1|0|10|1|1|1"},
    {"AlternativeFuelFindsMixedFuel", kMeasurement, "Řízený s OBD", "BA", "LPG", true,
     "1|6|10|1|1|4"},
    {"UnknownFuel", kMeasurement, "Řízený s OBD", "EL", "", true, "0|0|10|1|1|0"},
};

void PrintTo(const TLookUpCase& c, std::ostream* out) { *out << c.name; }

class LookUpTest : public StartTest, public ::testing::WithParamInterface<TLookUpCase> {};

TEST_P(LookUpTest, RecordKeepsWhatTheCodeListsGive) {
  const TLookUpCase& c = GetParam();
  TTerminalScript script = MeasurementScript();
  // Four values are replaced and the rest of the standard information stays, so a difference in
  // the row can come only from them.
  script.Measurement.EmisniSystem = c.emisni_system;
  script.Measurement.PalivoZakladni = c.palivo_zakladni;
  script.Measurement.PalivoAlternativni = c.palivo_alternativni;
  script.Measurement.IsXmlRequired = c.is_xml_required;
  terminal_.SetDefaultScript(script);
  ASSERT_EQ(Start(kNovak, c.code).body, kStarted);
  // The join reads whichever vehicle the record points to, so the test does not depend on whether
  // it was found or created.
  EXPECT_EQ(Rows("SELECT s.fuelMain, s.fuelAlternative, s.emissionSystem, s.emissionSystemOBD,"
                 " s.xmlRequired, v.fuel FROM InspectionSME s JOIN Vehicle v ON v.id=s.vehicle"),
            std::vector<std::string>{c.row});
}

INSTANTIATE_TEST_SUITE_P(CodeLists, LookUpTest, ::testing::ValuesIn(kLookUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// How the mechanic of an information is found or created.
struct TMechanicCase {
  const char* name;
  // Prepares the user before the start, for example one without a mechanic code or one no longer
  // valid.
  const char* setup;  // a statement run first, or nullptr
  const char* jmeno_mechanika;
  const char* cislo_mechanika;
  // For zero the test expects id 9000000, the first one given to a created user.
  int user_id;          // 0: a new user
  // A missing value is written "NULL" and an empty text as nothing, so "Jiří||" means a last name
  // that is empty but present.
  const char* row;      // firstName|lastName|mechanicCode|stkMechanicCode|kodUzivatele
  // Set only for created users; nullptr leaves these columns unchecked for a user who was already
  // there.
  const char* new_row;  // userLevel|locked|validTo|validFrom|platne|stk|sme of a new user
};

// Names come with the last name first: "Malý Pavel" is stored as Pavel and Malý. The form of the
// code chooses its column: "CZ-M-123456-..." goes to mechanicCode, "CZ-M-003201-..." to
// stkMechanicCode and the sixteen digits to kodUzivatele. A user with platne 0 is passed over and
// a new one is created, even though name and code agree.
const TMechanicCase kMechanicCases[] = {
    {"KnownByNameAndCode", nullptr, "Dvořák Karel", "CZ-M-123456-000003", 4,
     "Karel|Dvořák|CZ-M-123456-000003|NULL|NULL", nullptr},
    {"KnownByNameWithoutCodeGetsIt",
     "INSERT INTO User_ (id, firstName, lastName, platne) VALUES (50, 'Pavel', 'Malý', 1)",
     "Malý Pavel", "CZ-M-123456-000050", 50, "Pavel|Malý|CZ-M-123456-000050|NULL|NULL", nullptr},
    {"RetiredUserIsNotFound", "UPDATE User_ SET platne=0 WHERE id=4", "Dvořák Karel",
     "CZ-M-123456-000003", 0, "Karel|Dvořák|CZ-M-123456-000003|NULL|NULL",
     "32768|0|2099-12-31|today|1|NULL|1"},
    {"MechanicOfStkStation", nullptr, "Horák Jiří", "CZ-M-003201-000007", 0,
     "Jiří|Horák|NULL|CZ-M-003201-000007|NULL", "32768|0|2099-12-31|today|1|NULL|1"},
    {"PersonalCode", nullptr, "Bílá Jana", "1234567890123456", 0,
     "Jana|Bílá|NULL|NULL|1234567890123456", "32784|0|2099-12-31|today|1|1|1"},
    {"NameWithoutBlankIsTheFirstName", nullptr, "Jiří", "CZ-M-123456-000008", 0,
     "Jiří||CZ-M-123456-000008|NULL|NULL", "32768|0|2099-12-31|today|1|NULL|1"},
};

void PrintTo(const TMechanicCase& c, std::ostream* out) { *out << c.name; }

class MechanicTest : public StartTest, public ::testing::WithParamInterface<TMechanicCase> {};

// Checks the user from three sides: which id the records name, what that user's row holds, and how
// many users were created.
TEST_P(MechanicTest, MechanicIsFoundUpdatedOrCreated) {
  const TMechanicCase& c = GetParam();
  if (c.setup != nullptr) Exec(c.setup);
  TTerminalScript script = MeasurementScript();
  script.Measurement.JmenoMechanika = c.jmeno_mechanika;
  script.Measurement.CisloMechanika = c.cislo_mechanika;
  terminal_.SetDefaultScript(script);
  ASSERT_EQ(Start(kNovak, kMeasurement).status, 200);

  const int id = Integer("SELECT technicianUser FROM InspectionSME");
  // The job and the measurement record must name the same user, whether he was found or created.
  EXPECT_EQ(Integer("SELECT technician FROM Jobs"), id);
  EXPECT_EQ(id, c.user_id == 0 ? 9000000 : c.user_id);
  // Shared end of both queries, so they read the very user that the record names.
  const std::string where = " FROM User_ WHERE id=" + std::to_string(id);
  EXPECT_EQ(Rows("SELECT firstName, lastName, mechanicCode, stkMechanicCode, kodUzivatele" + where),
            std::vector<std::string>{c.row});
  if (c.new_row != nullptr) {
    EXPECT_EQ(Rows("SELECT userLevel, locked, CAST(validTo AS VARCHAR(10)),"
                   " CASE WHEN validFrom=CURRENT_DATE THEN 'today' END, platne, stk, sme" +
                   where),
              std::vector<std::string>{c.new_row});
  }
  // Catches a user created needlessly beside a known one, which the id check alone would not show.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM User_ WHERE id>=9000000"), c.user_id == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Users, MechanicTest, ::testing::ValuesIn(kMechanicCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the function directly, without server or terminal, to reach the branch where the last
// argument is false.
TEST_F(StartTest, UserWithoutMechanicFlagIsMatchedByTechnicianCode) {
  EXPECT_EQ(FindOrCreateUser("Novák Jan", kNovak, false), 2);
  // An unknown code creates the user. The first word is again the last name, the code goes to
  // technicianCode, and stk is set instead of sme, the reverse of a mechanic with an ordinary
  // code.
  EXPECT_EQ(FindOrCreateUser("Nový Člověk", kUnknownTechnician, false), 9000000);
  EXPECT_EQ(
      Rows("SELECT firstName, lastName, userLevel, technicianCode, stk, sme FROM User_"
           " WHERE id=9000000"),
      std::vector<std::string>{"Člověk|Nový|16|" + std::string(kUnknownTechnician) + "|1|NULL"});
}

// Starts twice around a change of the database version setting. The first job carries the id of
// its measurement record; the second, made with version 0, leaves inspectionID NULL.
TEST_F(StartTest, JobNamesItsMeasurementRecordOnlyFromTheFirstReceiptsVersion) {
  terminal_.SetDefaultScript(MeasurementScript());
  // Has the protocol number that the terminal will report, so the start must take up record 77 and
  // not insert another.
  Exec("INSERT INTO InspectionSME (id, protocolNumber) VALUES (77, 'EP-2024-000123')");
  ASSERT_EQ(Start(kNovak, kMeasurement).body, kStarted);
  // Changed between the two starts, so that only the second runs under the lower version; the zero
  // returned means that the setting was stored.
  ASSERT_EQ(Firebird->SetUserSetting("UctenkyDBVer", 0), 0);
  ASSERT_EQ(Start(kNovak, "CZ-123456-24-05-0002").body, kStarted);

  EXPECT_EQ(
      Rows("SELECT protocolNumber, inspectionID FROM Jobs ORDER BY id"),
      (std::vector<std::string>{std::string(kMeasurement) + "|77", "CZ-123456-24-05-0002|NULL"}));
  // Both starts used record 77. The second job lacks the link only because of the setting, not
  // because its record was missing.
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM InspectionSME"), 1);
}

/// What the device gets when the measurement information does not come.
struct TInformationCase {
  const char* name;
  // Called in the test body, so the answer is built when the test runs; plain functions and
  // lambdas without captures both fit.
  std::function<TTerminalAnswer()> answer;
  int status;
  std::string body;  // whole body, or a part of the error page for status 500
};

// Changes nothing but the body, so the parsing of the text is what fails here, not the status.
TTerminalAnswer NotJson() {
  TTerminalAnswer answer;
  answer.Body = "Service Unavailable";
  return answer;
}

TTerminalAnswer Status(int status) {
  TTerminalAnswer answer;
  answer.Status = status;
  return answer;
}

// Without outputs there is no number or message to pass on, so the device gets 205; a refusal that
// has them is passed on as its own pair, such as "310/Měření nelze zahájit".
TTerminalAnswer RefusalWithoutOutputs() {
  TTerminalAnswer answer;
  answer.IsSuccess = false;
  return answer;
}

// The answer is valid JSON and reports success, yet lacks a required array. That ends with the
// error page, which names the path, and not with 205.
TTerminalAnswer WithoutInstruments() {
  TTerminalAnswer answer;
  answer.Omit = {"smeInspectionInfo.mericiPristoroje"};
  return answer;
}

const TInformationCase kInformationCases[] = {
    {"RefusalWithOutputsAnswersItsPair", [] { return Refusal("310", "Měření nelze zahájit"); }, 200,
     "310/Měření nelze zahájit"},
    {"RefusalWithoutOutputsAnswers205", RefusalWithoutOutputs, 200, k205},
    {"StatusOtherThan200Answers205", [] { return Status(503); }, 200, k205},
    {"BodyNotJsonAnswers205", NotJson, 200, k205},
    {"MissingInstrumentArrayEndsWithErrorPage", WithoutInstruments, 500,
     "smeInspectionInfo.mericiPristoroje"},
};

void PrintTo(const TInformationCase& c, std::ostream* out) { *out << c.name; }

class InformationTest : public StartTest, public ::testing::WithParamInterface<TInformationCase> {};

// The inspection start itself succeeds here and only the information after it fails. The empty
// tables show that no row is written before the information has been read.
TEST_P(InformationTest, NothingIsWrittenAndTheDeviceIsTold) {
  const TInformationCase& c = GetParam();
  TTerminalScript script = MeasurementScript();
  script.Answers[TTerminalCall::MeasurementInfo] = c.answer();
  terminal_.SetDefaultScript(script);
  const TStartAnswer answer = Start(kNovak, kMeasurement);
  EXPECT_EQ(answer.status, c.status);
  if (c.status == 200) {
    EXPECT_EQ(answer.body, c.body);
  } else {
    EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
  }
  // Exactly one: the start got as far as the information, and a failed answer is not asked for
  // again.
  EXPECT_EQ(TerminalRequests("/api/inspection/measurement/info").size(), 1u);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM InspectionSME"), 0);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, InformationTest, ::testing::ValuesIn(kInformationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the failures above: when the terminal refuses the start itself, its answer
// goes straight to the device and the second request is never sent.
TEST_F(StartTest, RefusedMeasurementStartAsksForNoInformation) {
  TTerminalScript script = MeasurementScript();
  script.Answers[TTerminalCall::InspectionStart] = Refusal("306", "Mechanik nemá ukončenou");
  terminal_.SetDefaultScript(script);
  EXPECT_EQ(Start(kNovak, kMeasurement).body, "306/Mechanik nemá ukončenou");
  EXPECT_EQ(TerminalRequests("/api/inspection/measurement/info").size(), 0u);
}

TEST_F(StartTest, DroppedInformationExchangeEndsWithErrorPage) {
  TTerminalScript script = MeasurementScript();
  // Long enough to keep the exchange open until the terminal is stopped below.
  script.Answers[TTerminalCall::MeasurementInfo].Delay = std::chrono::seconds(30);
  terminal_.SetDefaultScript(script);
  std::future<TStartAnswer> answer =
      std::async(std::launch::async, [this] { return Start(kNovak, kMeasurement); });
  // Waits until the request has arrived, for about ten seconds at most (200 times 50 ms). Stopping
  // the terminal sooner could break the inspection start instead, and the error page would name
  // another path.
  for (int i = 0; i < 200 && TerminalRequests("/api/inspection/measurement/info").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  terminal_.Stop();
  const TStartAnswer failed = answer.get();
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("/api/inspection/measurement/info"), std::string::npos) << failed.body;
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM InspectionSME"), 0);
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Jobs"), 0);
}

}  // namespace
}  // namespace starttest
