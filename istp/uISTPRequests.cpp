// The base address and the request bodies of ISTP-SC.
#include <Poco/Base64Encoder.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Array.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

#include <sstream>

#include "config/uNastaveni.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"

namespace {

constexpr int kBase64LineLength = 76;

}  // namespace

std::string GetISTPAddress() {
  const TISTPSetup istp = ISTPSettings();
  return istp.Protocol + "://" + istp.Host + ":" + std::to_string(istp.Port);
}

std::string NewRequestID() {
  try {
    const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
    return "{" + Poco::toUpper(uuid.toString()) + "}";
  } catch (const Poco::Exception&) {
    return "";
  }
}

Poco::JSON::Object NewISTPRequest() { return Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER); }

std::string AddRequestEnvelope(Poco::JSON::Object& AJson) {
  const std::string request_id = NewRequestID();
  AJson.set("reguestID", request_id);
  AJson.set("deviceToken", "{" + ISTPSettings().DeviceToken + "}");
  AJson.set("gps", Poco::JSON::Array());
  return request_id;
}

std::string BuildStartRequest(Poco::JSON::Object& AJson, const std::string& AUserCode,
                              const std::string& AInspectionCode) {
  AJson.set("inspectionCode", AInspectionCode);
  AJson.set("userCode", AUserCode);
  return AddRequestEnvelope(AJson);
}

void BuildCloseRequest(Poco::JSON::Object& AJson, const std::string& AUserCode,
                       const std::string& AInspectionCode) {
  AJson.set("inspectionCode", AInspectionCode);
  AJson.set("userCode", AUserCode);
  AddRequestEnvelope(AJson);
}

std::string BuildMeasurementInfoRequest(Poco::JSON::Object& AJson,
                                        const std::string& AInspectionCode) {
  AJson.set("inspectionCode", AInspectionCode);
  return AddRequestEnvelope(AJson);
}

std::string BuildPhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                              const std::string& APhotoType, const std::string& AFileName) {
  AJson.set("inspectionCode", AInspectionCode);
  AJson.set("base64", FileToBase64(AFileName));
  AJson.set("photoType", Poco::toLower(APhotoType));
  return AddRequestEnvelope(AJson);
}

std::string BuildDeletePhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                                    const std::string& APhotoType) {
  AJson.set("inspectionCode", AInspectionCode);
  AJson.set("photoType", Poco::toLower(APhotoType));
  return AddRequestEnvelope(AJson);
}

std::string BuildMeasurementRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                                    const std::string& AUserCode, const std::string& AData) {
  AJson.set("inspectionCode", AInspectionCode);
  AJson.set("userCode", AUserCode);
  AJson.set("base64", AData);
  AJson.set("measurementType", "emmission");
  return AddRequestEnvelope(AJson);
}

void BuildRegistrationRequest(Poco::JSON::Object& AJson) {
  AJson.set("appName", "Tavrix Server");
  AJson.set("appManufacturer", "Velmont");
  AJson.set("platform", "Windows");
  // The caption that the system-information lookup reports for the operating system.
  AJson.set("versionOS", platform::OperatingSystemName());
  AJson.set("deviceType", "PC");
  AddRequestEnvelope(AJson);
}

std::string FileToBase64(const std::string& AFileName) {
  Poco::FileInputStream file(platform::NativePath(AFileName));
  std::ostringstream text;
  {
    Poco::Base64Encoder encoder(text);
    encoder.rdbuf()->setLineLength(kBase64LineLength);
    Poco::StreamCopier::copyStream(file, encoder);
    encoder.close();
  }
  if (file.bad()) throw Poco::ReadFileException(AFileName);
  std::string base64 = text.str();
  // The encoder ends a full last line with a line break; line breaks only separate lines.
  if (base64.ends_with("\r\n")) base64.resize(base64.size() - 2);
  return base64;
}
