// The close of inspections and measurements from the mobile devices: "/inspectionClose2", the
// old procedure behind "/inspectionClose", and the routes that lead to it.
#include <Poco/DateTimeFormatter.h>

#include <optional>
#include <stdexcept>

#include "comm/dmCommModul.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "web/WebServer.h"
#include "web/uCodeLock.h"
#include "web/uDeviceAnswers.h"
#include "web/uSqlText.h"
#include "web/uWebLogs.h"

namespace {

using schema::Inspection;
using schema::InspectionSME;
using schema::Jobs;
using schema::User_;
using Status = schema::InspectionStatus;

const char kTitle[] = "Ukončení prohlídky [inspectionClose]";

/// Codes being closed. A close holds its code's lock from the already-closed check to its last
/// update, so two closes of one code make one ISTP-SC call and the second finds the code closed.
/// Never taken while a lock of InspectionCodeLocks is held.
TKeyedMutex& CloseLocks() {
  static TKeyedMutex locks;
  return locks;
}

/// Which records a close finishes besides the Jobs rows.
enum class TCloseKind { Other, Inspection, Measurement };

TCloseKind CloseKindOf(int druh) {
  if (druh == kTechnicalInspection) return TCloseKind::Inspection;
  return IsMeasurementKind(druh) ? TCloseKind::Measurement : TCloseKind::Other;
}

/// The heading of the records' part of the log. Its dashed line is as long as the title has
/// bytes, and one more.
struct TRecordsHeading {
  const char* title;
  std::size_t dashes;
};

constexpr TRecordsHeading kRecordsHeading{"Zápis ukončení prohlídky do DB Tavrix", 42};
constexpr TRecordsHeading kOldRecordsHeading{"Zápis ukončení prohlídky do DB Tavrix STK", 46};

/// What one close carries through its steps.
struct TClose {
  std::string technik;
  std::string kod;
  TCloseKind kind = TCloseKind::Other;
  std::string log;  // the inspection log, or the error log for a code of no known form
};

/// The zero of the date-time values that hold a span (Jobs.duration).
const Poco::DateTime& ZeroDateTime() {
  static const Poco::DateTime zero(1899, 12, 30);
  return zero;
}

/// Tells the station's programs that a measurement is over. The failure lines are written only
/// when `failure_lines` asks for them.
void AnnounceMeasurementClose(const TClose& close, bool failure_lines) {
  ToLogLines(close.log, {"Odeslání zprávy všem zařízením v síti"});
  const std::string message = "#SME-CLOSEJOB:" + close.kod;
  if (CommModul != nullptr && CommModul->UDPServer.Listening()) {
    ToLogLines(close.log, {" - text zprávy Broadcast : " + message});
    CommModul->Broadcast(message);
  } else if (failure_lines) {
    ToLogLines(close.log, {" CHYBA ! Text nelze odeslat", " - UPD Server není aktivní !"});
  }
}

/// Answers a code whose close is done already: "100/OK", and a measurement is announced again.
void AnswerClosed(const TClose& close, TWebResponse& response) {
  AnswerText(response, GetErrorText(100));
  if (close.kind == TCloseKind::Measurement) AnnounceMeasurementClose(close, false);
}

/// Whether a Jobs row of the code is finished or cancelled; logs the outcome.
bool AlreadyClosed(const TClose& close) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT ", Jobs::kId, " FROM ", Jobs::kTable));
  query.SQL.Add(SqlLine("WHERE ", Jobs::kProtocolNumber, "=:protokol AND"));
  query.SQL.Add(SqlLine("(", Jobs::kInspectionStatus, "=:dokoncena OR ", Jobs::kInspectionStatus,
                        "=:stornovana)"));
  query.ParamByName("protokol").SetString(close.kod);
  query.ParamByName("dokoncena").SetInteger(Status::kFinished);
  query.ParamByName("stornovana").SetInteger(Status::kCancelled);
  query.Open();
  const bool closed = !query.Eof();
  ToLogLines(close.log, {" - prohlídka již ukončena: " + AnoNe(closed)});
  return closed;
}

/// The close at ISTP-SC. Gives the answer, cleared unless the status was 200; a failed exchange
/// throws.
RBaseResponse ExchangeClose(const TClose& close) {
  Poco::JSON::Object json = NewISTPRequest();
  BuildCloseRequest(json, close.technik, close.kod);
  const TISTPReply reply = ISTPExchange(kISTPInspectionClose, GetISTPAddress(), json);
  RBaseResponse answer;
  ClearBaseResponse(answer);
  if (reply.Status == 200) answer = ParseBaseResponse(reply.Body);
  return answer;
}

