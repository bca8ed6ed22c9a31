// The old start procedure behind "/inspectionStart", "/StartJob" and "/StartJobSME": codes known
// by their lengths, the current month only, and the take-over of inspections and measurements
// that the desktop application prepared off-line.
#include "web/WebOldStart.h"

#include <Poco/DateTimeFormatter.h>

#include <optional>

#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "web/WebInspectionStart.h"
#include "web/WebMeasurementStart.h"
#include "web/WebServer.h"
#include "web/uCodeLock.h"
#include "web/uDeviceAnswers.h"
#include "web/uStartRecords.h"
#include "web/uWebLogs.h"

namespace {

using Status = schema::InspectionStatus;

// The old procedure knows the side of a start by the length of its technician code.
constexpr std::size_t kTechnicianLength = 23;
// OldInspectionStart leaves the response untouched for a code of any length other than these two.
constexpr std::size_t kMechanicLength = 18;

/// What one old start carries through its steps.
struct TOldStart {
  // Holds either a technician's or a mechanic's code. Its length has already chosen the path, so
  // the later steps compare it with technicianCode or mechanicCode accordingly.
  std::string technik;
  // The scanned code is the key of the whole start: it finds the prepared record and the job,
  // names the log file and selects the lock.
  std::string kod;
  std::string verze_app;
  // Read from the scanned code, not from the request. It decides whether ISTP-SC is asked and
  // whether a take-over follows.
  int mode = kModeOnline;  // a TInspectionMode
  // Set last, once the code has passed its checks, because the code is part of the file name.
  // Until then, messages go to the error log.
  std::string log;
};

/// An answer whose body is still to come, or stays as it is.
void AnswerForm(TWebResponse& response) {
  // Leaves the content alone, so a text set by an earlier step remains the answer when the
  // following step returns without one of its own.
  response.SetStatusCode(200);
  response.SetContentType(kDeviceContentType);
}

/// Year and decoded month of a code; true when they are the current ones.
bool IsCurrentMonth(int year, int month) {
  // A code with year 24 and month 5 passes only in May 2024. Month 0 equals no calendar month, so
  // a code whose month came out as 0 is refused.
  const Poco::DateTime now = Now();
  return 2000 + year == now.year() && month == now.month();
}

// A device that sends no version is logged as older than 10.11.
std::string VersionLine(const std::string& verze_app) {
  return " - verze mobilní aplikace: " + (verze_app.empty() ? "starší než 10.11" : verze_app);
}

/// The start exchange; for an off-line code a failed exchange is logged and gives the cleared
/// answer, as the take-over that follows answers without ISTP-SC.
std::optional<RStartResponse> Exchange(const TOldStart& start, const std::string& request_line,
                                       std::string& request_id) {
  // Only TISTPError is handled here, so a database error or another exception passes on for each
  // mode. After nullopt StartOnline returns at once, without a job and without an answer of its
  // own.
  try {
    return OldStartExchange(start.technik, start.kod, start.log, request_line, request_id);
  } catch (const TISTPError& error) {
    // An on-line code has no take-over to fall back on, so the caught exception goes on unchanged.
    if (start.mode == kModeOnline) throw;
    ToLogLines(start.log, {" CHYBA komunikace s ISTP-SC: " + error.displayText()});
    return std::nullopt;
  }
}

/// id and "first last" of the valid user whose technicianCode is `kod`.
std::optional<std::pair<int, std::string>> FindTechnician(const std::string& kod) {
  // Only users with platne=1 count, so a user who is no longer valid is treated as unknown. With
  // several matches the first row that the database gives is used.
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT * FROM User_ WHERE platne=1");
  query.SQL.Add("AND technicianCode=:technicianCode");
  query.ParamByName("technicianCode").SetString(kod);
  query.Open();
  if (query.Eof()) return std::nullopt;
  // First name before surname, the reverse of the name that ReadPrepared gives.
  return std::make_pair(
      query.FieldByName("id").AsInteger(),
      query.FieldByName("firstName").AsString() + " " + query.FieldByName("lastName").AsString());
}

/// The on-line start of an inspection code, for every mode.
void StartOnline(const TOldStart& start, TWebResponse& response) {
  // The answer is set in stages, each AnswerText replacing the one before: first the pair from
  // ISTP-SC, then either the error 200 or the full text with technician and vehicle. For codes
  // that are not on-line TakeOverInspection runs afterwards, however this step ended.
  std::string request_id;
  const std::optional<RStartResponse> answer =
      Exchange(start, " požadavek zahájení prohlídky", request_id);
  if (!answer) return;
  const ROutput pair = GetISTPAnswer(answer->Result);
  AnswerText(response, pair.Code + "/" + pair.Msg);
  // The code of the pair decides here, not IsSuccess: anything but "100" ends the step with the
  // pair as the answer and without a Jobs row.
  if (pair.Code != "100") {
    ToLogLines(start.log,
               {"", "Chyba zahájení prohlídky v IS-TP", "--------------------------------",
                " - kód chyby : " + pair.Code, " - text chyby: " + pair.Msg});
    return;
  }
  // The Jobs row needs the id of a local user. When no valid user has the code, the step ends with
  // answer 200 and no row, even though ISTP-SC accepted the start.
  const std::optional<std::pair<int, std::string>> technician = FindTechnician(start.technik);
  if (!technician) {
    AnswerText(response, GetErrorText(200));
    ToLogLines(start.log, {"", "Zadaný technik nebyl nalezen !!", "-------------------------------",
                           " - čárový kód technika  : " + start.technik});
    return;
  }
  // One time serves both the Jobs row and the log, so the two agree.
  const Poco::DateTime begin = Now();
  InsertStartedInspectionJob(*answer, start.kod, technician->first, begin);
  const std::string vehicle = answer->Mark + " - " + answer->MarkType;
  // The minimum duration arrives in milliseconds: 1500000 / 60000 is logged as 25 minutes.
  ToLogLines(
      start.log,
      {"", "Odpověď ISTP na zahájení prohlídky", "----------------------------------",
       " - Code                  : " + pair.Code, " - Description           : " + pair.Msg,
       " - ConnectID             : " + request_id,
       " - Technician            : " + technician->second,
       " - Min Revisal Time      : " + std::to_string(answer->MinDurationMillis / 60000) + " min.",
       " - Vehicle RegNumber     : " + answer->RegistrationPlate,
       " - Vehicle Mark          : " + vehicle,
       " - Start Time            : " +
           Poco::DateTimeFormatter::format(begin, "%d.%m.%Y %H:%M:%S")});
  // The first photo stands for the whole list in the log. The check is needed because an empty
  // list has no element 0.
  if (!answer->Photos.empty()) {
    ToLogLines(start.log, {" - Required Photos       : " + AnoNe(answer->Photos[0].IsRequired)});
  }
  ToLogLines(start.log, {""});
  // Replaces the short pair set above, giving for example "100/OK/First Last/A - B/plate".
  AnswerText(response, pair.Code + "/" + pair.Msg + "/" + technician->second + "/" + vehicle + "/" +
                           answer->RegistrationPlate);
}

/// The prepared record of a take-over, with its technician, vehicle and plate.
struct TPrepared {
  // The id in Inspection or InspectionSME, depending on the table read. It goes into the job's
  // inspectionID.
  int id = 0;
  std::string jmeno;  // surname first
  // Needed by the measurement take-over to find the job's user; the inspection take-over uses the
  // scanned technician code instead.
  std::string mechanic_code;
  // The time stored in the prepared record. The job takes it over as its start time, so the moment
  // of the scan is not stored there.
  Poco::DateTime begin_date;
  std::string registration_number;
  std::string znacka;
};

// The tables are joined by equality, so a record whose user, vehicle, mark or mark type is missing
// gives nullopt although it exists; the callers answer that with 300. Call it after TakePrepared,
// since the name and mechanicCode come from the record's technicianUser, which TakePrepared sets.
std::optional<TPrepared> ReadPrepared(const std::string& table, const std::string& kod) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT i.id, u.lastName || ' ' || u.firstName AS jmenoTechnika,");
  query.SQL.Add("u.mechanicCode,");
  query.SQL.Add("i.beginDate, v.registrationNumber, vm.name || ' - ' || vmt.name AS znackaVozidla");
  // `table` is Inspection or InspectionSME, never outside input.
  query.SQL.Add("FROM User_ u, Vehicle v, VehicleMark vm, VehicleMarkType vmt, " + table + " i");
  query.SQL.Add("WHERE i.technicianUser=u.id AND i.vehicle=v.id AND v.mark=vm.id");
  query.SQL.Add("AND v.markType=vmt.id AND i.protocolNumber=:protocolNumber");
  query.ParamByName("protocolNumber").SetString(kod);
  query.Open();
  if (query.Eof()) return std::nullopt;
  // The values are matched to the fields of TPrepared by position, so a change in the order of its
  // fields must be repeated here.
  return TPrepared{query.FieldByName("id").AsInteger(),
                   query.FieldByName("jmenoTechnika").AsString(),
                   query.FieldByName("mechanicCode").AsString(),
                   query.FieldByName("beginDate").AsDateTime(),
                   query.FieldByName("registrationNumber").AsString(),
                   query.FieldByName("znackaVozidla").AsString()};
}

