// Small stateless helpers shared by the handlers: date-times, numbers, texts and files.
#pragma once

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The current local time as a naive date-time (the project's date-time type holds local time).
Poco::DateTime Now();

/// Test seam: while set, Now() gives this moment; an empty value gives the clock back. Safe on
/// any thread.
void SetFixedNow(const std::optional<Poco::DateTime>& ANow);

/// 1753-01-01 00:00:00.000, the "no date" value.
Poco::DateTime MinDateTime();

/// Empty text: ADefault. Text without "T": the station's locale form "dd.mm.yyyy hh:nn:ss",
/// "dd.mm.yyyy hh:nn" or "dd.mm.yyyy", ADefault when it does not parse. Text with "T": read at
/// the fixed positions of "yyyy-mm-ddThh:nn:ss" (anything after them is ignored); a field that is
/// not a number or a date that does not exist throws Poco::SyntaxException.
Poco::DateTime TextToDateTime(const std::string& AText, const Poco::DateTime& ADefault);

/// "yyyy-mm-ddThh:nn:ss", for example "2024-01-18T07:05:00".
std::string DateTimeToXmlText(const Poco::DateTime& ADateTime);

/// APath with a backslash appended unless it ends with one; "" gives "\".
std::string IncludeBackslash(const std::string& APath);

/// Decimal text of AValue (-1 counts as 0), padded on the left with "0" (AZeros) or blanks up
/// to AWidth characters; a longer text is not cut.
std::string PadNumber(int AValue, int AWidth, bool AZeros = true);

/// CRC-32 (zlib/PNG) of the file's bytes as 8 upper-case hexadecimal digits; "" when the file
/// cannot be read. AFileName is in the system's (Windows) form or native.
std::string FileCRC32(const std::string& AFileName);

/// 1 for true, 0 for false.
int BoolToInt(bool AValue);

/// "ANO" for true, "NE" for false.
std::string AnoNe(bool AValue);

/// Receives each full path that ListFiles adds to its list.
using TListFilesCallback = std::function<void(const std::string&)>;

/// Appends to AList AFolder + "\" + name for every entry of AFolder whose name matches
/// ANameMask + "." + AExtMask (wildcards "*" and "?", letter case ignored, a mask ending in ".*"
/// also matching names without a dot, as the Windows search does; folders match too, and so do
/// the entries "." and ".." for masks such as "*" and "*": callers skip them), then does the same
/// in every sub-folder, depth-first. Paths are in the system's (Windows) form; errors end the
/// search silently, leaving what was found so far. ACallback, when given, gets every added path.
void ListFiles(const std::string& AFolder, const std::string& ANameMask,
               const std::string& AExtMask, std::vector<std::string>& AList,
               const TListFilesCallback& ACallback = nullptr);

/// The moment AFileTime (UTC) as a local date-time.
Poco::DateTime FileTimeToDateTime(const Poco::Timestamp& AFileTime);

/// Local creation time of the file (the modification time where the file system keeps no
/// creation time); Now() when there is no such file.
Poco::DateTime FileCreationTime(const std::string& AFileName);