/// A condition that leaves out rows already finished, so that a repeated close never moves a
/// finish time.
std::string NotFinished(const char* column) {
  return SqlLine("(", column, " IS NULL OR ", column, "<>", std::to_string(Status::kFinished), ")");
}

/// The Jobs row that the close finishes: the first one not yet finished, else the first one.
struct TJobRow {
  Poco::DateTime begin_date;
  Poco::DateTime finish_date;
  Poco::DateTime duration;
  bool open = false;
};

std::optional<TJobRow> FindJob(const std::string& kod) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine(
      "SELECT ",
      NameList({Jobs::kBeginDate, Jobs::kFinishDate, Jobs::kDuration, Jobs::kInspectionStatus}),
      " FROM ", Jobs::kTable));
  query.SQL.Add(SqlLine("WHERE ", Jobs::kProtocolNumber, "=:protokol"));
  query.ParamByName("protokol").SetString(kod);
  std::optional<TJobRow> found;
  for (query.Open(); !query.Eof(); query.Next()) {
    const TJobRow row{query.FieldByName(Jobs::kBeginDate).AsDateTime(),
                      query.FieldByName(Jobs::kFinishDate).AsDateTime(),
                      query.FieldByName(Jobs::kDuration).AsDateTime(),
                      query.FieldByName(Jobs::kInspectionStatus).AsInteger() != Status::kFinished};
    if (!found) found = row;
    if (row.open) return row;
  }
  return found;
}

void FinishJobs(const std::string& kod, const Poco::DateTime& now, const Poco::DateTime& duration) {
  TFBQuery update(Firebird->Connection(0));
  update.SQL.Add(SqlLine("UPDATE ", Jobs::kTable, " SET ", Jobs::kInspectionStatus, "=:status,"));
  update.SQL.Add(SqlLine(Jobs::kFinishDate, "=:finishDate, ", Jobs::kDuration, "=:duration"));
  update.SQL.Add(SqlLine("WHERE ", Jobs::kProtocolNumber, "=:protokol AND ",
                         NotFinished(Jobs::kInspectionStatus)));
  update.ParamByName("status").SetInteger(Status::kFinished);
  update.ParamByName("finishDate").SetTimestamp(now);
  update.ParamByName("duration").SetTimestamp(duration);
  update.ParamByName("protokol").SetString(kod);
  // Our writes to a code's Jobs rows never meet in the engine (photo uploads write there too).
  const TCodeLock lock(InspectionCodeLocks(), kod);
  update.ExecSQL();
}

void FinishInspection(const std::string& kod, const Poco::DateTime& now) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT ", Inspection::kId, " FROM ", Inspection::kTable));
  query.SQL.Add(SqlLine("WHERE ", Inspection::kProtocolNumber, "=:protokol"));
  query.ParamByName("protokol").SetString(kod);
  query.Open();
  if (query.Eof()) return;
  query.Close();
  TFBQuery update(Firebird->Connection(0));
  update.SQL.Add(
      SqlLine("UPDATE ", Inspection::kTable, " SET ", Inspection::kInspectionStatus, "=:status,"));
  update.SQL.Add(
      SqlLine(Inspection::kFinishDate, "=:finishDate, ", Inspection::kFinishTime, "=:finishTime"));
  update.SQL.Add(SqlLine("WHERE ", Inspection::kProtocolNumber, "=:protokol AND ",
                         NotFinished(Inspection::kInspectionStatus)));
  update.ParamByName("status").SetInteger(Status::kFinished);
  update.ParamByName("finishDate").SetDate(now);
  update.ParamByName("finishTime").SetTime(now);
  update.ParamByName("protokol").SetString(kod);
  update.ExecSQL();
}

/// The measurement record is found by the code and, where Jobs keeps it, by the jobs' record id:
/// the start stores ISTP-SC's protocol number in it, not the scanned code.
void FinishMeasurement(const std::string& kod, const Poco::DateTime& now) {
  const bool with_inspection_id = Firebird->GetUserSetting(schema::UserSetting::kUctenkyDBVer, 0) >=
                                  schema::UserSetting::kUctenkyDBVerWithInspectionId;
  using I = InspectionSME;
  TFBQuery update(Firebird->Connection(0));
  update.SQL.Add(SqlLine("UPDATE ", I::kTable, " SET ", I::kFinishDate, "=:finishDate, ",
                         I::kFinishTime, "=:finishTime,"));
  update.SQL.Add(SqlLine(I::kInspectionStatus, "=:inspectionStatus WHERE (", I::kProtocolNumber,
                         "=:protokol"));
  if (with_inspection_id) {
    update.SQL.Add(SqlLine("OR ", I::kId, " IN (SELECT ", Jobs::kInspectionId, " FROM ",
                           Jobs::kTable, " WHERE ", Jobs::kProtocolNumber, "=:kodJobu)"));
    update.ParamByName("kodJobu").SetString(kod);
  }
  update.SQL.Add(SqlLine(") AND ", NotFinished(I::kInspectionStatus)));
  update.ParamByName("finishDate").SetDate(now);
  update.ParamByName("finishTime").SetTime(now);
  update.ParamByName("inspectionStatus").SetInteger(Status::kFinished);
  update.ParamByName("protokol").SetString(kod);
  update.ExecSQL();
}