// ISTP-SC has no part in this answer, so the code 100 and "OK" are fixed texts. Create time and
// start time are both the record's beginDate.
void LogTakeOver(const TOldStart& start, const TPrepared& prepared) {
  const std::string begin =
      Poco::DateTimeFormatter::format(prepared.begin_date, "%d.%m.%Y %H:%M:%S");
  ToLogLines(
      start.log,
      {"", "Zahájení off-line prohlídky STK", "-------------------------------",
       " - Code                  : 100", " - Description           : OK",
       " - Create Time           : " + begin, " - Technician            : " + prepared.jmeno,
       " - Vehicle RegNumber     : " + prepared.registration_number,
       " - Vehicle Mark          : " + prepared.znacka, " - Start Time            : " + begin, ""});
}

/// The first Jobs row of the code in progress; 0 when there is none.
int StartedJobId(const std::string& kod) {
  // The order by id makes the choice repeatable: if a code has jobs 12 and 15 in progress, 12 is
  // the one used.
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT id FROM Jobs WHERE protocolNumber=:protocolNumber AND inspectionStatus=2");
  query.SQL.Add("ORDER BY id");
  query.ParamByName("protocolNumber").SetString(kod);
  query.Open();
  return query.Eof() ? 0 : query.FieldByName("id").AsInteger();
}

