// Pieces shared by the start handlers (WebInspectionStart.cpp, WebMeasurementStart.cpp) and
// their records (uStartRecords.cpp).
#pragma once

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/uFileUtils.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "web/uWebLogs.h"
#include "http/uWebMessages.h"

/// How long a start waits for another start of the same code to end: ISTP-SC's start
/// time-out, so that retries during a stalled terminal do not queue one time-out each.
std::chrono::milliseconds StartLockWait();
/// Test seam: replaces that wait; a wait of zero or less restores it.
void SetStartLockWait(std::chrono::milliseconds wait);

/// Content type of every answer of the start handlers.
inline constexpr const char* kStartContentType = "text/html;charset=UTF-8";

/// Answers `text` with status 200 as the device handlers answer.
inline void AnswerText(TWebResponse& response, const std::string& text) {
  response.SetStatusCode(200);
  response.SetContentType(kStartContentType);
  response.SetContent(text);
}

/// "verzeApp" as an integer: an optional sign and decimal digits; 0 for anything else.
inline int VersionNumber(const std::string& text) {
  const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits == text.size() || !std::all_of(text.begin() + digits, text.end(), is_digit)) return 0;
  int value = 0;
  const char* end = text.data() + text.size();
  if (std::from_chars(text.data() + digits, end, value).ec != std::errc()) return 0;
  return text[0] == '-' ? -value : value;
}

/// One line of a statement's text, joined from literal SQL and names of db/uSchema.h.
template <typename... TParts>
std::string SqlLine(const TParts&... parts) {
  return (std::string() + ... + parts);
}

/// Names joined by ", ", for the column lists of statements.
inline std::string NameList(const std::vector<const char*>& ANames) {
  std::string list;
  for (const char* name : ANames) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

/// The open end of a validity period (User_.validTo of new users).
inline Poco::DateTime OpenValidTo() {
  int time_zone = 0;
  return Poco::DateTimeParser::parse("%Y-%m-%d", schema::kOpenValidTo, time_zone);
}

/// Writes each line to AFile with the time stamp (none on an empty line). Without the log writer
/// (the library not loaded) the lines are skipped.
inline void ToLogLines(const std::string& AFile, std::initializer_list<std::string> ALines) {
  if (FileUtils == nullptr) return;
  for (const std::string& line : ALines) FileUtils->ToLog(AFile, line, true);
}

/// A request refused before its inspection is known: the handler's `title`, "#" and the error
/// text of `code`, then `lines`, go to the error log; the answer is the error text.
inline void Refuse(TWebResponse& response, const std::string& title, int code,
                   std::initializer_list<std::string> lines) {
  ToLogLines(ErrorLogFileName(), {title, "#" + GetErrorText(code)});
  ToLogLines(ErrorLogFileName(), lines);
  AnswerText(response, GetErrorText(code));
}

/// The measurement branch of the start, after ISTP-SC has accepted the start of a measurement
/// code: asks ISTP-SC for the measurement's data and records it. Gives the answer text: the
/// recording's answer; the answer pair of a refusal that carries outputs; GetErrorText(205) for
/// an answer with a status other than 200, a body that is not JSON or a refusal without outputs.
/// A failed exchange throws TISTPError; a failed statement EFBError.
std::string StartMeasurement(const RNactenyKod& AInspection, const std::string& ALogFile);

/// Records a started measurement: the mechanic, the InspectionSME row unless one exists for the
/// protocol number, the vehicle, and the Jobs row of the scanned code AKod; then logs the data
/// under ATitle and gives the answer text "100/OK/" + mechanic + "/" + make and model + "/" +
/// plate. AMode is the code's mode (0 on-line, 1 off-line, 2 off-line through ISTP-SC). A
/// controlled emission system without OBD is stored and logged as "Řízený".
std::string RecordStartedMeasurement(RMeasurementInfoResponse& AInfo, const std::string& AKod,
                                     int AMode, const std::string& ALogFile,
                                     const std::string& ATitle);

// The old start procedure (WebOldStart.cpp) shares these steps of the start
// (WebInspectionStart.cpp).
class TWebRequest;
class TWebResponse;

/// The old start procedure: codes known by their lengths, of the current month only, and the
/// take-over of records prepared off-line.
void OldInspectionStart(TWebRequest& ARequest, TWebResponse& AResponse);

/// The already-started check of an inspection code: logs it and, when a job of the code is in
/// progress, answers from it (the code compared with its user's technicianCode) and gives true.
bool AnswerIfInspectionStarted(const std::string& ATechnik, const std::string& AKod,
                               const std::string& ALog, TWebResponse& AResponse);
/// Logs the one job in progress of a measurement code and answers "100/OK/" + name + "/" +
/// vehicle + "/" + plate. Throws when there is no such job.
void AnswerStartedMeasurement(const std::string& AKod, const std::string& ALog,
                              TWebResponse& AResponse);
/// The start exchange with ISTP-SC under the old procedure's titles; as ExchangeStart.
RStartResponse OldStartExchange(const std::string& ATechnik, const std::string& AKod,
                                const std::string& ALog, const std::string& ARequestLine,
                                std::string& ARequestID);
/// Inserts the Jobs row of an inspection that ISTP-SC has started.
void InsertStartedInspectionJob(const RStartResponse& AAnswer, const std::string& AKod,
                                int ATechnician, const Poco::DateTime& ABegin);
