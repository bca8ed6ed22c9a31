// The start of inspections and measurements from the mobile devices: "/inspectionStart2" and the
// routes that lead to it.
#include "web/WebInspectionStart.h"

#include <Poco/DateTimeFormatter.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "web/WebMeasurementStart.h"
#include "web/WebOldStart.h"
#include "web/WebServer.h"
#include "web/uCodeLock.h"
#include "web/uDeviceAnswers.h"
#include "web/uKeyedMutex.h"
#include "web/uSqlText.h"
#include "web/uStartRecords.h"
#include "web/uWebLogs.h"

namespace {

using schema::Jobs;
using schema::User_;

const char kTitle[] = "Zahájení prohlídky [inspectionStart2]";

/// What one start request carries through its steps.
struct TStart {
  std::string verze_app;
  RNactenyKod technik;
  RNactenyKod protokol;
  std::string log;  // the inspection log
};

/// A job of the code already in progress, and its user.
struct TStartedJob {
  Poco::DateTime begin_date;
  std::string name;  // first and last name of its user
  std::string registration_number;
  std::string vehicle_mark;
  std::vector<bool> photos;                // in the order of kPhotoFlags
  std::optional<std::string> stored_code;  // the user's code of the technician code's kind
};

struct TPhotoFlag {
  const char* column;
  const char* label;
};

const TPhotoFlag kPhotoFlags[] = {
    {"pb", " - předoboční pohled (PB): "},   {"zb", " - zadooboční pohled (ZB): "},
    {"vin1", " - VIN nebo 1.část (VIN1): "}, {"sv", " - výrobní štítek (SV)   : "},
    {"tch", " - tachometr (TCH)       : "},  {"vinp", " - pomocný VIN (VINP)    : "},
    {"vin2", " - 2. část VIN (VIN2)    : "}, {"vin3", " - 3. část VIN (VIN3)    : "},
    {"tp1", " - TP/ORV 1. část (TP1)  : "},  {"tp2", " - TP/ORV 2. část (TP2)  : "},
    {"tp3", " - TP/ORV 3. část (TP3)  : "},  {"tp4", " - TP/ORV 4. část (TP4)  : "},
};

/// The user column that holds a technician code of this kind; nullptr for an unknown kind.
const char* TechnicianCodeColumn(int druh) {
  switch (druh) {
    case kTechnicalInspection:
      return User_::kTechnicianCode;
    case kStkEmission:
      return User_::kStkMechanicCode;
    case kEmission:
      return User_::kMechanicCode;
    case kPersonalCode:
      return User_::kKodUzivatele;
    default:
      return nullptr;
  }
}

void WriteLogHeader(const TStart& start) {
  std::vector<std::string> lines = KindBanner("Zahájení", start.protokol.Druh);
  lines.insert(lines.begin(), "");
  lines.insert(lines.end(), {" - verze mobilní aplikace: " + start.verze_app,
                             " - přijatý kód technika  : " + start.technik.Kod,
                             " - přijatý kód prohlídky : " + start.protokol.Kod,
                             start.protokol.DruhProhlidky == kModeOnline
                                 ? " - typ zahájené prohlídky: ON-LINE"
                                 : " - typ zahájené prohlídky: OFF-LINE (ISTP-SC)"});
  ToLogLines(start.log, lines);
}

/// The columns that answer a start of a job in progress; the photos themselves (blobs) are not
/// among them, so the look-up runs in the pool's reused read transaction.
std::string StartedJobColumns(const TStart& start) {
  std::string columns =
      SqlLine("j.", Jobs::kBeginDate, ", j.", Jobs::kRegistrationNumber, ", j.", Jobs::kVehicleMark,
              ", u.", User_::kFirstName, ", u.", User_::kLastName);
  for (const TPhotoFlag& flag : kPhotoFlags) columns += SqlLine(", j.", flag.column);
  if (const char* column = TechnicianCodeColumn(start.technik.Druh)) {
    columns += SqlLine(", u.", column);
  }
  return columns;
}

std::optional<TStartedJob> FindStartedJob(const TStart& start) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT ", StartedJobColumns(start), " FROM ", Jobs::kTable, " j, ",
                        User_::kTable, " u"));
  query.SQL.Add(SqlLine("WHERE j.", Jobs::kTechnician, "=u.", User_::kId, " AND ",
                        Jobs::kProtocolNumber, "=:protocolNumber"));
  query.SQL.Add(SqlLine("AND j.", Jobs::kInspectionStatus, "=:zahajena"));
  query.ParamByName("protocolNumber").SetString(start.protokol.Kod);
  query.ParamByName("zahajena").SetInteger(schema::InspectionStatus::kInProgress);
  query.Open();
  if (query.Eof()) return std::nullopt;
  TStartedJob job;
  job.begin_date = query.FieldByName(Jobs::kBeginDate).AsDateTime();
  job.name = query.FieldByName(User_::kFirstName).AsString() + " " +
             query.FieldByName(User_::kLastName).AsString();
  job.registration_number = query.FieldByName(Jobs::kRegistrationNumber).AsString();
  job.vehicle_mark = query.FieldByName(Jobs::kVehicleMark).AsString();
  for (const TPhotoFlag& flag : kPhotoFlags) {
    job.photos.push_back(query.FieldByName(flag.column).AsInteger() == 1);
  }
  if (const char* column = TechnicianCodeColumn(start.technik.Druh)) {
    job.stored_code = query.FieldByName(column).AsString();
  }
  return job;
}