// Decides whether a statement on Jobs may name inspectionID. A table without that column would
// make the statement fail.
bool JobsHaveInspectionId() {
  return Firebird->GetUserSetting(schema::UserSetting::kUctenkyDBVer, 0) >=
         schema::UserSetting::kUctenkyDBVerWithInspectionId;
}

/// The job of a taken-over record. A code keeps one Jobs row in progress: the on-line step's row
/// of an off-line code that ISTP-SC accepted gets the record's id instead of a second row.
void RecordTakeOverJob(const TOldStart& start, const TPrepared& prepared, int technician, int sme) {
  // Read once, so that the column list, the value list and the parameters of this call rest on the
  // same answer.
  const bool with_inspection_id = JobsHaveInspectionId();
  if (const int job = StartedJobId(start.kod)) {
    // An existing job is left as it is when there is no column to fill or when it is a measurement
    // job. Either way no second row is inserted.
    if (!with_inspection_id || sme == 1) return;
    TFBQuery update(Firebird->Connection(0));
    update.SQL.Add("UPDATE Jobs SET inspectionID=:inspectionID WHERE id=:id");
    // Only the link to the prepared record is added; the technician, start time and vehicle
    // written by the on-line step stay.
    update.ParamByName("inspectionID").SetInteger(prepared.id);
    update.ParamByName("id").SetInteger(job);
    update.ExecSQL();
    return;
  }
  // Reached only when the code has no job in progress. The three uses of the flag below must stay
  // together, because a parameter that the text lacks cannot be set.
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add("INSERT INTO Jobs");
  insert.SQL.Add(with_inspection_id ? "(id, sme, inspectionID, technician, protocolNumber,"
                                    : "(id, sme, technician, protocolNumber,");
  insert.SQL.Add("inspectionStatus, beginDate, registrationNumber, vehicleMark)");
  insert.SQL.Add(with_inspection_id
                     ? "VALUES (:id, :sme, :inspectionID, :technician, :protocolNumber,"
                     : "VALUES (:id, :sme, :technician, :protocolNumber,");
  insert.SQL.Add(":inspectionStatus, :beginDate, :registrationNumber,");
  insert.SQL.Add(":vehicleMark)");
  insert.ParamByName("sme").SetInteger(sme);
  if (with_inspection_id) insert.ParamByName("inspectionID").SetInteger(prepared.id);
  insert.ParamByName("technician").SetInteger(technician);
  insert.ParamByName("protocolNumber").SetString(start.kod);
  insert.ParamByName("inspectionStatus").SetInteger(Status::kInProgress);
  // The prepared record's time, so the job and the record agree on the start.
  insert.ParamByName("beginDate").SetTimestamp(prepared.begin_date);
  insert.ParamByName("registrationNumber").SetString(prepared.registration_number);
  insert.ParamByName("vehicleMark").SetString(prepared.znacka);
  Firebird->InsertWithNextID(schema::Jobs::kTable, 0, insert);
}

