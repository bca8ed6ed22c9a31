// The link to the station's ISTP-SC terminal: answer records, request bodies, answer parsers,
// the server's error texts, the parser of scanned codes and the exchange itself.
//
// Every operation is stateless and safe on any thread: each exchange owns its JSON object,
// body and HTTP client. The ISTP settings are read through ISTPSettings() (config/uNastaveni.h).
#pragma once

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Records

/// One item of "result.outputs"; also the answer pair (code, message) of a handler.
struct ROutput {
  std::string Code;
  std::string Msg;
  bool operator==(const ROutput&) const = default;
};

/// The result part of every ISTP-SC answer.
struct RBaseResponse {
  std::vector<std::string> ItemOutputs;  // nothing fills it
  std::vector<ROutput> Outputs;
  bool IsSuccess = false;
  bool operator==(const RBaseResponse&) const = default;
};

/// A photo that ISTP-SC asks for when an inspection starts.
struct RPhotos {
  std::string Type_;
  std::string Name;
  bool IsRequired = false;
  bool operator==(const RPhotos&) const = default;
};

/// The answer to the inspection start.
struct RStartResponse {
  std::string RegistrationPlate;
  std::string Mark;
  std::string MarkType;
  int MinDurationMillis = 0;
  std::vector<RPhotos> Photos;
  RBaseResponse Result;
  bool operator==(const RStartResponse&) const = default;
};

/// The vehicle of an emission measurement.
struct RVozidlo {
  std::string VIN;
  std::string RegistracniZnacka;
  std::string TovarniZnacka;
  std::string TypVozidla;
  std::string DruhVozidla;
  std::string KategorieVozidla;
  std::string TypMotoru;
  std::string CisloMotoru;
  int RokVyroby = 0;
  Poco::DateTime DatumPrvniRegistrace{1900, 1, 1};
  bool operator==(const RVozidlo&) const = default;
};

/// One measuring instrument.
struct RMericiPristroje {
  std::string Vyrobce;
  std::string Typ;
  std::string Verze;
  bool operator==(const RMericiPristroje&) const = default;
};

/// The answer to the measurement information call. Both flags are true unless the answer says
/// otherwise.
struct RMeasurementInfoResponse {
  bool IsXmlRequired = true;
  std::string CisloProtokolu;
  std::string CisloMechanika;
  std::string JmenoMechanika;  // surname first
  std::string DruhMereni;
  std::string EmisniSystem;
  std::string PalivoZakladni;
  std::string PalivoAlternativni;
  RVozidlo Vozidlo;
  std::vector<RMericiPristroje> MericiPristroje;
  bool IsPhotoRequired = true;
  RBaseResponse Result;
  bool operator==(const RMeasurementInfoResponse&) const = default;
};

/// The answer to the device registration.
struct RRegistrationResponse {
  std::string Environment;
  std::string Station;
  std::string Scheme;
  std::string Host;
  std::string Port;
  std::string DeviceToken;
  RBaseResponse Result;
  bool operator==(const RRegistrationResponse&) const = default;
};

/// The kinds of a scanned code (RNactenyKod::Druh), by the form it has. A technician code and an
/// inspection code of one start have the same kind when they belong together.
enum TCodeKind : int {
  kUnknownCode = 0,          // no known form
  kTechnicalInspection = 3,  // a technician; a technical inspection
  kStkEmission = 4,          // a mechanic of an inspection station (station number "00..."); an
                             // emission measurement within an inspection
  kEmission = 5,             // a mechanic of an emission station; an emission measurement
  kPersonalCode = 6,         // a user's personal code (technician side only)
};

/// Whether a code kind is one of an emission measurement.
inline bool IsMeasurementKind(int ADruh) { return ADruh == kStkEmission || ADruh == kEmission; }

/// The modes of an inspection code (DruhProhlidky), told by the offset of its month.
enum TInspectionMode : int {
  kModeOnline = 0,
  kModeOffline = 1,             // prepared off-line by the station's desktop application
  kModeOfflineThroughIstp = 2,  // prepared off-line through ISTP-SC
};

