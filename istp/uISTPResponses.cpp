// Reading ISTP-SC answers into their records, and turning them into answer pairs.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Query.h>

#include <limits>

#include "config/uCommon.h"
#include "istp/uISTP.h"

// Being a Poco::IOException, it is also caught by handlers for Poco::Exception; a handler meant
// for this type alone has to stand before those, as in SendRequest.
POCO_IMPLEMENT_EXCEPTION(TISTPError, Poco::IOException, "ISTP-SC")

namespace {

using Poco::Dynamic::Var;

/// Members of one JSON object found by dotted paths ("result.outputs"). Reading a member that is
/// missing or of another type leaves the target as it was.
class TMembers {
 public:
  /// An object; anything else has no members.
  explicit TMembers(const Var& value) {
    // extract throws on a type mismatch, so the exact type is tested first. For an array, a number
    // or an empty Var, object_ stays null and Find returns an empty Var for every path.
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
      object_ = value.extract<Poco::JSON::Object::Ptr>();
    }
  }

  /// The members of an answer text; a text that is not JSON has none.
  static TMembers OfText(const std::string& text) {
    // Text that does not parse thus reads like an answer without "result.isSuccess", and the
    // parsers return an unsuccessful response for it instead of throwing.
    try {
      return TMembers(Poco::JSON::Parser().parse(text));
    } catch (const Poco::Exception&) {
      return TMembers(Var());
    }
  }

  Var Find(const std::string& path) const {
    return object_ ? Poco::JSON::Query(object_).find(path) : Var();
  }

  void Read(const std::string& path, std::string& text) const {
    const Var value = Find(path);
    if (value.isString()) text = value.extract<std::string>();
  }

  void Read(const std::string& path, bool& flag) const {
    const Var value = Find(path);
    if (value.isBoolean()) flag = value.extract<bool>();
  }

  void Read(const std::string& path, int& number) const {
    const Var value = Find(path);
    // Poco also reports a boolean as an integer; without the second test a JSON true would be read
    // as 1.
    if (!value.isInteger() || value.isBoolean()) return;
    try {
      // The value is widened first and then checked: 3000000000 fits 64 bits but not an int, so
      // the target keeps its old value instead of a wrapped one.
      const auto wide = value.convert<Poco::Int64>();
      if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max()) {
        number = static_cast<int>(wide);
      }
    } catch (const Poco::RangeException&) {
      // Beyond 64 bits: not an Integer either.
    }
  }

  /// A date-time text; text that does not convert gives MinDateTime.
  void Read(const std::string& path, Poco::DateTime& date_time) const {
    const Var value = Find(path);
    // A missing date and an unreadable one differ: the first leaves the target alone, the second
    // overwrites it with MinDateTime.
    if (!value.isString()) return;
    try {
      date_time = TextToDateTime(value.extract<std::string>(), MinDateTime());
    } catch (const Poco::SyntaxException&) {
      date_time = MinDateTime();
    }
  }

  /// The elements of an array that the answer must carry; throws TISTPError naming the path.
  std::vector<TMembers> RequiredArray(const std::string& path) const {
    const Var value = Find(path);
    // An empty array passes. A missing member, a null or an object throws, so a malformed answer
    // is not mistaken for an empty list.
    if (value.type() != typeid(Poco::JSON::Array::Ptr)) {
      throw TISTPError("the answer lacks the array \"" + path + "\"");
    }
    std::vector<TMembers> elements;
    for (const Var& element : *value.extract<Poco::JSON::Array::Ptr>()) {
      // An element that is not an object still takes its place, as a set without members, so the
      // record read from it keeps its defaults.
      elements.emplace_back(element);
    }
    return elements;
  }

 private:
  Poco::JSON::Object::Ptr object_;
};

// The common part of the answers, read before anything specific to one of them. Without a boolean
// "result.isSuccess" the cleared response is returned at once. With one, even false,
// "result.outputs" becomes mandatory and its absence throws TISTPError.
RBaseResponse ReadBaseResponse(const TMembers& answer) {
  RBaseResponse response;
  ClearBaseResponse(response);
  const Var is_success = answer.Find("result.isSuccess");
  if (!is_success.isBoolean()) return response;
  response.IsSuccess = is_success.extract<bool>();
  for (const TMembers& item : answer.RequiredArray("result.outputs")) {
    ROutput output;
    item.Read("code", output.Code);
    item.Read("message", output.Msg);
    response.Outputs.push_back(output);
  }
  return response;
}

// Members that the answer lacks leave the fields of vozidlo as the caller passed them.
void ReadVozidlo(const TMembers& answer, RVozidlo& vozidlo) {
  const std::string at = "smeInspectionInfo.vozidlo.";
  answer.Read(at + "vin", vozidlo.VIN);
  answer.Read(at + "registracniZnacka", vozidlo.RegistracniZnacka);
  answer.Read(at + "tovarniZnacka", vozidlo.TovarniZnacka);
  answer.Read(at + "typVozidla", vozidlo.TypVozidla);
  answer.Read(at + "druhVozidla", vozidlo.DruhVozidla);
  answer.Read(at + "kategorieVozidla", vozidlo.KategorieVozidla);
  answer.Read(at + "typMotoru", vozidlo.TypMotoru);
  answer.Read(at + "cisloMotoru", vozidlo.CisloMotoru);
  answer.Read(at + "rokVyroby", vozidlo.RokVyroby);
  answer.Read(at + "datumPrvniRegistrace", vozidlo.DatumPrvniRegistrace);
}

}  // namespace