/// The status of the prepared record, or nullopt when there is none; `notes_print` gets its
/// notesPrint where the table has one.
std::optional<int> PreparedStatus(const std::string& table, const std::string& kod,
                                  int* notes_print) {
  TFBQuery query(Firebird->Connection(0));
  // `table` is Inspection or InspectionSME, never outside input.
  query.SQL.Add("SELECT * FROM " + table + " WHERE protocolNumber=:protocolNumber");
  query.ParamByName("protocolNumber").SetString(kod);
  query.Open();
  if (query.Eof()) return std::nullopt;
  // Untouched when there is no row, so the caller must give it a value beforehand. The measurement
  // caller passes a null pointer, and the field is then not asked for at all.
  if (notes_print != nullptr) *notes_print = query.FieldByName("notesPrint").AsInteger();
  return query.FieldByName("inspectionStatus").AsInteger();
}

/// Status 1 becomes 2 for this user; the condition keeps a record that someone else took
/// meanwhile (the desktop application) as it is.
void TakePrepared(const std::string& table, const std::string& kod, int user) {
  TFBQuery update(Firebird->Connection(0));
  update.SQL.Add("UPDATE " + table);
  update.SQL.Add("SET technicianUser=:technicianUser,");
  update.SQL.Add("inspectionStatus=:inspectionStatus");
  // The status is tested in the same statement that changes it, so nothing can come between test
  // and change. A record no longer at 1 matches no row and keeps its user.
  update.SQL.Add("WHERE protocolNumber=:protocolNumber AND inspectionStatus=1");
  update.ParamByName("technicianUser").SetInteger(user);
  update.ParamByName("inspectionStatus").SetInteger(Status::kInProgress);
  update.ParamByName("protocolNumber").SetString(kod);
  update.ExecSQL();
}

/// Answers of the states that cannot be taken over; 0 for 1 and 2.
int RefusalOfStatus(int status) {
  // An unlisted status also gives 0. That is why both callers check for prepared and in progress
  // once more before they go on.
  switch (status) {
    case Status::kHandedOver:
      return 901;
    case Status::kFinished:
      return 902;
    case Status::kCancelled:
      return 303;
    default:
      return 0;
  }
}

// The condition is joined to the SQL text, so it must be a fixed text. It has to contain
// :kodTechnika, and :protocolNumber exactly when other_than is given, because the parameters are
// set on that basis.
int CountInProgress(const std::string& code_condition, const std::string& kod,
                    const std::optional<std::string>& other_than) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT COUNT(i.protocolNumber) AS pocet");
  query.SQL.Add("FROM User_ u, Inspection i");
  query.SQL.Add("WHERE i.technicianUser=u.id AND i.inspectionStatus=:status");
  query.SQL.Add(code_condition);
  query.ParamByName("status").SetInteger(Status::kInProgress);
  query.ParamByName("kodTechnika").SetString(kod);
  if (other_than) query.ParamByName("protocolNumber").SetString(*other_than);
  query.Open();
  // COUNT without GROUP BY gives one row even when nothing matches, so no Eof check is needed
  // before reading it.
  return query.FieldByName("pocet").AsInteger();
}