/// A scanned code after ParseCode. ID, Jmeno and Novy are never set by the parser.
struct RNactenyKod {
  bool Valid = false;
  std::string Kod;                  // exactly as received
  int Druh = kUnknownCode;          // a TCodeKind
  int DruhProhlidky = kModeOnline;  // a TInspectionMode
  bool IsOffline = false;
  int Rok = 0;  // two digits
  int Mesic = 0;
  std::string Stanice;
  int ID = 0;
  std::string Jmeno;
  bool Novy = false;
  bool operator==(const RNactenyKod&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Scanned codes and texts

/// Which side a scanned code comes from.
enum class TParseKind { Technician = 0, Inspection = 1 };

/// Characters of the database columns that hold scanned codes (`User_` code columns,
/// `Jobs.protocolNumber`).
inline constexpr std::size_t kMaxCodeLength = 30;

/// Parses a technician code or an inspection code. Never fails: a text of a known length in a
/// wrong form is not Valid, nor is one longer than kMaxCodeLength; a text of any other length is
/// Valid with Druh 0. Lengths and positions count characters (UTF-8 decoded; a byte that is not
/// UTF-8 counts as one).
RNactenyKod ParseCode(TParseKind AKind, const std::string& AKod);

/// The byte lengths by which the old procedures know an inspection code and a measurement code.
inline constexpr std::size_t kOldInspectionCodeLength = 18;
inline constexpr std::size_t kOldMeasurementCodeLength = 20;

/// An inspection code as the old procedures read it: known by its length in bytes alone, its form
/// unchecked, its parts the bytes where ParseCode finds them in a valid code of that length.
struct ROldKod {
  /// kTechnicalInspection for kOldInspectionCodeLength bytes; kStkEmission or kEmission (by
  /// Stanice, as ParseCode tells them) for kOldMeasurementCodeLength; else kUnknownCode, and the
  /// parts are empty.
  int Druh = kUnknownCode;
  std::string Stanice;
  std::string RokText;    // the two characters of the year
  std::string MesicText;  // the two characters of the month, its off-line offset included

  /// The two-digit year, and the month without its offset by the old month rule
  /// (DecodeMonthType). Each throws Poco::SyntaxException naming its characters when they are
  /// not a number as Poco::NumberParser reads one.
  int Rok() const;
  int Mesic() const;
  /// As Rok and Mesic, but characters that are not a number read as 0.
  int RokOrZero() const;
  int MesicOrZero() const;
  /// The mode (a TInspectionMode) by the old month rule; kModeOnline when the month is not a
  /// number.
  int DruhProhlidky() const;
  bool IsOffline() const { return DruhProhlidky() != kModeOnline; }
};

/// Reads an inspection code the old procedures' way. Never fails.
ROldKod ReadOldCode(const std::string& AKod);

/// The characters of a UTF-8 text, as the code parser counts them: a byte that is not UTF-8
/// counts as one character (U+FFFD).
std::u32string Characters(const std::string& text);

/// The old month rule: 51 to 62 and 71 to 82 lose their offset and give mode kModeOffline or
/// kModeOfflineThroughIstp; any other month stays and gives mode kModeOnline.
int DecodeMonthType(int& AMonth);

/// The code in decimal, "/" and the server's Czech text for it; empty for a code not in the table.
std::string GetErrorText(int ACode);

// ---------------------------------------------------------------------------------------------
// Requests

/// Protocol + "://" + host + ":" + port of the ISTP settings, without a trailing slash.
std::string GetISTPAddress();

/// A new GUID in the 38-character form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case
/// hexadecimal digits); empty when none can be made.
std::string NewRequestID();

/// A new, empty request body that writes its pairs in the order they are added. Every Build
/// operation below expects such an object.
Poco::JSON::Object NewISTPRequest();

/// Appends "reguestID", "deviceToken" (the stored token in braces) and "gps" (empty array);
/// returns the request identifier.
std::string AddRequestEnvelope(Poco::JSON::Object& AJson);

/// "inspectionCode", "userCode", envelope. Returns the request identifier.
std::string BuildStartRequest(Poco::JSON::Object& AJson, const std::string& AUserCode,
                              const std::string& AInspectionCode);
/// "inspectionCode", "userCode", envelope.
void BuildCloseRequest(Poco::JSON::Object& AJson, const std::string& AUserCode,
                       const std::string& AInspectionCode);
/// "inspectionCode", envelope. Returns the request identifier.
std::string BuildMeasurementInfoRequest(Poco::JSON::Object& AJson,
                                        const std::string& AInspectionCode);
/// "inspectionCode", "base64" (FileToBase64 of AFileName), "photoType" in lower case, envelope.
/// Returns the request identifier; throws Poco::FileException when the file cannot be read.
std::string BuildPhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                              const std::string& APhotoType, const std::string& AFileName);
/// The value of "base64" in a photo request whose photo is in memory: ISTPExchange with the
/// photo's bytes writes their Base64 text in its place.
inline constexpr char kISTPPhotoBytes[] = "@tavrix-photo-bytes@";
/// "inspectionCode", "base64" (kISTPPhotoBytes), "photoType" in lower case, envelope, for
/// ISTPExchange with the photo's bytes. Returns the request identifier.
std::string BuildPhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                              const std::string& APhotoType);
/// "inspectionCode", "photoType" in lower case, envelope. Returns the request identifier.
std::string BuildDeletePhotoRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                                    const std::string& APhotoType);
/// "inspectionCode", "userCode", "base64" (AData as the device sent it), "measurementType"
/// "emmission", envelope. Returns the request identifier.
std::string BuildMeasurementRequest(Poco::JSON::Object& AJson, const std::string& AInspectionCode,
                                    const std::string& AUserCode, const std::string& AData);
/// "appName", "appManufacturer", "platform", "versionOS" (the operating system's name),
/// "deviceType", envelope.
void BuildRegistrationRequest(Poco::JSON::Object& AJson);

/// Standard Base64 of the file's bytes in lines of 76 characters separated by CR LF. AFileName
/// is in the system's (Windows) form or native; throws Poco::FileException when it cannot be read.
std::string FileToBase64(const std::string& AFileName);
/// Appends the standard Base64 of ABytes in lines of 76 characters with ALineBreak between them.
void AppendBase64Lines(std::string_view ABytes, std::string_view ALineBreak, std::string& AText);

