// The start of emission measurements: the measurement information of ISTP-SC and the records of
// a started measurement.
#include "web/WebMeasurementStart.h"

#include <Poco/DateTimeFormatter.h>

#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "web/uSqlText.h"
#include "web/uStartRecords.h"
#include "web/uWebLogs.h"

namespace {

using schema::ETSLicence;
using schema::InspectionSME;
using schema::Jobs;

// The texts are compared byte for byte with EmisniSystem of the ISTP-SC answer, so they must stay
// exactly as they are sent, accents included. "Řízený bez OBD" is folded into "Řízený" before the
// lookup, and "Řízený s OBD" alone sets the OBD flag.
const char kRizenyBezObd[] = "Řízený bez OBD";
const char kRizeny[] = "Řízený";
const char kRizenySObd[] = "Řízený s OBD";

/// The ids that the measurement record refers to.
struct TMeasurementRefs {
  // FindOrCreateMeasurement value-initialises the struct and fills each reference before
  // InsertMeasurement reads it.
  int vehicle;
  int mechanic;
  int fuel_main;
  int fuel_alternative;
  int emission_system;
  int inspection_type;
};

// The column names and the values are built as two separate lists that break at different places,
// so both must keep the same order of 16 entries. The :id parameter is not set here; the prepared
// query goes to InsertWithNextID for it, and the new id is returned.
int InsertMeasurement(const RMeasurementInfoResponse& info, const TMeasurementRefs& refs,
                      int mode) {
  using I = InspectionSME;
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add(SqlLine("INSERT INTO ", I::kTable));
  insert.SQL.Add(SqlLine("(",
                         NameList({I::kId, I::kProtocolNumber, I::kCustomer, I::kVehicle,
                                   I::kBeginDate, I::kTechnicianUser}),
                         ","));
  insert.SQL.Add(
      SqlLine(NameList({I::kInspectionType, I::kResultRate, I::kAdministrativeRepair}), ","));
  insert.SQL.Add(SqlLine(
      NameList({I::kInspectionStatus, I::kFuelMain, I::kFuelAlternative, I::kEmissionSystem}),
      ","));
  insert.SQL.Add(
      SqlLine(NameList({I::kEmissionSystemObd, I::kXmlRequired, I::kPhotoRequired}), ") VALUES"));
  // The literal 0 stands at the place of the customer column, so a measurement started from a
  // scanned code is stored without a reference to a customer.
  insert.SQL.Add("(:id, :protocolNumber, 0, :vehicle, :beginDate, :technicianUser,");
  // The two literal zeros belong to resultRate and administrativeRepair, which have no parameters
  // to set.
  insert.SQL.Add(":inspectionType, 0, 0, :inspectionStatus, :fuelMain, :fuelAlternative,");
  insert.SQL.Add(":emissionSystem, :emissionSystemOBD, :xmlRequired, :photoRequired)");
  insert.ParamByName("protocolNumber").SetString(info.CisloProtokolu);
  insert.ParamByName("vehicle").SetInteger(refs.vehicle);
  // This is the moment of the insert. The Jobs row gets the earlier time that
  // RecordStartedMeasurement took before its lookups, so the two start times may differ a little.
  insert.ParamByName("beginDate").SetTimestamp(Now());
  insert.ParamByName("technicianUser").SetInteger(refs.mechanic);
  insert.ParamByName("inspectionType").SetInteger(refs.inspection_type);
  insert.ParamByName("inspectionStatus").SetInteger(schema::InspectionStatus::kInProgress);
  insert.ParamByName("fuelMain").SetInteger(refs.fuel_main);
  insert.ParamByName("fuelAlternative").SetInteger(refs.fuel_alternative);
  insert.ParamByName("emissionSystem").SetInteger(refs.emission_system);
  // "Řízený s OBD" gives 1, while "Řízený" and other texts give 0. The folding of "Řízený bez OBD"
  // therefore does not change this flag.
  insert.ParamByName("emissionSystemOBD").SetInteger(BoolToInt(info.EmisniSystem == kRizenySObd));
  // For a code in the mode kModeOfflineThroughIstp the answer's own IsXmlRequired is ignored and
  // the main fuel decides: the code kSmesCode gives 0, another fuel gives 1. In the other modes
  // the answer's flag is stored as it came.
  const bool xml_required = mode == kModeOfflineThroughIstp
                                ? info.PalivoZakladni != schema::Fuel::kSmesCode
                                : info.IsXmlRequired;
  insert.ParamByName("xmlRequired").SetInteger(BoolToInt(xml_required));
  insert.ParamByName("photoRequired").SetInteger(BoolToInt(info.IsPhotoRequired));
  return Firebird->InsertWithNextID(I::kTable, 0, insert);
}

/// The id of the measurement record of the protocol number; 0 when none.
int FindMeasurement(const std::string& protocol_number) {
  // There is no ORDER BY, so the result is well defined as long as a protocol number has one
  // record. Callers read 0 as "none", so no real record may have the id 0.
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", InspectionSME::kTable, " WHERE ",
                        InspectionSME::kProtocolNumber, "=:protocolNumber"));
  query.ParamByName("protocolNumber").SetString(protocol_number);
  query.Open();
  return query.Eof() ? 0 : query.FieldByName(InspectionSME::kId).AsInteger();
}