/// The off-line take-over of a prepared inspection; its answer replaces the on-line step's.
void TakeOverInspection(const TOldStart& start, TWebResponse& response) {
  // A technician with another inspection in progress gets 305. The scanned protocol itself is
  // excluded, so scanning the same code again is not blocked by its own record.
  if (CountInProgress("AND u.TechnicianCode=:kodTechnika AND i.protocolNumber<>:protocolNumber",
                      start.technik, start.kod) >= 1) {
    return AnswerText(response, GetErrorText(305));
  }
  // Only a valid technician takes over, as on the on-line path.
  const std::optional<std::pair<int, std::string>> technician = FindTechnician(start.technik);
  if (!technician) {
    ToLogLines(start.log, {"Technik s přijatým kódem nebyl nalezen."});
    return AnswerText(response, GetErrorText(202));
  }
  int notes_print = 0;
  // The status read here is kept for the rest of the function. After TakePrepared it still says
  // "prepared" and so tells a fresh take-over from a repeated one.
  const std::optional<int> status = PreparedStatus("Inspection", start.kod, &notes_print);
  AnswerForm(response);
  if (!status) {
    ToLogLines(start.log, {"Prohlídka s protokolem " + start.kod + " nebyla nalezena."});
    return AnswerText(response, GetErrorText(300));
  }
  if (const int refusal = RefusalOfStatus(*status))
    return AnswerText(response, GetErrorText(refusal));
  // A status outside the known ones changes nothing, and the text left by the on-line step stays
  // as the answer.
  if (*status != Status::kPrepared && *status != Status::kInProgress) return;
  if (*status == Status::kPrepared) {
    // Checked before the record is taken, so a refusal with 308 leaves it at status 1 for a later
    // attempt. A record already in progress is not asked for its notesPrint again.
    if (notes_print == 0) return AnswerText(response, GetErrorText(308));
    TakePrepared("Inspection", start.kod, technician->first);
  }
  // Read after the take-over, so the name in the answer is that of the user now set in the record.
  const std::optional<TPrepared> prepared = ReadPrepared("Inspection", start.kod);
  if (!prepared) return AnswerText(response, GetErrorText(300));
  AnswerText(response, "100/OK/" + prepared->jmeno + "/" + prepared->znacka + "/" +
                           prepared->registration_number);
  LogTakeOver(start, *prepared);
  // Only a fresh take-over writes a job. A record that was already in progress gets the same
  // answer and log block but no new row.
  if (*status == Status::kPrepared) {
    // The name comes from the record and the code from the scan. The last argument is false with a
    // technician's code and true with a mechanic's, as in the measurement take-over.
    const int user = FindOrCreateUser(prepared->jmeno, start.technik, false);
    RecordTakeOverJob(start, *prepared, user, schema::Jobs::kStkJob);
  }
}

/// The off-line take-over of a prepared measurement (kModeOffline).
void TakeOverMeasurement(const TOldStart& start, TWebResponse& response) {
  // Here no protocol is excluded: the condition has no :protocolNumber, which matches the nullopt
  // passed for it.
  if (CountInProgress("AND u.mechanicCode=:kodTechnika AND u.platne=1 AND u.sme=1", start.technik,
                      std::nullopt) >= 1) {
    return AnswerText(response, GetErrorText(306));
  }
  // The scanned code must belong to a user who is both valid (platne=1) and marked for
  // measurements (sme=1); otherwise the answer is 202 and no record is touched.
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT * FROM User_ WHERE");
  query.SQL.Add("mechanicCode=:mechanicCode");
  query.SQL.Add("AND platne=1 AND sme=1");
  query.ParamByName("mechanicCode").SetString(start.technik);
  query.Open();
  if (query.Eof()) {
    ToLogLines(start.log, {"Mechanik s přijatým kódem nebyl nalezen."});
    return AnswerText(response, GetErrorText(202));
  }
  // The id is read before the query is closed, because it comes from the query's current row.
  const int mechanic = query.FieldByName("id").AsInteger();
  query.Close();
  const std::optional<int> status = PreparedStatus("InspectionSME", start.kod, nullptr);
  AnswerForm(response);
  if (!status) {
    ToLogLines(ErrorLogFileName(), {"Prohlídka s protokolem " + start.kod + " nebyla nalezena."});
    return AnswerText(response, GetErrorText(300));
  }
  if (const int refusal = RefusalOfStatus(*status))
    return AnswerText(response, GetErrorText(refusal));
  if (*status != Status::kPrepared && *status != Status::kInProgress) return;
  // A record already in progress skips this step and keeps its user, but still goes through the
  // answer and the job below.
  if (*status == Status::kPrepared) TakePrepared("InspectionSME", start.kod, mechanic);
  const std::optional<TPrepared> prepared = ReadPrepared("InspectionSME", start.kod);
  if (!prepared) return AnswerText(response, GetErrorText(300));
  // The job's user comes from the record, not from the scan: a record that was already in progress
  // may belong to another mechanic.
  const int user = FindOrCreateUser(prepared->jmeno, prepared->mechanic_code, true);
  AnswerText(response, "100/OK/" + prepared->jmeno + "/" + prepared->znacka + "/" +
                           prepared->registration_number);
  LogTakeOver(start, *prepared);
  // Called for both statuses, unlike in the inspection take-over. A repeated scan still leaves one
  // job, because RecordTakeOverJob finds the one in progress first.
  RecordTakeOverJob(start, *prepared, user, schema::Jobs::kSmeJob);
}

