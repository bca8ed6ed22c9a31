// The log files that the handlers of TWebModule2 write, their writing, and the check of request
// values that become part of a file name.
#pragma once

#include <string>
#include <vector>

#include "config/uFileUtils.h"

namespace Poco {
class Timespan;
}

/// The handlers' error log: LogPath + "-Chyby-.log" (system form).
std::string ErrorLogFileName();

/// The log of one inspection: LogPath + "20" + yy + "\" + mm + "\" + code + ".log" (system form),
/// `year` being the two-digit year and `month` the month of the inspection code. Creates the
/// year and month folders when missing. Throws std::invalid_argument when `code` is not a safe
/// file name part or year or month is outside 0..99; Poco::FileException when a folder cannot be
/// created.
std::string InspectionLogFileName(int year, int month, const std::string& code);

/// Whether a value taken from a request may become part of a file or folder name: valid UTF-8
/// without a path separator ("/", "\"), a colon (drive), a ".." or a control character.
bool IsSafeFileNamePart(const std::string& value);

/// Writes each line to AFile with the time stamp (none on an empty line). Without the log writer
/// (the library not loaded) the lines are skipped.
inline void ToLogLines(const std::string& AFile, const std::vector<std::string>& ALines) {
  if (FileUtils == nullptr) return;
  FileUtils->ToLog(AFile, ALines, true);
}

/// A dashed line as long as the title (in characters).
std::string DashesUnder(const std::string& title);

/// The title of a start's or close's log (`action` "Zahájení" or "Ukončení") for a code of kind
/// `druh`, between two lines of as many dashes as it has characters; none for another kind.
std::vector<std::string> KindBanner(const std::string& action, int druh);

/// "hh:nn:ss" of a span, as the time of day that it would be.
std::string SpanText(const Poco::Timespan& span);

/// How the old procedures' logs name an inspection mode (a TInspectionMode).
std::string OldModeText(int mode);