/// Marks the code's job and record finished once ISTP-SC has confirmed the close.
void CloseRecords(const TClose& close, const TRecordsHeading& heading) {
  const std::optional<TJobRow> job = FindJob(close.kod);
  ToLogLines(close.log, {"", heading.title, std::string(heading.dashes, '-')});
  if (!job) {
    ToLogLines(close.log, {" - záznam prohlídky NENALEZEN !"});
    return;
  }
  Poco::DateTime finish = job->finish_date;
  Poco::Timespan duration = job->duration - ZeroDateTime();
  if (job->open) {
    finish = Now();
    duration = finish - job->begin_date;
    FinishJobs(close.kod, finish, ZeroDateTime() + duration);
  }
  ToLogLines(close.log,
             {" - prohlídka ukončena v : " + Poco::DateTimeFormatter::format(finish, "%H:%M:%S"),
              " - doba trvání prohlídky: " + SpanText(duration)});
  if (close.kind == TCloseKind::Inspection) FinishInspection(close.kod, finish);
  if (close.kind == TCloseKind::Measurement) {
    FinishMeasurement(close.kod, finish);
    AnnounceMeasurementClose(close, true);
  }
}

void WriteNewLogHeader(const TClose& close, const RNactenyKod& protokol,
                       const std::string& verze_app) {
  std::vector<std::string> lines = KindBanner("Ukončení", protokol.Druh);
  lines.insert(lines.begin(), "");
  lines.insert(lines.end(), {" - verze mobilní aplikace: " + verze_app,
                             " - přijatý kód technika  : " + close.technik,
                             " - přijatý kód prohlídky : " + close.kod});
  ToLogLines(close.log, lines);
}

/// Whether the old procedure takes the code. One of an old length names its log file, so it must
/// be a safe file name part whose year and month are not below 0; other characters than a number
/// there end the request with the error page. One of another length logs to the error log.
bool AcceptsOldCode(const std::string& kod, const ROldKod& code) {
  if (code.Druh == kUnknownCode) return true;
  const int year = code.Rok();
  const int month = code.Mesic();
  return IsSafeFileNamePart(kod) && year >= 0 && month >= 0;
}

void WriteOldLogHeader(const TClose& close, int mode, const std::string& verze_app) {
  if (close.kind == TCloseKind::Other) {
    // The error log is shared: its lines say which request they belong to.
    ToLogLines(close.log, {"", kTitle, " - přijatý kód prohlídky : " + close.kod});
    return;
  }
  const std::string version = verze_app.empty() ? "starší než 10.11" : verze_app;
  if (close.kind == TCloseKind::Inspection) {
    ToLogLines(close.log, {"", "----------------------------", "Ukončení technické prohlídky",
                           "----------------------------"});
  } else {
    ToLogLines(close.log,
               {"", "---------------------", "Ukončení měření emisí", "---------------------"});
  }
  ToLogLines(close.log,
             {" - verze mobilní aplikace: " + version, " - přijatý kód prohlídky : " + close.kod});
  if (close.kind == TCloseKind::Inspection) {
    ToLogLines(close.log, {" - typ ukončené prohlídky: STK - " + OldModeText(mode)});
  } else {
    ToLogLines(close.log, {" - typ měření emisí      : SME - " + OldModeText(mode)});
  }
}

/// The code column of the job's user: technicianCode for an inspection, else mechanicCode.
std::string TechnicianOfJob(const TClose& close) {
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT u.", User_::kTechnicianCode, ", u.", User_::kMechanicCode, " FROM ",
                        User_::kTable, " u, ", Jobs::kTable, " j"));
  query.SQL.Add(SqlLine("WHERE j.", Jobs::kTechnician, "=u.", User_::kId, " AND j.",
                        Jobs::kProtocolNumber, "=:protokol"));
  query.ParamByName("protokol").SetString(close.kod);
  query.Open();
  if (query.Eof()) return "";
  return query
      .FieldByName(close.kind == TCloseKind::Inspection ? User_::kTechnicianCode
                                                        : User_::kMechanicCode)
      .AsString();
}

}  // namespace

