// Scanned codes as the tablets send them: ParseCode on both sides and the old procedures' reading.
#include <Poco/Exception.h>

#include "FuzzSupport.h"
#include "istp/uISTP.h"

namespace {

void ReadTheOldWay(const std::string& code, const RNactenyKod& parsed) {
  const ROldKod old = ReadOldCode(code);
  old.RokOrZero();
  old.MesicOrZero();
  old.IsOffline();
  try {
    old.Rok();
    old.Mesic();
  } catch (const Poco::SyntaxException&) {
    // Documented for characters that are not a number.
  }
  // In a valid code of the old lengths both readings find the same parts.
  if (parsed.Valid && parsed.Druh != kUnknownCode && code.size() == Characters(code).size() &&
      (code.size() == kOldInspectionCodeLength || code.size() == kOldMeasurementCodeLength)) {
    fuzz::Require(
        old.Druh == parsed.Druh && old.Stanice == parsed.Stanice && old.Rok() == parsed.Rok,
        "the old reading of a valid code finds ParseCode's kind, station and year");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string code = fuzz::Text(data, size);
  for (const TParseKind kind : {TParseKind::Technician, TParseKind::Inspection}) {
    const RNactenyKod parsed = ParseCode(kind, code);
    fuzz::Require(parsed.Kod == code, "the parsed code keeps its text as received");
    fuzz::Require(parsed.Druh == kUnknownCode || Characters(code).size() <= kMaxCodeLength,
                  "a code of a known kind fits its database column");
    fuzz::Require(parsed.Stanice.find_first_not_of("0123456789") == std::string::npos,
                  "a station number is digits");
    if (kind == TParseKind::Inspection) ReadTheOldWay(code, parsed);
  }
  return 0;
}