void InspectionPath(const TOldStart& start, TWebResponse& response) {
  ToLogLines(start.log, {"", "----------------------------", "Zahájení technické prohlídky",
                         "----------------------------", VersionLine(start.verze_app),
                         " - přijatý kód technika  : " + start.technik,
                         " - přijatý kód prohlídky : " + start.kod,
                         " - typ zahájené prohlídky: STK - " + OldModeText(start.mode)});
  // A code with a job in progress is answered from that job, so a repeated scan neither asks
  // ISTP-SC again nor writes a second row.
  if (AnswerIfInspectionStarted(start.technik, start.kod, start.log, response)) return;
  StartOnline(start, response);
  // Runs for every code that is not on-line, even after ISTP-SC refused the start or could not be
  // reached, and may replace the answer given so far.
  if (start.mode != kModeOnline) TakeOverInspection(start, response);
}

// The join with User_ leaves out jobs whose technician has no user row, so only jobs that can be
// answered with a name are counted.
int StartedJobs(const std::string& kod) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT COUNT(*) AS pocet FROM Jobs j, User_ u WHERE j.technician=u.id");
  query.SQL.Add("AND j.protocolNumber=:protocolNumber AND j.inspectionStatus=2");
  query.ParamByName("protocolNumber").SetString(kod);
  query.Open();
  return query.FieldByName("pocet").AsInteger();
}

/// Modes 0 and 2 of a measurement code: the start and the measurement data from ISTP-SC.
void StartMeasurementOnline(const TOldStart& start, TWebResponse& response) {
  // AnswerStartedMeasurement throws when there is no such job, so the count comes first. A
  // repeated scan ends here without a new exchange.
  if (StartedJobs(start.kod) == 1) return AnswerStartedMeasurement(start.kod, start.log, response);
  std::string request_id;
  // Called directly rather than through Exchange: no take-over follows in these modes, so a failed
  // exchange leaves the function as an exception in both.
  const RStartResponse answer = OldStartExchange(start.technik, start.kod, start.log,
                                                 " požadavek zahájení měření emisí", request_id);
  const ROutput pair = GetISTPAnswer(answer.Result);
  // Already the answer for a refused start. After a success the text of RecordStartedMeasurement
  // replaces it once the measurement data has arrived.
  AnswerText(response, pair.Code + "/" + pair.Msg);
  if (!answer.Result.IsSuccess) return;
  const std::string address = GetISTPAddress();
  // Written before the exchange, so the log shows the address and the limit even if no answer
  // comes. A ReadTimeout of 30000 is logged as 30 seconds.
  ToLogLines(start.log, {" požadavek informace měřeného vozidla",
                         " - čas na odpověď ISTP  : " +
                             std::to_string(kISTPMeasurementInfoOld.ReadTimeout / 1000) + " sec.",
                         " - příkaz do termniálu  : " + address + kISTPMeasurementInfoOld.Path});
  Poco::JSON::Object json = NewISTPRequest();
  BuildMeasurementInfoRequest(json, start.kod);
  RMeasurementInfoResponse info;
  // The closing line has to reach the log after a failure as well. The handler takes every
  // exception, including one from the parsing, writes the line and passes the exception on.
  try {
    const TISTPReply reply = ISTPExchange(kISTPMeasurementInfoOld, address, json);
    ToLogLines(start.log, {" - návratový kód ISTP   : " + std::to_string(reply.Status)});
    // With another status info stays as constructed, and nothing is recorded unless its Result
    // counts as a success.
    if (reply.Status == 200) info = ParseMeasurementInfoResponse(reply.Body);
  } catch (...) {
    ToLogLines(start.log, {" ukončení komunikace s ISTP"});
    throw;
  }
  ToLogLines(start.log, {" ukončení komunikace s ISTP"});
  if (!info.Result.IsSuccess) return;
  // The mode is handed on because it decides how the XML requirement of the measurement record is
  // set.
  AnswerText(response, RecordStartedMeasurement(info, start.kod, start.mode, start.log,
                                                "Odpověď CIS-SME na zahájení prohlídky"));
}

