// The base address and the request bodies of ISTP-SC.
#include <Poco/FileStream.h>
#include <Poco/JSON/Array.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <sstream>

#include "config/uNastaveni.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"

namespace {

// A line of 76 characters is 19 groups of four, made from 57 bytes. The value must stay a multiple
// of four, because AppendBase64Lines breaks only between groups. TRequestBody counts on the same
// 19 groups when it computes the content length, so the two have to change together.
constexpr int kBase64LineLength = 76;

}  // namespace

std::string GetISTPAddress() {
  const TISTPSetup istp = ISTPSettings();
  return istp.Protocol + "://" + istp.Host + ":" + std::to_string(istp.Port);
}

// A random UUID in upper case within braces. If Poco cannot make one, the result is an empty
// string instead of an exception, and the request is still built.
std::string NewRequestID() {
  try {
    const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
    return "{" + Poco::toUpper(uuid.toString()) + "}";
  } catch (const Poco::Exception&) {
    return "";
  }
}

Poco::JSON::Object NewISTPRequest() { return Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER); }

// The builders below set their own members first and end here, so in an object from NewISTPRequest
// the envelope comes last in the text. The identifier is returned as well as set, for callers that
// need to know it.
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

// The photo is read and encoded in memory. A file that cannot be read throws while AJson holds the
// inspection code but neither photo nor envelope, so such an object must not be sent.
std::string BuildPhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                              const std::string& APhotoType, const std::string& AFileName) {
  AJson.set("inspectionCode", AInspectionCode);
  AJson.set("base64", FileToBase64(AFileName));
  AJson.set("photoType", Poco::toLower(APhotoType));
  return AddRequestEnvelope(AJson);
}

std::string BuildPhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                              const std::string& APhotoType) {
  AJson.set("inspectionCode", AInspectionCode);
  // A marker stands in for the photo. PhotoRequestBody splits the JSON text at it and the photo is
  // encoded between the halves during sending, so this object belongs to the ISTPExchange overload
  // that takes the photo; the other one would send the marker itself.
  AJson.set("base64", kISTPPhotoBytes);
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
  // AData goes in unchanged, so the caller must have encoded it already.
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
  std::string bytes;
  Poco::StreamCopier::copyToString(file, bytes);
  // A read error ends the copy by marking the stream bad; without this check a shortened file
  // would be encoded as if it were whole.
  if (file.bad()) throw Poco::ReadFileException(AFileName);
  std::string base64;
  AppendBase64Lines(bytes, "\r\n", base64);
  return base64;
}

void AppendBase64Lines(std::string_view ABytes, std::string_view ALineBreak, std::string& AText) {
  // Photos are megabytes: one pass over a table instead of Poco's encoder stream, which costs a
  // stream call per character. Standard alphabet, "=" padding.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Groups round up. For 58 bytes there are 20 groups and one break: 76 characters, the break,
  // then four characters ending in "==". Empty input is tested apart, since groups - 1 would wrap
  // round.
  const std::size_t groups = (ABytes.size() + 2) / 3;
  const std::size_t per_line = kBase64LineLength / 4;
  const std::size_t breaks = groups == 0 ? 0 : (groups - 1) / per_line;
  // Written through a pointer into text sized once: an append per character costs a capacity
  // check each.
  const std::size_t start = AText.size();
  AText.resize(start + groups * 4 + breaks * ALineBreak.size());
  char* out = AText.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(ABytes.data());
  for (std::size_t group = 0; group < groups; ++group) {
    // Breaks stand only between lines, so a caller that appends in pieces adds the break between
    // them itself.
    if (group > 0 && group % per_line == 0)
      out = std::copy(ALineBreak.begin(), ALineBreak.end(), out);
    const std::size_t at = group * 3;
    const std::size_t left = ABytes.size() - at;
    const unsigned value =
        (in[at] << 16) | (left > 1 ? in[at + 1] << 8 : 0) | (left > 2 ? in[at + 2] : 0);
    *out++ = kAlphabet[(value >> 18) & 63];
    *out++ = kAlphabet[(value >> 12) & 63];
    *out++ = left > 1 ? kAlphabet[(value >> 6) & 63] : '=';
    *out++ = left > 2 ? kAlphabet[value & 63] : '=';
  }
}