/// The answer to a start of a job already in progress: its log lines and its user; nothing goes
/// to ISTP-SC or the database, since the job was recorded by the first start.
void AnswerStartedJob(const TStart& start, const TStartedJob& job, TWebResponse& response) {
  const std::string& log = start.log;
  ToLogLines(log,
             {" - čas zahájení prohlídky: " +
                  Poco::DateTimeFormatter::format(job.begin_date, "%e.%n.%Y %H:%M:%S"),
              " - doba trvání prohlídky : " + SpanText(Now() - job.begin_date),
              " - jméno technika        : " + job.name,
              " - reg. značka vozidla   : " + job.registration_number,
              " - značka a typ vozidla  : " + job.vehicle_mark, "",
              "Úspěšně odeslané fotografie na server", "-------------------------------------"});
  for (std::size_t i = 0; i < job.photos.size(); ++i) {
    ToLogLines(log, {kPhotoFlags[i].label + AnoNe(job.photos[i])});
  }
  if (job.stored_code == start.technik.Kod) {
    AnswerText(response, GetErrorText(100) + "/" + job.name + "/" + job.vehicle_mark + "/" +
                             job.registration_number);
  } else {
    AnswerText(response, GetErrorText(903) + "\r\r" + job.name);
  }
}

/// The start at ISTP-SC with its log lines, the terminal's title lines first. Gives the
/// answer, cleared unless the status was 200; a failed exchange throws after its last log line.
RStartResponse ExchangeStart(const TStart& start, std::string& request_id,
                             std::initializer_list<std::string> title_lines,
                             const std::string& request_line) {
  const std::string& log = start.log;
  const std::string address = GetISTPAddress();
  ToLogLines(log, title_lines);
  Poco::JSON::Object json = NewISTPRequest();
  request_id = BuildStartRequest(json, start.technik.Kod, start.protokol.Kod);
  RStartResponse answer;
  ClearBaseResponse(answer.Result);
  ToLogLines(log, {request_line,
                   " - čas na odpověď ISTP  : " +
                       std::to_string(kISTPInspectionStart.ReadTimeout / 1000) + " sec.",
                   " - příkaz do termniálu  : " + address + kISTPInspectionStart.Path});
  try {
    const TISTPReply reply = ISTPExchange(kISTPInspectionStart, address, json);
    ToLogLines(log, {" - návratový kód ISTP   : " + std::to_string(reply.Status)});
    if (reply.Status == 200) answer = ParseStartResponse(reply.Body);
  } catch (...) {
    ToLogLines(log, {" ukončení komunikace s ISTP"});
    throw;
  }
  ToLogLines(log, {" ukončení komunikace s ISTP"});
  return answer;
}