void TWebModule2::ISTP_InspectionClose2(const TWebActionItem&, TWebRequest& Request,
                                        TWebResponse& Response, bool&) {
  if (Firebird == nullptr || !Firebird->IsDatabaseOpen()) return Refuse(Response, kTitle, 912, {});
  const std::string verze_app = Request.GetFieldByName("verzeApp");
  const RNactenyKod technik = ParseCode(TParseKind::Technician, Request.GetFieldByName("technik"));
  if (!technik.Valid) {
    return Refuse(Response, kTitle, 200,
                  {" - kód technika : " + technik.Kod, " - kód verze app: " + verze_app});
  }
  // An inspection code that cannot name its log file counts as not valid.
  const RNactenyKod protokol =
      ParseCode(TParseKind::Inspection, Request.GetFieldByName("protokol"));
  if (!protokol.Valid || !IsSafeFileNamePart(protokol.Kod)) {
    return Refuse(Response, kTitle, 201,
                  {" - kód prohlídky: " + protokol.Kod, " - kód verze app: " + verze_app});
  }
  if (protokol.DruhProhlidky == kModeOffline)
    return Refuse(Response, kTitle, 906, {" - kód prohlídky: " + protokol.Kod});

  TClose close;
  close.technik = technik.Kod;
  close.kod = protokol.Kod;
  close.kind = CloseKindOf(protokol.Druh);
  const TCodeLock code_lock(CloseLocks(), close.kod);
  close.log = InspectionLogFileName(protokol.Rok, protokol.Mesic, protokol.Kod);
  WriteNewLogHeader(close, protokol, verze_app);
  if (AlreadyClosed(close)) return AnswerClosed(close, Response);
  ToLogLines(close.log, {"", " Terminál ISTP-SC ", "------------------",
                         " - adresa terminálu     : " + GetISTPAddress()});
  const ROutput pair = GetISTPAnswer(ExchangeClose(close));
  AnswerText(Response, pair.Code + "/" + pair.Msg);
  if (pair.Code != "100") {
    ToLogLines(close.log, {"", "Chyba ukončení prohlídky", "------------------------",
                           " - Kód   : " + pair.Code, " - zpráva: " + pair.Msg});
    return;
  }
  CloseRecords(close, kRecordsHeading);
}

void TWebModule2::ISTP_InspectionClose(const TWebActionItem& Sender, TWebRequest& Request,
                                       TWebResponse& Response, bool& Handled) {
  const std::string verze_app = Request.GetFieldByName("verzeApp");
  if (Nastaveni.Verze.InspectionClose && VersionNumber(verze_app) > 12) {
    return ISTP_InspectionClose2(Sender, Request, Response, Handled);
  }
  // The old procedure. It has no database check: a closed database fails its first statement.
  if (Firebird == nullptr) throw std::runtime_error("Databáze není připojena");
  TClose close;
  close.technik = Request.GetFieldByName("technik");
  close.kod = Request.GetFieldByName("protokol");
  const ROldKod code = ReadOldCode(close.kod);
  if (!AcceptsOldCode(close.kod, code)) {
    return Refuse(Response, kTitle, 201,
                  {" - kód prohlídky: " + close.kod, " - kód verze app: " + verze_app});
  }
  close.kind = CloseKindOf(code.Druh);
  close.log = close.kind == TCloseKind::Other
                  ? ErrorLogFileName()
                  : InspectionLogFileName(code.Rok(), code.Mesic(), close.kod);
  WriteOldLogHeader(close, code.DruhProhlidky(), verze_app);
  if (close.technik.empty()) close.technik = TechnicianOfJob(close);

  const TCodeLock code_lock(CloseLocks(), close.kod);
  // Off-line codes always go to ISTP-SC.
  if (code.DruhProhlidky() == kModeOnline && AlreadyClosed(close)) {
    return AnswerClosed(close, Response);
  }
  ToLogLines(close.log, {"", "Terminál ISTP-SC", "----------------",
                         " - adresa termniálu     : " + GetISTPAddress()});
  const ROutput pair = GetISTPAnswer(ExchangeClose(close));
  AnswerText(Response, pair.Code + "/" + pair.Msg);
  if (pair.Code == "100") CloseRecords(close, kOldRecordsHeading);
}

void TWebModule2::CloseJob(const TWebActionItem& Sender, TWebRequest& Request,
                           TWebResponse& Response, bool& Handled) {
  ISTP_InspectionClose(Sender, Request, Response, Handled);
}

void TWebModule2::CloseJobSME(const TWebActionItem& Sender, TWebRequest& Request,
                              TWebResponse& Response, bool& Handled) {
  ISTP_InspectionClose(Sender, Request, Response, Handled);
}
