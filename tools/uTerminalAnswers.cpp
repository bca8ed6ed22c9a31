// The JSON answers of the substitute terminal and the demo station's script.
#include "tools/uTerminalAnswers.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/StringTokenizer.h>

#include <sstream>

#include "config/uCommon.h"

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Without this option Poco sorts the members by name; with it they appear in the order of the set
// calls.
Object::Ptr NewObject() { return Poco::makeShared<Object>(Poco::JSON_PRESERVE_KEY_ORDER); }

Object::Ptr Result(const TTerminalAnswer& answer) {
  Array::Ptr outputs = Poco::makeShared<Array>();
  for (const ROutput& output : answer.Outputs) {
    Object::Ptr item = NewObject();
    item->set("code", output.Code);
    item->set("message", output.Msg);
    outputs->add(item);
  }
  Object::Ptr result = NewObject();
  result->set("isSuccess", answer.IsSuccess);
  // Set even when there are no outputs, so the client then finds an empty array and not a missing
  // member.
  result->set("outputs", outputs);
  return result;
}

Object::Ptr InspectionInfo(const RStartResponse& start) {
  Array::Ptr photos = Poco::makeShared<Array>();
  for (const RPhotos& photo : start.Photos) {
    Object::Ptr item = NewObject();
    item->set("type", photo.Type_);
    item->set("name", photo.Name);
    item->set("isRequired", photo.IsRequired);
    photos->add(item);
  }
  Object::Ptr info = NewObject();
  info->set("registrationPlate", start.RegistrationPlate);
  info->set("mark", start.Mark);
  info->set("markType", start.MarkType);
  info->set("minDurationMillis", start.MinDurationMillis);
  info->set("photos", photos);
  return info;
}

Object::Ptr Vozidlo(const RVozidlo& vozidlo) {
  Object::Ptr info = NewObject();
  info->set("vin", vozidlo.VIN);
  info->set("registracniZnacka", vozidlo.RegistracniZnacka);
  info->set("tovarniZnacka", vozidlo.TovarniZnacka);
  info->set("typVozidla", vozidlo.TypVozidla);
  info->set("druhVozidla", vozidlo.DruhVozidla);
  info->set("kategorieVozidla", vozidlo.KategorieVozidla);
  info->set("typMotoru", vozidlo.TypMotoru);
  info->set("cisloMotoru", vozidlo.CisloMotoru);
  info->set("rokVyroby", vozidlo.RokVyroby);
  // Converted to text here, so the form of the date is decided by DateTimeToXmlText and not by how
  // Poco would print a DateTime.
  info->set("datumPrvniRegistrace", DateTimeToXmlText(vozidlo.DatumPrvniRegistrace));
  return info;
}

Object::Ptr SmeInspectionInfo(const RMeasurementInfoResponse& measurement,
                              const std::string& inspection_code) {
  Array::Ptr pristroje = Poco::makeShared<Array>();
  for (const RMericiPristroje& pristroj : measurement.MericiPristroje) {
    Object::Ptr item = NewObject();
    item->set("vyrobce", pristroj.Vyrobce);
    item->set("typ", pristroj.Typ);
    item->set("verze", pristroj.Verze);
    pristroje->add(item);
  }
  Object::Ptr info = NewObject();
  info->set("isXmlRequired", measurement.IsXmlRequired);
  // The fallback lets one script serve many inspections: each answer then carries the code that
  // its own request asked about.
  info->set("cisloProtokolu",
            measurement.CisloProtokolu.empty() ? inspection_code : measurement.CisloProtokolu);
  info->set("cisloMechanika", measurement.CisloMechanika);
  info->set("jmenoMechanika", measurement.JmenoMechanika);
  info->set("druhMereni", measurement.DruhMereni);
  info->set("emisniSystem", measurement.EmisniSystem);
  info->set("palivoZakladni", measurement.PalivoZakladni);
  info->set("palivoAlternativni", measurement.PalivoAlternativni);
  info->set("vozidlo", Vozidlo(measurement.Vozidlo));
  // The member is spelled so by the terminal.
  info->set("mericiPristoroje", pristroje);
  info->set("isPhotoRequired", measurement.IsPhotoRequired);
  return info;
}

Object::Ptr Registration(const RRegistrationResponse& registration) {
  Object::Ptr info = NewObject();
  info->set("environment", registration.Environment);
  info->set("station", registration.Station);
  info->set("scheme", registration.Scheme);
  info->set("host", registration.Host);
  info->set("port", registration.Port);
  info->set("deviceToken", registration.DeviceToken);
  return info;
}