/// The technician of an inspection start: found by the code, or recorded as a new one.
struct TTechnician {
  int id = 0;
  std::string name;  // empty for a new one
  bool is_new = false;
};

/// The valid technician of that code; id 0 when none.
TTechnician FindTechnician(const char* column, const std::string& kod) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT * FROM ", User_::kTable, " WHERE ", User_::kPlatne, "=1"));
  query.SQL.Add(SqlLine("AND ", column, "=:kodTechnika"));
  query.ParamByName("kodTechnika").SetString(kod);
  query.Open();
  if (query.Eof()) return {};
  return {query.FieldByName(User_::kId).AsInteger(),
          query.FieldByName(User_::kFirstName).AsString() + " " +
              query.FieldByName(User_::kLastName).AsString(),
          false};
}

/// Kind 0 never gets here: such a start is refused before ISTP-SC is called.
TTechnician FindOrCreateTechnician(const RNactenyKod& technik) {
  const char* column = TechnicianCodeColumn(technik.Druh);
  TTechnician technician = FindTechnician(column, technik.Kod);
  if (technician.id != 0) return technician;
  const auto find = [&] {
    technician = FindTechnician(column, technik.Kod);
    return technician.id;
  };
  const auto insert = [&] {
    const RNewUser user{User_::kLevelNewTechnician,
                        "Nový",
                        "Technik",
                        column,
                        technik.Kod,
                        {{User_::kStk, 1}, {User_::kSme, 1}, {User_::kUctenky, 0}}};
    technician = {InsertUser(user), "", true};
    return technician.id;
  };
  InsertUnlessFound(User_::kTable, find, insert);
  return technician;
}

void InsertInspectionJob(const RStartResponse& answer, const std::string& kod, int technician,
                         const Poco::DateTime& begin) {
  TFBQuery insert(Firebird->Connection(0));
  insert.SQL.Add(SqlLine("INSERT INTO ", Jobs::kTable));
  insert.SQL.Add(SqlLine("(",
                         NameList({Jobs::kId, Jobs::kSme, Jobs::kTechnician, Jobs::kProtocolNumber,
                                   Jobs::kInspectionStatus, Jobs::kBeginDate}),
                         ","));
  insert.SQL.Add(SqlLine(NameList({Jobs::kRegistrationNumber, Jobs::kVehicleMark}),
                         ") VALUES (:id, 0, :technician,"));
  insert.SQL.Add(":protocolNumber, :inspectionStatus, :beginDate, :registrationNumber,");
  insert.SQL.Add(":vehicleMark)");
  insert.ParamByName("technician").SetInteger(technician);
  insert.ParamByName("protocolNumber").SetString(kod);
  insert.ParamByName("inspectionStatus").SetInteger(schema::InspectionStatus::kInProgress);
  insert.ParamByName("beginDate").SetTimestamp(begin);
  insert.ParamByName("registrationNumber").SetString(answer.RegistrationPlate);
  insert.ParamByName("vehicleMark").SetString(answer.Mark + " - " + answer.MarkType);
  Firebird->InsertWithNextID(Jobs::kTable, 0, insert);
}

/// Records a technical inspection that ISTP-SC has started: its technician, its job and its log.
/// Gives the answer text.
std::string RecordInspection(const TStart& start, const RStartResponse& answer, const ROutput& pair,
                             const std::string& request_id) {
  const std::string& log = start.log;
  const Poco::DateTime begin = Now();
  const TTechnician technician = FindOrCreateTechnician(start.technik);
  if (technician.is_new) {
    ToLogLines(log, {"", "Zápis nového technika do DB", "---------------------------",
                     " - čárový kód technika  : " + start.technik.Kod});
  }
  InsertInspectionJob(answer, start.protokol.Kod, technician.id, begin);
  ToLogLines(
      log,
      {"", "Odpověď ISTP na zahájení prohlídky", "----------------------------------",
       " - kód zahájení prohlídky: " + pair.Code, " - popis kódu prohlídky  : " + pair.Msg,
       " - ID komunikace s ISTP  : " + request_id, " - jméno technika        : " + technician.name,
       " - kód technika          : " + start.technik.Kod,
       " - min. doba prohlídky   : " + std::to_string(answer.MinDurationMillis / 60000) + " min.",
       " - registrační značka    : " + answer.RegistrationPlate,
       " - značka a typ vozidla  : " + answer.Mark + " - " + answer.MarkType,
       " - čas zahájení prohlídky: " +
           Poco::DateTimeFormatter::format(begin, "%d.%m.%Y %H:%M:%S")});
  if (!answer.Photos.empty()) {
    ToLogLines(log, {" - požadovány fotografie : " + AnoNe(answer.Photos[0].IsRequired)});
  }
  ToLogLines(log, {""});
  return pair.Code + "/" + pair.Msg + "/" + (technician.is_new ? "NEW" : technician.name) + "/" +
         answer.Mark + " - " + answer.MarkType + "/" + answer.RegistrationPlate;
}

