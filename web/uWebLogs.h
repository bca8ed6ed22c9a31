// The log files that the handlers of TWebModule2 write, and the check of request values that
// become part of a file name.
#pragma once

#include <string>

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