/// The id of the measurement record of the protocol number, made with its vehicle when there is
/// none. Its references are looked up before the record's lock is taken, and its number is taken
/// at its insert.
int FindOrCreateMeasurement(RMeasurementInfoResponse& info, int mechanic, int mode) {
  // The search is a lambda because it is needed twice: here as a first look, and again by
  // InsertUnlessFound together with the insert.
  const auto find = [&] { return FindMeasurement(info.CisloProtokolu); };
  // A record found here is used unchanged. Its vehicle, fuels, mechanic and status are not updated
  // from the new answer.
  if (const int id = find(); id != 0) return id;

  TMeasurementRefs refs{};
  refs.mechanic = mechanic;
  refs.vehicle = FindOrCreateVehicle(info);
  // The fuels are looked up by their code, the emission system further down by its name. The
  // column constant in each call tells the lookup which kind of entry the text belongs to.
  refs.fuel_main = FindCodeListID(ETSLicence::kTable, ETSLicence::kCode, ETSLicence::kFuelMain,
                                  info.PalivoZakladni);
  refs.fuel_alternative = FindCodeListID(ETSLicence::kTable, ETSLicence::kCode,
                                         ETSLicence::kFuelAlternative, info.PalivoAlternativni);
  // This must come before the lookup of the emission system, which then searches for "Řízený". It
  // changes the caller's answer itself, so LogMeasurement later writes the folded text too.
  if (info.EmisniSystem == kRizenyBezObd) info.EmisniSystem = kRizeny;
  refs.emission_system = FindCodeListID(ETSLicence::kTable, ETSLicence::kName,
                                        ETSLicence::kEmissionSystem, info.EmisniSystem);
  refs.inspection_type = GetPeriodicInspectionType();
  // The search goes along with the insert because another start may have added the same protocol
  // number while the references above were looked up.
  return InsertUnlessFound(InspectionSME::kTable, find,
                           [&] { return InsertMeasurement(info, refs, mode); });
}

// The row's protocolNumber is the scanned code, whereas InspectionSME holds the protocol number of
// the answer. Searches for a job must therefore use the scanned code; the link to the measurement
// record is inspectionID, where the table has it.
void InsertMeasurementJob(const RMeasurementInfoResponse& info, const std::string& kod,
                          const Poco::DateTime& begin, int mechanic, int measurement) {
  // Jobs has inspectionID from the first receipts version on.
  const bool with_inspection_id =
      Firebird->GetUserSetting(schema::UserSetting::kUctenkyDBVer, 0) > 0;
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add(SqlLine("INSERT INTO ", Jobs::kTable));
  insert.SQL.Add(SqlLine("(", NameList({Jobs::kId, Jobs::kSme}), ","));
  // The column, its value and its parameter depend on the same flag. If one of the three were left
  // out alone, the statement would not match its own list or would name a parameter that is never
  // set.
  if (with_inspection_id) insert.SQL.Add(SqlLine(Jobs::kInspectionId, ","));
  insert.SQL.Add(SqlLine(NameList({Jobs::kTechnician, Jobs::kProtocolNumber,
                                   Jobs::kInspectionStatus, Jobs::kBeginDate}),
                         ","));
  insert.SQL.Add(
      SqlLine(NameList({Jobs::kRegistrationNumber, Jobs::kVehicleMark}), ") VALUES (:id, 1,"));
  if (with_inspection_id) insert.SQL.Add(":inspectionID,");
  insert.SQL.Add(":technician, :protocolNumber, :inspectionStatus,");
  insert.SQL.Add(":beginDate, :registrationNumber, :vehicleMark)");
  if (with_inspection_id) insert.ParamByName("inspectionID").SetInteger(measurement);
  insert.ParamByName("technician").SetInteger(mechanic);
  insert.ParamByName("protocolNumber").SetString(kod);
  insert.ParamByName("inspectionStatus").SetInteger(schema::InspectionStatus::kInProgress);
  insert.ParamByName("beginDate").SetTimestamp(begin);
  insert.ParamByName("registrationNumber").SetString(info.Vozidlo.RegistracniZnacka);
  // Make and model are stored as one text: "A" and "B" give "A - B". The answer to the device
  // joins them in the same way.
  insert.ParamByName("vehicleMark")
      .SetString(info.Vozidlo.TovarniZnacka + " - " + info.Vozidlo.TypVozidla);
  Firebird->InsertWithNextID(Jobs::kTable, 0, insert);
}

