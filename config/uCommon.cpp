/*
 * Supplies date-time, number, text and file helpers, whose one shared state is the atomic moment
 * that Now() consults before the clock. Date text takes one of two routes: a "T" selects fixed
 * positions and exceptions, its absence a scanner that falls back to the caller's default. Both
 * end in the same range check. The file helpers convert paths through platform::NativePath just
 * before touching the disk, so the folder search can build its results in the Windows form.
 */
#include "config/uCommon.h"

#include <Poco/Checksum.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "platform/uPlatform.h"

namespace {

// Copies the local calendar fields one by one, so the zone offset is dropped, not applied: 12:00
// at UTC+1 stays 12:00, where going through UTC would give 11:00.
Poco::DateTime Naive(const Poco::LocalDateTime& local) {
  return Poco::DateTime(local.year(), local.month(), local.day(), local.hour(), local.minute(),
                        local.second(), local.millisecond(), local.microsecond());
}

// Checks the range before constructing, so 31.02.2024 ends in a SyntaxException. TryParseLocal
// catches it and reports false, while the "T" route of TextToDateTime lets it reach the caller.
Poco::DateTime ValidDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!Poco::DateTime::isValid(year, month, day, hour, minute, second)) {
    throw Poco::SyntaxException("date-time out of range");
  }
  return Poco::DateTime(year, month, day, hour, minute, second);
}

// A field of "yyyy-mm-ddThh:nn:ss" at 0-based position pos; digits only.
int FixedField(const std::string& text, std::size_t pos, std::size_t length) {
  if (text.size() < pos + length) throw Poco::SyntaxException("date-time too short", text);
  int value = 0;
  for (std::size_t i = pos; i < pos + length; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      throw Poco::SyntaxException("date-time field is not a number", text);
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Reads 1 to max_digits digits at pos.
bool ReadNumber(const std::string& text, std::size_t& pos, std::size_t max_digits, int& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && pos - start < max_digits &&
         std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos++] - '0');
  }
  return pos > start;
}