void RefuseTechnician(const TStart& start, TWebResponse& response) {
  Refuse(response, kTitle, 200,
         {" - kód technika : " + start.technik.Kod, " - kód verze app: " + start.verze_app});
}

/// Reads the request's codes into `start`; a request whose codes cannot start is refused (false).
bool ReadCodes(TWebRequest& request, TStart& start, TWebResponse& response) {
  start.verze_app = request.GetFieldByName("verzeApp");
  start.technik = ParseCode(TParseKind::Technician, request.GetFieldByName("technik"));
  if (!start.technik.Valid) {
    RefuseTechnician(start, response);
    return false;
  }
  // An inspection code that cannot name its log file counts as not valid.
  start.protokol = ParseCode(TParseKind::Inspection, request.GetFieldByName("protokol"));
  if (!start.protokol.Valid || !IsSafeFileNamePart(start.protokol.Kod)) {
    Refuse(response, kTitle, 201,
           {" - kód prohlídky: " + start.protokol.Kod, " - kód verze app: " + start.verze_app});
    return false;
  }
  // Off-line inspections go through ISTP-SC only.
  if (start.protokol.DruhProhlidky == kModeOffline) {
    Refuse(response, kTitle, 906, {" - kód prohlídky: " + start.protokol.Kod});
    return false;
  }
  return true;
}

/// The start of a code that has no job yet: ISTP-SC first, then the records of what it started.
void StartAtIstp(const TStart& start, TWebResponse& response) {
  std::string request_id;
  const RStartResponse answer = ExchangeStart(start, request_id,
                                              {"", " Terminál ISTP-SC ", "------------------",
                                               " - adresa terminálu     : " + GetISTPAddress()},
                                              " požadavek zahájení prohlídky");
  const ROutput pair = GetISTPAnswer(answer.Result);
  AnswerText(response, "");
  if (!answer.Result.IsSuccess) {
    ToLogLines(start.log,
               {"", "Chyba zahájení prohlídky v IS-TP", "--------------------------------",
                " - kód chyby z ISTP-SC  : " + pair.Code, " - text chyby z ISTP-SC : " + pair.Msg});
    return response.SetContent(pair.Code + "/" + pair.Msg);
  }
  // A code of an unknown kind gets an empty body.
  if (start.protokol.Druh == kTechnicalInspection) {
    response.SetContent(RecordInspection(start, answer, pair, request_id));
  } else if (IsMeasurementKind(start.protokol.Druh)) {
    response.SetContent(StartMeasurement(start.protokol, start.log));
  }
}

}  // namespace

void TWebModule2::ISTP_InspectionStart2(const TWebActionItem&, TWebRequest& Request,
                                        TWebResponse& Response, bool&) {
  // Without the database nothing can be recorded: refused before any code is read.
  if (Firebird == nullptr || !Firebird->IsDatabaseOpen()) return Refuse(Response, kTitle, 912, {});
  TStart start;
  if (!ReadCodes(Request, start, Response)) return;
  // One start of a code at a time, up to its answer, so a second start of the same code is
  // answered from the job the first recorded.
  const TCodeLock code_lock(InspectionCodeLocks(), start.protokol.Kod);
  start.log = InspectionLogFileName(start.protokol.Rok, start.protokol.Mesic, start.protokol.Kod);
  WriteLogHeader(start);
  // A job already in progress is answered from the database alone.
  const std::optional<TStartedJob> job = FindStartedJob(start);
  ToLogLines(start.log, {" - prohlídka již zahájena: " + AnoNe(job.has_value())});
  if (job) return AnswerStartedJob(start, *job, Response);
  // A technician code of no known form cannot be recorded: refuse before ISTP-SC opens anything.
  if (start.technik.Druh == kUnknownCode && start.protokol.Druh == kTechnicalInspection) {
    return RefuseTechnician(start, Response);
  }
  StartAtIstp(start, Response);
}