// ---------------------------------------------------------------------------------------------
// Answers

/// Raised when an exchange with ISTP-SC fails (no connection, time-out; the cause is nested)
/// or when a successful answer lacks a member that must be an array (the message names it).
POCO_DECLARE_EXCEPTION(, TISTPError, Poco::IOException)

/// Sets AResponse to no outputs, no item outputs, IsSuccess false.
void ClearBaseResponse(RBaseResponse& AResponse);

/// Each parser reads an answer text. A text that is not JSON, or lacks a Boolean
/// "result.isSuccess", gives the cleared record; the typed parsers read their members only when
/// "result.isSuccess" is true, and a member that is missing or of another type keeps its cleared
/// value. A required array that is missing throws TISTPError naming its path: "result.outputs"
/// (whenever "result.isSuccess" is present), "inspectionInfo.photos",
/// "smeInspectionInfo.mericiPristoroje".
RBaseResponse ParseBaseResponse(const std::string& AText);
RStartResponse ParseStartResponse(const std::string& AText);
RMeasurementInfoResponse ParseMeasurementInfoResponse(const std::string& AText);
RRegistrationResponse ParseRegistrationResponse(const std::string& AText);

/// Code := the message of the last "NumericCode" item, Msg := that of the last "UserMessage".
ROutput GetISTPOutputs(const RBaseResponse& AResponse);
/// The answer pair: on success "100" and the user message or "OK"; on failure the numeric code,
/// or the message when there is no code.
ROutput GetISTPAnswer(const RBaseResponse& AResponse);

// ---------------------------------------------------------------------------------------------
// Exchange

/// One call of ISTP-SC: method, path and time-outs in milliseconds. A read time-out of 0 sets
/// none, so the client's default kISTPDefaultReadTimeout applies.
struct TISTPCall {
  const char* Method;
  const char* Path;
  int ConnectTimeout;
  int ReadTimeout;
};

/// The client's own read time-out, for the calls that set none.
inline constexpr int kISTPDefaultReadTimeout = 60000;

inline constexpr TISTPCall kISTPInspectionStart{"POST", "/api/inspection/start", 10000, 10000};
/// Measurement information of the new start procedure, and of the old one.
inline constexpr TISTPCall kISTPMeasurementInfo{"POST", "/api/inspection/measurement/info", 10000,
                                                0};
inline constexpr TISTPCall kISTPMeasurementInfoOld{"POST", "/api/inspection/measurement/info",
                                                   10000, 10000};
inline constexpr TISTPCall kISTPInspectionClose{"POST", "/api/inspection/close", 10000, 0};
/// Photo of the new photo procedure, and of the old one.
inline constexpr TISTPCall kISTPPhoto{"POST", "/api/inspection/photo", 10000, 10000};
inline constexpr TISTPCall kISTPPhotoOld{"POST", "/api/inspection/photo", 10000, 0};
inline constexpr TISTPCall kISTPDeletePhoto{"DELETE", "/api/inspection/photo", 10000, 0};
inline constexpr TISTPCall kISTPMeasurement{"POST", "/api/inspection/measurement", 20000, 20000};
/// Sent to "http://" + host + ":" + port, not to GetISTPAddress.
inline constexpr TISTPCall kISTPRegistration{"POST", "/api/device/registration", 10000, 0};

/// What an exchange brought back: the HTTP status and, only for status 200, the answer text.
struct TISTPReply {
  int Status = 0;
  std::string Body;
};

/// Sends AJson (compact, in the station's ANSI code page, Content-Type "application/json") with
/// ACall's method to AAddress + ACall.Path on a fresh connection. An answer with a status other
/// than 200 is not read. Only "http" addresses are served. Throws TISTPError when the exchange
/// fails; the connection is closed in every case.
TISTPReply ISTPExchange(const TISTPCall& ACall, const std::string& AAddress,
                        const Poco::JSON::Object& AJson);
/// The same for a request whose "base64" member is kISTPPhotoBytes: that member's text is the
/// Base64 of APhoto (as FileToBase64 writes it), encoded piece by piece straight into the
/// connection, so that no text of the whole photo is ever made.
TISTPReply ISTPExchange(const TISTPCall& ACall, const std::string& AAddress,
                        const Poco::JSON::Object& AJson, std::string_view APhoto);

/// For the server's stop: closes the connection of every exchange in progress, so that it fails
/// at once, and makes new exchanges fail until ISTPAllowExchanges. Safe from any thread.
void ISTPAbortExchanges();
void ISTPAllowExchanges();

/// How the latest exchange with ISTP-SC ended, for the station's state page.
struct TISTPExchangeRecord {
  Poco::DateTime Time;  // local, when it ended
  std::string Path;     // the call's path, such as "/api/inspection/start"
  std::string Result;   // "HTTP " and the status, or the failure's message
};

/// The latest exchange that ended; empty before the first. Safe from any thread.
std::optional<TISTPExchangeRecord> ISTPLastExchange();