void MeasurementPath(const TOldStart& start, TWebResponse& response) {
  ToLogLines(start.log,
             {"", "---------------------", "Zahájení měření emisí", "---------------------",
              VersionLine(start.verze_app), " - přijatý kód mechanika : " + start.technik,
              " - přijatý kód prohlídky : " + start.kod,
              " - typ zahájené prohlídky: SME - " + OldModeText(start.mode)});
  // Only kModeOffline is answered from the local database alone. The other modes of a measurement
  // code ask ISTP-SC, and for them no prepared record is taken over.
  if (start.mode == kModeOffline) return TakeOverMeasurement(start, response);
  StartMeasurementOnline(start, response);
}

/// A code that is not of this month, or cannot name its log: the error log and 201.
void RefuseCode(TWebResponse& response, std::initializer_list<std::string> lines) {
  // The error log is used because the start's own log has no name yet at this point.
  ToLogLines(ErrorLogFileName(), lines);
  AnswerText(response, GetErrorText(201));
}

}  // namespace

// The checks run from the general to the particular: database, length of the technician code, kind
// of the code, month, file name. Only a code that passes them all is locked, gets its log and goes
// on to one of the two paths.
void OldInspectionStart(TWebRequest& Request, TWebResponse& Response) {
  TOldStart start;
  start.technik = Request.GetFieldByName("technik");
  start.kod = Request.GetFieldByName("protokol");
  start.verze_app = Request.GetFieldByName("verzeApp");
  // The null check must stand first, since the second condition calls through the pointer. Nothing
  // is logged in this case.
  if (Firebird == nullptr || !Firebird->IsDatabaseOpen()) {
    return AnswerText(Response, GetErrorText(912));
  }
  const bool inspection = start.technik.size() == kTechnicianLength;
  if (!inspection && start.technik.size() != kMechanicLength) return;
  const char* technician_label = inspection ? " - kód technika : " : " - kód mechanika: ";
  const ROldKod code = ReadOldCode(start.kod);
  // The two codes must fit together: a 23-character technician code needs a technical inspection,
  // an 18-character mechanic code a measurement kind. A mix of the two is refused with 201.
  if (inspection ? code.Druh != kTechnicalInspection : !IsMeasurementKind(code.Druh)) {
    return RefuseCode(Response,
                      {"", "Přijat chybný kód prohlídky: ", technician_label + start.technik,
                       " - kód prohlídky: " + start.kod});
  }
  const int year = code.RokOrZero();
  const int month = code.MesicOrZero();
  start.mode = code.DruhProhlidky();
  // Both sides get 201 for another month, but only the inspection side leaves lines in the error
  // log, including the full year: 24 is written as 2024.
  if (!IsCurrentMonth(year, month)) {
    if (!inspection) return AnswerText(Response, GetErrorText(201));
    return RefuseCode(Response, {"", "Přijat chybný kód prohlídky: ",
                                 technician_label + start.technik, " - kód prohlídky: " + start.kod,
                                 " - rok prohlídky: " + std::to_string(2000 + year)});
  }
  // The code names its log file.
  if (!IsSafeFileNamePart(start.kod)) {
    return RefuseCode(Response,
                      {"", "Přijat chybný kód prohlídky: ", technician_label + start.technik,
                       " - kód prohlídky: " + start.kod});
  }
  // One start of a code at a time: two devices never take over one prepared record together.
  const TCodeLock code_lock(InspectionCodeLocks(), start.kod);
  // The lock taken above lasts until this function returns, so the search for a job, the exchange,
  // the take-over and the inserts of one code all run under it.
  start.log = InspectionLogFileName(year, month, start.kod);
  if (inspection) return InspectionPath(start, Response);
  MeasurementPath(start, Response);
}
