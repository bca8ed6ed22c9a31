// Readable test failures for the ISTP-SC records.
#pragma once

#include <Poco/DateTimeFormatter.h>

#include <ostream>

#include "istp/uISTP.h"

// Prints the ISTP-SC records as nested brace groups, so that a failed comparison shows field
// values instead of raw bytes. GoogleTest picks the overload by argument type. The start,
// measurement and registration printers write their own fields first and then pass Result to the
// RBaseResponse overload, which passes each output to this one. The functions are inline because
// several test sources may include the header.
inline void PrintTo(const ROutput& output, std::ostream* out) {
  *out << "{\"" << output.Code << "\", \"" << output.Msg << "\"}";
}

// ItemOutputs is printed as a count, so two results that differ just in the content of those items
// print alike although they compare unequal.
inline void PrintTo(const RBaseResponse& result, std::ostream* out) {
  *out << "{IsSuccess " << result.IsSuccess << ", ItemOutputs " << result.ItemOutputs.size()
       << ", Outputs [";
  for (const ROutput& output : result.Outputs) PrintTo(output, out);
  *out << "]}";
}

inline void PrintTo(const RStartResponse& start, std::ostream* out) {
  *out << "{\"" << start.RegistrationPlate << "\", \"" << start.Mark << "\", \"" << start.MarkType
       << "\", " << start.MinDurationMillis << ", Photos [";
  for (const RPhotos& photo : start.Photos) {
    *out << "{\"" << photo.Type_ << "\", \"" << photo.Name << "\", " << photo.IsRequired << "}";
  }
  *out << "], Result ";
  PrintTo(start.Result, out);
  *out << "}";
}

// Flags print as 1 or 0 because the stream is not switched to boolalpha. The date is cut to whole
// seconds, so a difference in milliseconds does not show in the text.
inline void PrintTo(const RMeasurementInfoResponse& info, std::ostream* out) {
  const RVozidlo& v = info.Vozidlo;
  *out << "{IsXmlRequired " << info.IsXmlRequired << ", \"" << info.CisloProtokolu << "\", \""
       << info.CisloMechanika << "\", \"" << info.JmenoMechanika << "\", \"" << info.DruhMereni
       << "\", \"" << info.EmisniSystem << "\", \"" << info.PalivoZakladni << "\", \""
       << info.PalivoAlternativni << "\", Vozidlo {\"" << v.VIN << "\", \"" << v.RegistracniZnacka
       << "\", \"" << v.TovarniZnacka << "\", \"" << v.TypVozidla << "\", \"" << v.DruhVozidla
       << "\", \"" << v.KategorieVozidla << "\", \"" << v.TypMotoru << "\", \"" << v.CisloMotoru
       << "\", " << v.RokVyroby << ", "
       << Poco::DateTimeFormatter::format(v.DatumPrvniRegistrace, "%Y-%m-%d %H:%M:%S")
       << "}, MericiPristroje [";
  for (const RMericiPristroje& p : info.MericiPristroje) {
    *out << "{\"" << p.Vyrobce << "\", \"" << p.Typ << "\", \"" << p.Verze << "\"}";
  }
  *out << "], IsPhotoRequired " << info.IsPhotoRequired << ", Result ";
  PrintTo(info.Result, out);
  *out << "}";
}

inline void PrintTo(const RRegistrationResponse& r, std::ostream* out) {
  *out << "{\"" << r.Environment << "\", \"" << r.Station << "\", \"" << r.Scheme << "\", \""
       << r.Host << "\", \"" << r.Port << "\", \"" << r.DeviceToken << "\", Result ";
  PrintTo(r.Result, out);
  *out << "}";
}