/// Removes the member at a dotted path; a path that leads nowhere changes nothing.
void Omit(Object& answer, const std::string& path) {
  const Poco::StringTokenizer names(path, ".");
  Object* parent = &answer;
  // Walks down to the object that holds the last name. For "inspectionInfo.photos" it takes one
  // step, to "inspectionInfo", and "photos" is removed below; for "result" it takes none.
  for (std::size_t i = 0; i + 1 < names.count(); ++i) {
    // Gives null for a missing member and also for one that is not an object, so a path cannot
    // lead into an array such as "photos".
    Object::Ptr child = parent->getObject(names[i]);
    if (!child) return;
    // The raw pointer stays valid after `child` goes out of scope, because the enclosing object
    // still holds a reference to it.
    parent = child.get();
  }
  if (names.count() > 0) parent->remove(names[names.count() - 1]);
}

}  // namespace

std::string TerminalAnswerJson(TTerminalCall ACall, const TTerminalScript& AScript,
                               const TTerminalAnswer& AAnswer, const std::string& AInspectionCode) {
  Object answer(Poco::JSON_PRESERVE_KEY_ORDER);
  answer.set("result", Result(AAnswer));
  // A refusal carries only "result". So does a success of the photo, delete, close and measurement
  // calls, which have no information of their own.
  if (AAnswer.IsSuccess) {
    if (ACall == TTerminalCall::InspectionStart) {
      answer.set("inspectionInfo", InspectionInfo(AScript.Inspection));
    } else if (ACall == TTerminalCall::MeasurementInfo) {
      answer.set("smeInspectionInfo", SmeInspectionInfo(AScript.Measurement, AInspectionCode));
    } else if (ACall == TTerminalCall::DeviceRegistration) {
      answer.set("registration", Registration(AScript.Registration));
    }
  }
  // Done last, when every member is in place, so a path can remove anything built above, even the
  // whole "result".
  for (const std::string& path : AAnswer.Omit) Omit(answer, path);
  std::ostringstream text;
  answer.stringify(text);
  return text.str();
}

// Status stays 200: a refusal reaches the client as an ordinary JSON answer with "isSuccess"
// false, unlike the answers of WithStatus.
TTerminalAnswer Refusal(const std::string& ACode, const std::string& AMessage) {
  TTerminalAnswer answer;
  answer.IsSuccess = false;
  answer.Outputs = {{"NumericCode", ACode}, {"UserMessage", AMessage}};
  return answer;
}

// For a status other than 200 the request handler sends the reason text and builds no JSON, so the
// remaining defaults play no part.
TTerminalAnswer WithStatus(int status) {
  TTerminalAnswer answer;
  answer.Status = status;
  return answer;
}

// An empty text still counts as a body, since the optional then holds a value: the client gets
// status 200 with nothing in it. IsSuccess stays true, so a photo answered this way is still
// filed.
TTerminalAnswer WithBody(const std::string& body) {
  TTerminalAnswer answer;
  answer.Body = body;
  return answer;
}

// Answers is left empty, so every call succeeds at once and without outputs.
TTerminalScript DemoScript() {
  TTerminalScript script;
  script.Inspection.RegistrationPlate = "5A2 3456";
  script.Inspection.Mark = "ŠKODA";
  script.Inspection.MarkType = "OCTAVIA";
  // 20 minutes, that is 1200000 ms.
  script.Inspection.MinDurationMillis = 20 * 60 * 1000;
  script.Inspection.Photos = {{"PB", "Předoboční pohled", true},
                              {"ZB", "Zadoboční pohled", true},
                              {"VIN1", "VIN nebo 1. část kódu vozidla", true},
                              {"TCH", "Stav ujeté vzdálenosti", false}};

  // CisloProtokolu is not filled in, so the answer repeats the inspection code of the request as
  // the protocol number.
  RMeasurementInfoResponse& measurement = script.Measurement;
  measurement.IsXmlRequired = true;
  measurement.CisloMechanika = "CZ-M-123456-000003";
  measurement.JmenoMechanika = "Dvořák Karel";
  measurement.DruhMereni = "Pravidelné měření";
  measurement.EmisniSystem = "Řízený s OBD";
  measurement.PalivoZakladni = "BA";
  measurement.PalivoAlternativni = "";
  // The values are matched to the members by position. Most are texts, so two in the wrong order
  // would still compile and only show up in the answer.
  measurement.Vozidlo = {"TMBJG7NE5J0123456",
                         "5A2 3456",
                         "ŠKODA",
                         "OCTAVIA",
                         "Osobní automobil",
                         "M1",
                         "CJZ",
                         "A41278",
                         2018,
                         Poco::DateTime(2018, 3, 15)};
  measurement.MericiPristroje = {{"Emitron", "EA 400", "3.2.1"}, {"Emitron", "OBD 200", "1.8"}};
  measurement.IsPhotoRequired = true;

  // Also matched by position. The port is text, so it is sent as a JSON string, and the empty
  // device token is sent as "".
  script.Registration = {"SKOLENI", "3210", "http", "127.0.0.1", "44003", "", {}};
  return script;
}