void TWebModule2::ISTP_InspectionStart(const TWebActionItem& Sender, TWebRequest& Request,
                                       TWebResponse& Response, bool& Handled) {
  if (Nastaveni.Verze.InspectionStart && VersionNumber(Request.GetFieldByName("verzeApp")) > 12) {
    return ISTP_InspectionStart2(Sender, Request, Response, Handled);
  }
  OldInspectionStart(Request, Response);
}

void TWebModule2::StartJob(const TWebActionItem& Sender, TWebRequest& Request,
                           TWebResponse& Response, bool& Handled) {
  ISTP_InspectionStart(Sender, Request, Response, Handled);
}

void TWebModule2::StartJobSME(const TWebActionItem& Sender, TWebRequest& Request,
                              TWebResponse& Response, bool& Handled) {
  ISTP_InspectionStart(Sender, Request, Response, Handled);
}

// Pieces of the start that the old procedure shares (WebOldStart.cpp).

bool AnswerIfInspectionStarted(const std::string& ATechnik, const std::string& AKod,
                               const std::string& ALog, TWebResponse& AResponse) {
  TStart start;
  start.technik.Kod = ATechnik;
  start.technik.Druh = kTechnicalInspection;  // compared with the user's technicianCode only
  start.protokol.Kod = AKod;
  start.log = ALog;
  const std::optional<TStartedJob> job = FindStartedJob(start);
  ToLogLines(ALog, {" - prohlídka již zahájena: " + AnoNe(job.has_value())});
  if (!job) return false;
  AnswerStartedJob(start, *job, AResponse);
  return true;
}

void AnswerStartedMeasurement(const std::string& AKod, const std::string& ALog,
                              TWebResponse& AResponse) {
  TStart start;
  start.protokol.Kod = AKod;
  const std::optional<TStartedJob> job = FindStartedJob(start);
  if (!job) throw std::logic_error("the started measurement is gone");
  ToLogLines(ALog,
             {" - čas zahájení měření   : " +
                  Poco::DateTimeFormatter::format(job->begin_date, "%e.%n.%Y %H:%M:%S"),
              " - doba trvání měření    : " + SpanText(Now() - job->begin_date),
              " - jméno mechaika        : " + job->name,
              " - reg. značka vozidla   : " + job->registration_number,
              " - značka a typ vozidla  : " + job->vehicle_mark, "",
              "Úspěšně odeslané fotografie na server", "-------------------------------------"});
  for (std::size_t i = 0; i < job->photos.size(); ++i) {
    ToLogLines(ALog, {kPhotoFlags[i].label + AnoNe(job->photos[i])});
  }
  AnswerText(AResponse, GetErrorText(100) + "/" + job->name + "/" + job->vehicle_mark + "/" +
                            job->registration_number);
}

RStartResponse OldStartExchange(const std::string& ATechnik, const std::string& AKod,
                                const std::string& ALog, const std::string& ARequestLine,
                                std::string& ARequestID) {
  TStart start;
  start.technik.Kod = ATechnik;
  start.protokol.Kod = AKod;
  start.log = ALog;
  return ExchangeStart(
      start, ARequestID,
      {"", "Terminál ISTP-SC", "----------------", " - adresa termniálu     : " + GetISTPAddress()},
      ARequestLine);
}

void InsertStartedInspectionJob(const RStartResponse& AAnswer, const std::string& AKod,
                                int ATechnician, const Poco::DateTime& ABegin) {
  InsertInspectionJob(AAnswer, AKod, ATechnician, ABegin);
}
