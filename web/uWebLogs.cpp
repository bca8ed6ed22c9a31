/*
 * Builds the paths, banners and the time and mode texts of the handlers' logs. Both path functions
 * read the log folder from Nastaveni at each call. InspectionLogFileName checks the code, then
 * year and month, before it touches the disk, so that refused values leave no folder behind.
 */
#include "web/uWebLogs.h"

#include <Poco/File.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "config/uText.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"

namespace {

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, the bytes of an accented letter are negative and would count as below
    // 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string TwoDigits(int value) {
  if (value < 0 || value > 99)
    throw std::invalid_argument("Rok nebo měsíc prohlídky není dvoumístné číslo");
  return PadNumber(value, 2);
}

}  // namespace

std::string ErrorLogFileName() { return Nastaveni.Slozka.LogPath + "-Chyby-.log"; }

std::string InspectionLogFileName(int year, int month, const std::string& code) {
  if (!IsSafeFileNamePart(code)) {
    throw std::invalid_argument("Neplatný kód prohlídky pro název logu");
  }
  // Year 24 and month 3 give "2024\03\" under the log folder.
  const std::string folder =
      Nastaveni.Slozka.LogPath + "20" + TwoDigits(year) + "\\" + TwoDigits(month) + "\\";
  Poco::File(platform::NativePath(folder)).createDirectories();
  return folder + code + ".log";
}

bool IsSafeFileNamePart(const std::string& value) {
  return value.find_first_of("/\\:") == std::string::npos &&
         value.find("..") == std::string::npos && !HasControlCharacter(value) && IsValidUtf8(value);
}

std::string DashesUnder(const std::string& title) {
  // A character of UTF-8 is one byte that does not continue another.
  const auto characters = std::count_if(title.begin(), title.end(), [](char c) {
    // Continuation bytes have the form 10xxxxxx: "měření" has 9 bytes, of which 6 are counted.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  return std::string(static_cast<std::size_t>(characters), '-');
}

std::vector<std::string> KindBanner(const std::string& action, int druh) {
  std::string subject;
  switch (druh) {
    case kTechnicalInspection:
      subject = "technické prohlídky";
      break;
    case kStkEmission:
      subject = "měření emisí v rámci STK";
      break;
    case kEmission:
      subject = "měření emisí";
      break;
    default:
      return {};
  }
  const std::string title = " " + action + " " + subject + " ";
  return {DashesUnder(title), title, DashesUnder(title)};
}

std::string SpanText(const Poco::Timespan& span) {
  // Whole days and the sign are dropped: 90061 seconds, a day and 01:01:01, give "01:01:01".
  const long long seconds = std::llabs(span.totalSeconds()) % 86400;
  return PadNumber(static_cast<int>(seconds / 3600), 2) + ":" +
         PadNumber(static_cast<int>(seconds / 60 % 60), 2) + ":" +
         PadNumber(static_cast<int>(seconds % 60), 2);
}

std::string OldModeText(int mode) {
  static const char* const kModes[] = {"ON-LINE", "OFF-LINE", "OFF-LINE (ISTP-SC)"};
  // A mode outside 0 to 2 takes the nearest name, so the index stays inside the array.
  return kModes[std::clamp(mode, 0, 2)];
}