bool ReadChar(const std::string& text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

void SkipBlanks(const std::string& text, std::size_t& pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
}

// The locale form of the station: "dd.mm.yyyy", optionally followed by "hh:nn" or "hh:nn:ss".
bool TryParseLocal(const std::string& text, Poco::DateTime& result) {
  std::size_t pos = 0;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  SkipBlanks(text, pos);
  if (!ReadNumber(text, pos, 2, day) || !ReadChar(text, pos, '.') ||
      !ReadNumber(text, pos, 2, month) || !ReadChar(text, pos, '.')) {
    return false;
  }
  const std::size_t year_start = pos;
  // ReadNumber accepts fewer digits than its limit, so the count is checked as well: "1.2.2024"
  // passes, "1.2.24" is refused.
  if (!ReadNumber(text, pos, 4, year) || pos - year_start != 4) return false;
  const std::size_t after_date = pos;
  SkipBlanks(text, pos);
  // A time is read only when blanks separate it from the date. Trailing blanks alone leave the
  // time at 00:00:00; "1.2.2024x" skips this block and fails the full-length check below.
  if (pos < text.size() && pos > after_date) {
    if (!ReadNumber(text, pos, 2, hour) || !ReadChar(text, pos, ':') ||
        !ReadNumber(text, pos, 2, minute)) {
      return false;
    }
    if (ReadChar(text, pos, ':') && !ReadNumber(text, pos, 2, second)) return false;
    SkipBlanks(text, pos);
  }
  if (pos != text.size()) return false;
  try {
    result = ValidDateTime(year, month, day, hour, minute, second);
    return true;
  } catch (const Poco::SyntaxException&) {
    return false;
  }
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// "*" and "?" wildcards, letter case ignored.
bool WildcardMatches(std::string_view mask, std::string_view name) {
  std::size_t m = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison, otherwise a "*" in the name would use it
    // up as a plain character. It matches nothing at first; resume remembers where the name stood.
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      // After a mismatch the latest star takes one more byte and the rest is retried. With mask
      // "a*c" and name "abcc", resume goes 1, 2, 3 until the last "c" ends both texts.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// As the Windows search: a mask ending in ".*" also matches a name without a dot.
bool MaskMatches(std::string_view mask, std::string_view name) {
  if (WildcardMatches(mask, name)) return true;
  // "*.*" fails on "README" above for want of a dot; with the last two characters cut, "*" matches
  // it.
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos &&
         WildcardMatches(mask.substr(0, mask.size() - 2), name);
}

}  // namespace

namespace {
// The fixed moment of SetFixedNow as its UTC time value; 0 while the clock runs.
std::atomic<Poco::Timestamp::UtcTimeVal> fixed_now{0};
}  // namespace

Poco::DateTime Now() {
  // Loaded once, so the test and the returned moment agree even if SetFixedNow runs in between.
  const Poco::Timestamp::UtcTimeVal fixed = fixed_now.load();
  if (fixed != 0) return Poco::DateTime(fixed, 0);
  return platform::LocalNow();
}

void SetFixedNow(const std::optional<Poco::DateTime>& ANow) {
  fixed_now = ANow ? ANow->utcTime() : 0;
}

Poco::DateTime MinDateTime() { return Poco::DateTime(1753, 1, 1); }

Poco::DateTime TextToDateTime(const std::string& AText, const Poco::DateTime& ADefault) {
  if (AText.empty()) return ADefault;
  if (AText.find('T') == std::string::npos) {
    Poco::DateTime result;
    return TryParseLocal(AText, result) ? result : ADefault;
  }
  return ValidDateTime(FixedField(AText, 0, 4), FixedField(AText, 5, 2), FixedField(AText, 8, 2),
                       FixedField(AText, 11, 2), FixedField(AText, 14, 2),
                       FixedField(AText, 17, 2));
}

std::string DateTimeToXmlText(const Poco::DateTime& ADateTime) {
  return Poco::DateTimeFormatter::format(ADateTime, "%Y-%m-%dT%H:%M:%S");
}

std::string IncludeBackslash(const std::string& APath) {
  return !APath.empty() && APath.back() == '\\' ? APath : APath + "\\";
}

std::string PadNumber(int AValue, int AWidth, bool AZeros) {
  std::string text = std::to_string(AValue == -1 ? 0 : AValue);
  // The size is compared as an int, so a zero or negative width adds nothing. 7 at width 3 becomes
  // "007"; 1234 stays as it is.
  if (static_cast<int>(text.size()) < AWidth) {
    text.insert(0, static_cast<std::size_t>(AWidth) - text.size(), AZeros ? '0' : ' ');
  }
  return text;
}

std::string FileCRC32(const std::string& AFileName) {
  const std::string path = platform::NativePath(AFileName);
  try {
    if (!Poco::File(path).isFile()) return "";
  } catch (const Poco::Exception&) {
    return "";
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return "";
  Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
  char buffer[65536];
  // The last, shorter block makes read() fail yet still counts in gcount(). A file of 70000 bytes
  // gives 65536, then 4464 with a failed read, then 0, which ends the loop.
  while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
    crc.update(buffer, static_cast<unsigned>(file.gcount()));
  }
  // Reaching the end sets only the end and fail bits; bad means a read error, after which the
  // checksum would cover partial data.
  if (file.bad()) return "";
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(crc.checksum()));
  return text;
}

int BoolToInt(bool AValue) { return AValue ? 1 : 0; }

std::string AnoNe(bool AValue) { return AValue ? "ANO" : "NE"; }

void ListFiles(const std::string& AFolder, const std::string& ANameMask,
               const std::string& AExtMask, std::vector<std::string>& AList,
               const TListFilesCallback& ACallback) {
  const std::string folder = IncludeBackslash(AFolder);
  const std::string mask = ANameMask + "." + AExtMask;
  std::vector<std::string> hits;
  std::vector<std::string> sub_folders;
  try {
    Poco::DirectoryIterator it(platform::NativePath(folder));
    // The Windows search returns "." and ".." too; Linux directory listings do not.
    for (const char* dots : {".", ".."}) {
      if (MaskMatches(mask, dots)) hits.emplace_back(dots);
    }
    for (const Poco::DirectoryIterator end; it != end; ++it) {
      if (MaskMatches(mask, it.name())) hits.push_back(it.name());
      try {
        // Links are not followed, so a link loop cannot recurse forever.
        if (!it->isLink() && it->isDirectory()) sub_folders.push_back(it.name());
      } catch (const Poco::Exception&) {
      }
    }
  } catch (const Poco::Exception&) {
    // A listing that breaks off keeps the hits found so far, but none of this folder's sub-folders
    // is entered.
    sub_folders.clear();
  }
  // The directory iterator is gone by now, so a callback that deletes or moves its file does not
  // disturb this folder's listing.
  for (const std::string& hit : hits) {
    AList.push_back(folder + hit);
    if (ACallback) ACallback(folder + hit);
  }
  for (const std::string& sub_folder : sub_folders) {
    ListFiles(folder + sub_folder, ANameMask, AExtMask, AList, ACallback);
  }
}

Poco::DateTime FileTimeToDateTime(const Poco::Timestamp& AFileTime) {
  return Naive(Poco::LocalDateTime(Poco::DateTime(AFileTime)));
}

Poco::DateTime FileCreationTime(const std::string& AFileName) {
  try {
    const std::string native = platform::NativePath(AFileName);
    const Poco::File file(native);
    if (file.exists()) {
      // The argument of value_or is evaluated even when a birth time is known, so a failure to
      // read the modification time also ends in Now().
      return FileTimeToDateTime(platform::FileBirthTime(native).value_or(file.getLastModified()));
    }
  } catch (const Poco::Exception&) {
  }
  return Now();
}