void ClearBaseResponse(RBaseResponse& AResponse) { AResponse = RBaseResponse{}; }

RBaseResponse ParseBaseResponse(const std::string& AText) {
  return ReadBaseResponse(TMembers::OfText(AText));
}

RStartResponse ParseStartResponse(const std::string& AText) {
  const TMembers answer = TMembers::OfText(AText);
  RStartResponse start;
  start.Result = ReadBaseResponse(answer);
  // A refused request need not carry "inspectionInfo", so the required array below is looked for
  // only after success. On success a missing text or number keeps its default, while a missing
  // "photos" throws.
  if (!start.Result.IsSuccess) return start;
  answer.Read("inspectionInfo.registrationPlate", start.RegistrationPlate);
  answer.Read("inspectionInfo.mark", start.Mark);
  answer.Read("inspectionInfo.markType", start.MarkType);
  answer.Read("inspectionInfo.minDurationMillis", start.MinDurationMillis);
  for (const TMembers& item : answer.RequiredArray("inspectionInfo.photos")) {
    RPhotos photo;
    item.Read("type", photo.Type_);
    item.Read("name", photo.Name);
    item.Read("isRequired", photo.IsRequired);
    start.Photos.push_back(photo);
  }
  return start;
}

RMeasurementInfoResponse ParseMeasurementInfoResponse(const std::string& AText) {
  const TMembers answer = TMembers::OfText(AText);
  RMeasurementInfoResponse info;
  info.Result = ReadBaseResponse(answer);
  // Stops here on failure for the same reason as in ParseStartResponse: "mericiPristoroje" is
  // demanded only from a successful answer.
  if (!info.Result.IsSuccess) return info;
  const std::string at = "smeInspectionInfo.";
  answer.Read(at + "isXmlRequired", info.IsXmlRequired);
  answer.Read(at + "cisloProtokolu", info.CisloProtokolu);
  answer.Read(at + "cisloMechanika", info.CisloMechanika);
  answer.Read(at + "jmenoMechanika", info.JmenoMechanika);
  answer.Read(at + "druhMereni", info.DruhMereni);
  answer.Read(at + "emisniSystem", info.EmisniSystem);
  answer.Read(at + "palivoZakladni", info.PalivoZakladni);
  answer.Read(at + "palivoAlternativni", info.PalivoAlternativni);
  ReadVozidlo(answer, info.Vozidlo);
  for (const TMembers& item : answer.RequiredArray(at + "mericiPristoroje")) {
    RMericiPristroje pristroj;
    item.Read("vyrobce", pristroj.Vyrobce);
    item.Read("typ", pristroj.Typ);
    item.Read("verze", pristroj.Verze);
    info.MericiPristroje.push_back(pristroj);
  }
  answer.Read(at + "isPhotoRequired", info.IsPhotoRequired);
  return info;
}

// Beyond the outputs no array is required, so a successful answer with missing registration
// members yields defaults and no exception; the caller has to check what it needs.
RRegistrationResponse ParseRegistrationResponse(const std::string& AText) {
  const TMembers answer = TMembers::OfText(AText);
  RRegistrationResponse registration;
  registration.Result = ReadBaseResponse(answer);
  if (!registration.Result.IsSuccess) return registration;
  answer.Read("registration.environment", registration.Environment);
  answer.Read("registration.station", registration.Station);
  answer.Read("registration.scheme", registration.Scheme);
  answer.Read("registration.host", registration.Host);
  answer.Read("registration.port", registration.Port);
  answer.Read("registration.deviceToken", registration.DeviceToken);
  return registration;
}

// In an output the code names the kind and the message holds the value. The items NumericCode with
// "205" and UserMessage with "Refused" become the pair "205", "Refused". Other codes are skipped,
// and of duplicates the last one wins.
ROutput GetISTPOutputs(const RBaseResponse& AResponse) {
  ROutput pair;
  for (const ROutput& item : AResponse.Outputs) {
    if (item.Code == "NumericCode") pair.Code = item.Msg;
    if (item.Code == "UserMessage") pair.Msg = item.Msg;
  }
  return pair;
}

ROutput GetISTPAnswer(const RBaseResponse& AResponse) {
  ROutput pair = GetISTPOutputs(AResponse);
  if (AResponse.IsSuccess) {
    // Success replaces any NumericCode that the answer carried, but keeps its UserMessage.
    pair.Code = "100";
    if (pair.Msg.empty()) pair.Msg = "OK";
  } else if (pair.Code.empty()) {
    // A failure without a number repeats its message as the code. If it has no message either,
    // both stay empty.
    pair.Code = pair.Msg;
  }
  return pair;
}
