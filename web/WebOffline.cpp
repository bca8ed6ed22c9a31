// The tablets' small routes that look at the off-line folder, and the device log.
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "config/uText.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uWebLogs.h"
#include "web/uWebText.h"

namespace {

// The desktop application's off-line inspections, one sub-folder per protocol.
const char kOffLineFolder[] = "C:\\OFF_LINE\\";
// The first number of an off-line tractor protocol.
constexpr std::int64_t kFirstTractorNumber = 9001;
// Prefixes whose last given number is remembered; the oldest is forgotten beyond this.
constexpr std::size_t kMaxRememberedPrefixes = 1000;

/// The numbers given so far per prefix: two tablets that ask before either has made its folder
/// must not get the same official number. Guarded by the mutex, which is held from the listing
/// of the folder to the answer.
struct TGivenNumbers {
  struct TEntry {
    std::int64_t number = 0;
    std::uint64_t given_at = 0;  // order of giving, for forgetting the oldest
  };
  std::mutex mutex;
  std::map<std::string, TEntry> numbers;
  std::uint64_t counter = 0;

  /// At least one more than the last number given for the prefix; remembers the answer.
  std::int64_t Give(const std::string& prefix, std::int64_t from_folders) {
    auto found = numbers.find(prefix);
    if (found == numbers.end()) {
      if (numbers.size() >= kMaxRememberedPrefixes) {
        numbers.erase(std::min_element(
            numbers.begin(), numbers.end(),
            [](const auto& a, const auto& b) { return a.second.given_at < b.second.given_at; }));
      }
      found = numbers.emplace(prefix, TEntry{from_folders - 1, 0}).first;
    }
    TEntry& entry = found->second;
    entry.number = std::max(from_folders, entry.number + 1);
    entry.given_at = ++counter;
    return entry.number;
  }
};

TGivenNumbers& GivenNumbers() {
  static TGivenNumbers given;
  return given;
}

/// Names of the off-line folder's sub-folders in the station's listing order (letter case
/// ignored); none when the folder is missing.
std::vector<std::string> OffLineSubFolders() {
  std::vector<std::string> names;
  const Poco::File folder(platform::NativePath(kOffLineFolder));
  if (!folder.exists() || !folder.isDirectory()) return names;
  for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
    if (it->isDirectory()) names.push_back(it.name());
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order = Poco::icompare(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  return names;
}

/// The characters (UTF-8 code points; a stray byte counts as one) AFrom..ATo, 1-based, of the
/// text; shorter when the text ends before.
std::string Characters(const std::string& text, std::size_t from, std::size_t to) {
  std::string result;
  std::size_t index = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC0) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    length = std::min(length, text.size() - at);
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
        length = i;
        break;
      }
    }
    ++index;
    if (index >= from && index <= to) result.append(text, at, length);
    at += length;
  }
  return result;
}

/// A header value for the device log: valid UTF-8.
std::string DeviceField(const TWebRequest& request, const std::string& name) {
  return ValidUtf8(request.GetFieldByName(name));
}

}  // namespace

void TWebModule2::StornoProhlidkyAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                        bool&) {
  Response.SetContent("OK");
}

void TWebModule2::protokolTraktorAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                        bool&) {
  Response.SetContent("0000/9001");
}

void TWebModule2::CisloProtokoluTraktorAction(const TWebActionItem&, TWebRequest& Request,
                                              TWebResponse& Response, bool&) {
  const std::string cislo_stk = Request.GetFieldByName("cislo_stk");
  const std::string rok = Request.GetFieldByName("rok");
  const std::string mesic = Request.GetFieldByName("mesic");
  RequiredInteger(rok);
  const std::string prefix = "CZ-" + cislo_stk + "-" + rok + "-" + mesic + "-";

  TGivenNumbers& given = GivenNumbers();
  std::lock_guard lock(given.mutex);
  std::int64_t number = kFirstTractorNumber;
  for (const std::string& name : OffLineSubFolders()) {
    if (!name.starts_with(prefix)) continue;
    std::int32_t value = 0;
    if (!TryInteger(name.substr(prefix.size()), value)) value = kFirstTractorNumber;
    number = std::max<std::int64_t>(number, value) + 1;
  }
  Response.SetContent(std::to_string(given.Give(prefix, number)));
}

void TWebModule2::ProtokolTraktoruVolnyAction(const TWebActionItem&, TWebRequest& Request,
                                              TWebResponse& Response, bool&) {
  const std::string cislo_stk = Request.GetFieldByName("cislo_stk");
  const std::string rok = Request.GetFieldByName("rok");
  const std::string mesic = Request.GetFieldByName("mesic");
  const std::string protokol = Request.GetFieldByName("protokol");
  const std::int64_t year = std::int64_t{RequiredInteger(rok)} + 2000;
  const std::int32_t month_code = RequiredInteger(mesic);
  // Months above 50 mark the second kind of protocol.
  const int month = month_code <= 50 ? month_code : month_code - 50;
  const std::string name = "CZ-" + cislo_stk + "-" + rok + "-" + mesic + "-" + protokol;
  bool free = true;
  if (IsSafeFileNamePart(name)) {
    const std::string folder =
        kOffLineFolder + std::to_string(year) + "\\" + PadNumber(month, 2) + "\\" + name;
    const Poco::File file(platform::NativePath(folder));
    free = !(file.exists() && file.isDirectory());
  }
  Response.SetContent(free ? "1" : "0");
}

void TWebModule2::protokolVolnyAction(const TWebActionItem&, TWebRequest& Request,
                                      TWebResponse& Response, bool&) {
  const std::string protokol = Request.GetFieldByName("protokol");
  RequiredInteger("20" + Characters(protokol, 9, 10));
  RequiredInteger(Characters(protokol, 12, 13));
  Response.SetContent("OK");
}

void TWebModule2::MobilniLogAction(const TWebActionItem&, TWebRequest& Request,
                                   TWebResponse& Response, bool&) {
  const std::string imei = Request.GetFieldByName("imei");
  const std::string vyrobce = DeviceField(Request, "vyrobce");
  // A device name that could leave the folder writes nothing; the device still gets "OK".
  if (IsSafeFileNamePart(imei)) {
    std::string lines;
    if (vyrobce != "---") {
      for (const std::string& line :
           {std::string(), std::string("Informace připojeného zařízení"),
            std::string("------------------------------"), "Výrobce: " + vyrobce,
            "Označení: " + DeviceField(Request, "oznaceni"),
            "Model: " + DeviceField(Request, "model"), "OS: " + DeviceField(Request, "os"),
            "SDK: " + DeviceField(Request, "sdk"), std::string()}) {
        lines += line + "\r\n";
      }
    }
    // The line end follows from the append.
    lines += Poco::DateTimeFormatter::format(Now(), "%d.%m.%Y") + " " + ValidUtf8(Request.Body());
    const std::string folder = Nastaveni.Slozka.LogPath + "IMEI\\";
    Poco::File(platform::NativePath(folder)).createDirectories();
    // One append under the log writer's lock: parallel requests of a device never mix lines.
    if (!AppendLineToFile(platform::NativePath(folder + imei + ".log"),
                          platform::Utf8ToAnsi(lines))) {
      throw Poco::WriteFileException("IMEI\\" + imei + ".log");
    }
  }
  Response.SetContent("OK");
}