// Called after the records are written, so a statement that throws leaves no block about a started
// measurement in the log.
void LogMeasurement(const RMeasurementInfoResponse& info, const std::string& log,
                    const std::string& title) {
  const RVozidlo& vozidlo = info.Vozidlo;
  // The dashes are for the log alone; the answer keeps its empty text.
  const std::string alternativni =
      info.PalivoAlternativni.empty() ? "---" : info.PalivoAlternativni;
  ToLogLines(log, {"",
                   title,
                   DashesUnder(title),
                   " - požadovány fotografie : " + AnoNe(info.IsPhotoRequired),
                   " - požadováva XML data   : " + AnoNe(info.IsXmlRequired),
                   " - jméno mechanika       : " + info.JmenoMechanika,
                   " - číslo mechanika       : " + info.CisloMechanika,
                   " - číslo protokolu       : " + info.CisloProtokolu,
                   " - druh měření           : " + info.DruhMereni,
                   " - emisní systém         : " + info.EmisniSystem,
                   " - palivo základní       : " + info.PalivoZakladni,
                   " - palivo alternativní   : " + alternativni,
                   " Vozidlo:",
                   "  - druh vozidla         : " + vozidlo.DruhVozidla,
                   "  - kategorie vozidla    : " + vozidlo.KategorieVozidla,
                   "  - značka vozidla       : " + vozidlo.TovarniZnacka,
                   "  - typ (model) vozidla  : " + vozidlo.TypVozidla,
                   "  - rok výroby vozidla   : " + std::to_string(vozidlo.RokVyroby),
                   "  - datum 1. registrace  : " +
                       Poco::DateTimeFormatter::format(vozidlo.DatumPrvniRegistrace, "%e.%n.%Y"),
                   "  - typ motoru vozidla   : " + vozidlo.TypMotoru,
                   "  - registrační značka   : " + vozidlo.RegistracniZnacka});
}

}  // namespace

std::string StartMeasurement(const RNactenyKod& AInspection, const std::string& ALogFile) {
  // This exchange writes no log lines.
  Poco::JSON::Object json = NewISTPRequest();
  BuildMeasurementInfoRequest(json, AInspection.Kod);
  const TISTPReply reply = ISTPExchange(kISTPMeasurementInfo, GetISTPAddress(), json);
  RMeasurementInfoResponse info;
  // With another status info stays as constructed. It then takes the refusal branch below, which
  // relies on a fresh Result not counting as a success, and ends in 205 because it has no outputs.
  if (reply.Status == 200) info = ParseMeasurementInfoResponse(reply.Body);
  // Nothing is written; the device is told why, so that it has something to show.
  if (!info.Result.IsSuccess) {
    if (info.Result.Outputs.empty()) return GetErrorText(205);
    // A pair with the code "301" and the message "text" gives the answer "301/text".
    const ROutput pair = GetISTPAnswer(info.Result);
    return pair.Code + "/" + pair.Msg;
  }
  return RecordStartedMeasurement(info, AInspection.Kod, AInspection.DruhProhlidky, ALogFile,
                                  "Odpověď ISTP na zahájení prohlídky");
}

std::string RecordStartedMeasurement(RMeasurementInfoResponse& AInfo, const std::string& AKod,
                                     int AMode, const std::string& ALogFile,
                                     const std::string& ATitle) {
  // Taken before the lookups and inserts, so that their duration does not move the start time of
  // the job.
  const Poco::DateTime begin = Now();
  // The order of the next steps is fixed by the ids: the measurement record refers to the
  // mechanic, and the job refers to the measurement record.
  const int mechanic = FindOrCreateUser(AInfo.JmenoMechanika, AInfo.CisloMechanika, true);
  const int measurement = FindOrCreateMeasurement(AInfo, mechanic, AMode);
  // Unlike the measurement record, the job is inserted without a search for an existing one. A
  // caller that may see the same code twice has to check for a job in progress first.
  InsertMeasurementJob(AInfo, AKod, begin, mechanic, measurement);
  LogMeasurement(AInfo, ALogFile, ATitle);
  const RVozidlo& vozidlo = AInfo.Vozidlo;
  // The device gets its fields separated by slashes, for example "100/OK/Name/A - B/plate", with
  // the same joined make and model as in the Jobs row.
  return GetErrorText(100) + "/" + AInfo.JmenoMechanika + "/" + vozidlo.TovarniZnacka + " - " +
         vozidlo.TypVozidla + "/" + vozidlo.RegistracniZnacka;
}
