// Photo uploads from the mobile devices: "/inspectionSendPhoto2" (the new procedure),
// "/inspectionSendPhoto" and "/odeslatFoto" (the old one, or the new one for newer apps).
//
// The body is the JPEG file byte for byte. A photo on its way to ISTP-SC, and the old procedure's
// thumbnail, wait in temporary files of the request's own in TmpPath, removed on every path; the
// photo goes to ISTP-SC from the body in memory, its Base64 encoded straight into the connection.
// An off-line photo and its thumbnail are written beside their final names and renamed into place
// together, so a full disk or a crash never leaves a part of either.
#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "config/uISTPEnvironment.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "image/uJpegImage.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uDeviceAnswers.h"
#include "web/uKeyedMutex.h"
#include "web/uPhotoStore.h"
#include "web/uSqlText.h"
#include "web/uWebLogs.h"

namespace {

using schema::Jobs;

const char kUploadTitle[] = "Odeslání fotografie [inspectionPhoto]";
constexpr int kThumbnailMaxBytes = 125000;
constexpr int kThumbnailWidth = 640;

/// The old procedure's answers carry no content type of their own.
void AnswerOld(TWebResponse& response, int status, const std::string& text) {
  response.SetStatusCode(status);
  response.SetContent(text);
}

/// The schema version that tells whether Jobs has the checksum columns (from 18 on).
int DatabaseVersion() { return Firebird != nullptr ? Firebird->GetUserSetting("DBVer", 0) : 0; }
bool HasCrcColumns(int db_version) { return db_version > 17; }

bool DatabaseOpen() { return Firebird != nullptr && Firebird->IsDatabaseOpen(); }

/// CRC-32 of the bytes as FileCRC32 gives it for the file written from them.
std::string Crc32Text(const std::string& bytes) {
  Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
  crc.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc.checksum()));
  return text;
}

/// The photo's CRC-32 for the job row, where the row has the checksum columns.
std::optional<std::string> Crc32Column(const std::string& bytes, bool crc_columns) {
  return crc_columns ? std::optional<std::string>(Crc32Text(bytes)) : std::nullopt;
}

/// "verzeApp" up to its first ".", as a number; 0 when that is not a number.
int MajorVersion(const std::string& verze_app) {
  const std::string major = verze_app.substr(0, verze_app.find('.'));
  int value = 0;
  const char* begin = major.data() + (!major.empty() && major[0] == '+' ? 1 : 0);
  const char* end = major.data() + major.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && begin != end ? value : 0;
}

void PhotoSizeLines(int width, int height, std::vector<std::string>& lines) {
  char resolution[32];
  std::snprintf(resolution, sizeof resolution, "%4.1f Mpx",
                static_cast<double>(width) * height / 1000000.0);
  lines.push_back("  - výška originální foto: " + std::to_string(height) + " px");
  lines.push_back("  - šířka originální foto: " + std::to_string(width) + " px");
  lines.push_back("  - rozlišení fotografie : " + std::string(resolution));
}

/// Posts the photo to ISTP-SC from the received body. Any failure of the exchange gives
/// IsSuccess false.
RBaseResponse SendPhotoToISTP(const TISTPCall& call, const std::string& protocol,
                              const std::string& type, const std::string& body,
                              const std::string& log) {
  Poco::JSON::Object json = NewISTPRequest();
  const std::string request_id = BuildPhotoRequest(json, protocol, type);
  RBaseResponse result;
  ClearBaseResponse(result);
  ToLogLines(log, {" - GUID pro foto v ISTP  : " + request_id});
  try {
    const TISTPReply reply = ISTPExchange(call, GetISTPAddress(), json, body);
    if (reply.Status == 200) result = ParseBaseResponse(reply.Body);
  } catch (const Poco::Exception&) {
    ClearBaseResponse(result);
  }
  return result;
}

/// Whether ISTP-SC took the photo; a refusal is logged.
bool Accepted(const RBaseResponse& result, const std::string& log) {
  if (result.IsSuccess) return true;
  ToLogLines(log, {"Chyba odeslání fotografie:"});
  for (const ROutput& output : result.Outputs) {
    ToLogLines(log, {" #" + output.Code + ": " + output.Msg});
  }
  return false;
}

/// A type that no photo has: in the inspection log and in the error log.
void LogUnknownType(const std::string& log, const std::string& protocol,
                    const std::string& type_text) {
  ToLogLines(log, {" - chybný typ fotografie : " + type_text});
  ToLogLines(ErrorLogFileName(),
             {"Chybně přijatý typ foto", " - číslo protokolu foto  : " + protocol,
              " - přijatý typ fotografie: " + type_text});
}

void LogAnswerSent(const std::string& log) {
  ToLogLines(log, {"Odeslání odpovědi do zařízení", "-----------------------------",
                   " - přijetí fotografie    : 200 - OK"});
}

/// Registers the photo folder and counts the photo in the job's column of its type. A counter
/// that is still NULL (rows of the desktop programs) counts from 0.
void RecordPhoto(const std::string& protocol, const TPhotoType& type, const std::string& folder,
                 const std::optional<std::string>& crc, const std::string& log) {
  const int folder_id = RegisterFolder(folder, log);
  const std::string column = type.Code;
  TFBQuery update(Firebird->Connection(0));
  update.SQL.Add(SqlLine("UPDATE ", Jobs::kTable));
  update.SQL.Add(SqlLine("SET ", column, "=COALESCE(", column, ",0)+1, ", column,
                         Jobs::kFolderSuffix, "=:folder"));
  if (crc) update.SQL.Add(SqlLine(",", column, Jobs::kCrc32Suffix, "=:crc32"));
  update.SQL.Add(SqlLine("WHERE ", Jobs::kProtocolNumber, "=:protokol"));
  update.ParamByName("folder").SetInteger(folder_id);
  update.ParamByName("protokol").SetString(protocol);
  if (crc) update.ParamByName("crc32").SetString(*crc);
  try {
    WriteJobRow(protocol, update);
    ToLogLines(log, {" - zápis CRC foto do DB  : OK"});
  } catch (const EFBError&) {
    ToLogLines(log, {" - zápis CRC foto do DB  : CHYBA!!!"});
  }
}

/// Creates a folder; a failure shows when a file is written into it.
void CreateFolder(const std::string& folder) {
  try {
    Poco::File(platform::NativePath(folder)).createDirectories();
  } catch (const Poco::Exception&) {
  }
}

/// The off-line thumbnail of the photo; nothing when the photo does not decode into one.
std::optional<std::string> OfflineThumbnail(const std::string& photo) {
  try {
    return ThumbnailOf(photo, kThumbnailMaxBytes, 0, kThumbnailWidth).Bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// Uploads of one photo at once put their pairs in place one after the other, so that the photo
/// and the thumbnail in place always come from one upload. Keyed by the photo's final name.
TKeyedMutex& FilingLocks() {
  static TKeyedMutex locks;
  return locks;
}

/// Files an off-line photo and its thumbnail together: both are in place, or both files are as
/// they were (see ReplaceFilesTogether). Logs the photo's line, and the thumbnail's once the
/// photo's own write has worked; false when the pair is not in place.
bool FileOffline(const std::string& photo, const std::optional<std::string>& thumbnail,
                 const std::string& photo_file, const std::string& thumbnail_file,
                 const std::string& log) {
  const std::string native_photo = platform::NativePath(photo_file);
  const std::string native_thumbnail = platform::NativePath(thumbnail_file);
  // A server killed while it wrote left its temporaries here.
  platform::RemoveLeftoverTemporaries(Poco::Path(native_photo).parent().toString());
  platform::RemoveLeftoverTemporaries(Poco::Path(native_thumbnail).parent().toString());
  std::optional<std::size_t> failed = 1;  // the index of the file that failed
  if (thumbnail) {
    const TKeyedMutex::TLock lock(FilingLocks(), native_photo);
    failed =
        platform::ReplaceFilesTogether({{native_photo, photo}, {native_thumbnail, *thumbnail}});
  }
  const std::string outcome = failed ? "CHYBA" : "OK";
  ToLogLines(log, {" - přesun foto do složky : " + outcome});
  if (!failed || *failed > 0) ToLogLines(log, {" - přesun miniatury foto : " + outcome});
  return !failed;
}

/// The thumbnail of the photo into `thumbnail`; a photo that does not decode leaves no file.
void WriteThumbnail(const TTempPhotoFile& photo, const TTempPhotoFile& thumbnail, int& quality,
                    std::int64_t& size, int& width, int& height) {
  quality = 0;
  if (!MakeThumbnail(photo.Name(), thumbnail.Name(), kThumbnailMaxBytes, 0, kThumbnailWidth,
                     quality, size, width, height) &&
      quality == 0) {
    thumbnail.Remove();
  }
}

std::string ReadFileBytes(const std::string& file_name) {
  Poco::FileInputStream file(platform::NativePath(file_name));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// The old procedure's thumbnail in the job row (a binary blob).
void StoreThumbnail(const std::string& protocol, const TPhotoType& type,
                    const TTempPhotoFile& thumbnail, const std::string& log) {
  const std::string lines[] = {"Nelze uložit miniaturu foto do databáze",
                               " - číslo protokolu       : " + protocol,
                               " - typ fotografie        : " + std::string(type.Code)};
  if (!DatabaseOpen()) {
    ToLogLines(
        log, {lines[0], lines[1], lines[2], " - zjištěná chyba        : DB Tavrix není připojena"});
    return;
  }
  try {
    const std::string column = type.Code;
    TFBQuery update(Firebird->Connection(0));
    update.SQL.Add(SqlLine("UPDATE ", Jobs::kTable, " SET ", column, Jobs::kImgSuffix, "=:foto"));
    update.SQL.Add(SqlLine("WHERE ", Jobs::kProtocolNumber, "=:protokol"));
    update.ParamByName("foto").SetBlob(ReadFileBytes(thumbnail.Name()));
    update.ParamByName("protokol").SetString(protocol);
    WriteJobRow(protocol, update);
    ToLogLines(log, {" - miniatura foto do DB  : OK"});
  } catch (const std::exception&) {
    ToLogLines(ErrorLogFileName(),
               {lines[0], lines[1], lines[2],
                " - zjištěná chyba        : Nepodařilo se vytvořit MemoryStream"});
  }
}

/// The old procedure's send: an off-line photo stays here, an on-line one goes to ISTP-SC. False
/// when ISTP-SC did not take it.
bool SendOldPhoto(bool offline, const std::string& protocol, const TPhotoType& type,
                  const std::string& body, const std::string& log) {
  if (offline) {
    ToLogLines(log, {" - odeslání offline foto : "});
    return true;
  }
  return Accepted(SendPhotoToISTP(kISTPPhotoOld, protocol, type.Code, body, log), log);
}

std::string NotReceived(const std::string& type_text, const std::string& protocol) {
  return "[SRV] NOT Received: " + type_text + " / " + protocol;
}

/// The old procedure (apps up to 12, or the switch off).
void SendPhotoOld(TWebRequest& Request, TWebResponse& Response) {
  const bool crc_columns = HasCrcColumns(DatabaseVersion());
  const std::string verze_app = Request.GetFieldByName("verzeApp");
  const std::string protocol = Request.GetFieldByName("protocol");
  const std::string type_text = Request.GetFieldByName("imagetype");
  const ROldKod code = ReadOldCode(protocol);
  if (code.Druh != kTechnicalInspection || !IsPlainCode(protocol)) {
    return AnswerOld(Response, 200, "");
  }
  const std::string& station = code.Stanice;
  const std::string& year = code.RokText;
  // Not a number: the request ends with the error page.
  const int month = code.Mesic();
  const std::string log = InspectionLogFileName(code.Rok(), month, protocol);
  ToLogLines(log,
             {"", "Přijetí fotografie [SendPhoto]", "------------------------------",
              "AppVer  : " + verze_app.substr(0, verze_app.find('.')), "Protokol: " + protocol});
  const TPhotoType* type = FindPhotoType(type_text);
  if (type == nullptr) {
    LogUnknownType(log, protocol, type_text);
    return AnswerOld(Response, 404, NotReceived(type_text, protocol));
  }
  ToLogLines(log, {" - typ přijaté fotografie: " + std::string(type->OldDescription)});
  const std::string& body = Request.Body();
  const TTempPhotoFile photo(protocol + "_" + type->Code);
  photo.Write(body);
  const std::optional<std::string> crc = Crc32Column(body, crc_columns);
  if (!SendOldPhoto(code.IsOffline(), protocol, *type, body, log)) {
    return AnswerOld(Response, 404, NotReceived(type_text, protocol));
  }
  const TTempPhotoFile thumbnail(protocol + "m_" + type->Code);
  int quality = 0, width = 0, height = 0;
  std::int64_t size = 0;
  WriteThumbnail(photo, thumbnail, quality, size, width, height);
  const TISTPEnvironment* station_environment = FindStationEnvironment(ISTPSettings().Port);
  const std::string environment = station_environment != nullptr ? station_environment->SCType : "";
  const std::string folder = "C:\\ISTP-SC-" + environment + "\\Photo\\" + year + "\\" +
                             (environment.empty() ? "" : std::to_string(month) + "\\") + station +
                             "\\" + protocol;
  std::vector<std::string> lines = {" - název souboru foto    : " + photo.Name()};
  PhotoSizeLines(width, height, lines);
  lines.push_back(" - miniatura foto pro CIS: " + thumbnail.Name());
  lines.push_back(" - cílová kvalita foto   : " + std::to_string(quality) + "%");
  lines.push_back(" - cílová velikost foto  : " + std::to_string(size) + " B");
  lines.push_back(" - cílová složka foto    : " + folder);
  ToLogLines(log, lines);
  photo.Remove();
  if (DatabaseOpen()) RecordPhoto(protocol, *type, folder, crc, log);
  StoreThumbnail(protocol, *type, thumbnail, log);
  thumbnail.Remove();
  LogAnswerSent(log);
  AnswerOld(Response, 200, "[SRV] Received: " + std::string(type->Code) + " / " + protocol);
}

/// The new procedure's steps after its checks: an on-line photo goes to ISTP-SC through a file of
/// TmpPath; an off-line one is written once, straight beside its final name, with its thumbnail.
/// Then the photo is recorded. Gives the answer text.
std::string ReceivePhoto(const RNactenyKod& code, const TPhotoType* type, const std::string& body,
                         bool crc_columns, const std::string& log) {
  const std::string& protocol = code.Kod;
  std::optional<TTempPhotoFile> photo;
  if (!code.IsOffline) {
    photo.emplace(protocol + "_" + type->Code);
    photo->Write(body);
  }
  // A body whose header does not parse ends the request with the error page.
  const TJpegSize size = JpegSizeOf(body);
  const std::optional<std::string> thumbnail =
      code.IsOffline ? OfflineThumbnail(body) : std::nullopt;
  const std::optional<std::string> crc = Crc32Column(body, crc_columns);
  if (!code.IsOffline) {
    const RBaseResponse result = SendPhotoToISTP(kISTPPhoto, protocol, type->Code, body, log);
    photo->Remove();
    if (!Accepted(result, log)) return GetErrorText(908);
  }

  const std::string folder = EnvironmentRoot(ISTPSettings().Port) + "\\Photo\\" +
                             std::to_string(code.Rok) + "\\" + std::to_string(code.Mesic) + "\\" +
                             code.Stanice + "\\" + protocol;
  const std::string photo_file = folder + "\\" + type->Code + ".jpg";
  const std::string thumbnail_file = kOfflineFolder + protocol + "\\" + type->Code + ".jpg";
  if (code.IsOffline) {
    CreateFolder(folder);
    CreateFolder(kOfflineFolder + protocol);
  }
  std::vector<std::string> lines = {" - název souboru foto    : " +
                                    (photo ? photo->Name() : photo_file)};
  PhotoSizeLines(size.Width, size.Height, lines);
  lines.push_back(" - cílová složka foto    : " + folder);
  ToLogLines(log, lines);
  // A photo stored nowhere is not reported as received, nor counted.
  if (code.IsOffline && !FileOffline(body, thumbnail, photo_file, thumbnail_file, log)) {
    return GetErrorText(908);
  }
  RecordPhoto(protocol, *type, folder, crc, log);
  LogAnswerSent(log);
  return GetErrorText(100) + "/" + type->Code + "/" + protocol;
}

}  // namespace

void TWebModule2::ISTP_SendPhoto2(const TWebActionItem&, TWebRequest& Request,
                                  TWebResponse& Response, bool&) {
  const bool crc_columns = HasCrcColumns(DatabaseVersion());
  if (!DatabaseOpen()) return Refuse(Response, kUploadTitle, 912, {});
  const std::string verze_app = Request.GetFieldByName("verzeApp");
  const std::string protocol = Request.GetFieldByName("protocol");
  const std::string type_text = Poco::toUpper(Request.GetFieldByName("imageType"));
  const RNactenyKod code = ParseCode(TParseKind::Inspection, protocol);
  // The code names files and folders: letters, digits and "-" only, and not empty.
  if (!code.Valid || !IsPlainCode(protocol)) {
    return Refuse(Response, kUploadTitle, 201,
                  {" - kód prohlídky: " + protocol, " - kód verze app: " + verze_app});
  }
  const std::string log = InspectionLogFileName(code.Rok, code.Mesic, protocol);
  ToLogLines(log, {"", "Přijetí fotografie [SendPhoto2]", "-------------------------------"});
  const TPhotoType* type = FindPhotoType(type_text);
  if (type == nullptr) {
    LogUnknownType(log, protocol, type_text);
    return Refuse(Response, kUploadTitle, 907,
                  {" - kód verze app : " + verze_app, " - typ fotografie: " + type_text});
  }
  ToLogLines(log, {" - typ fotografie: " + std::string(type->Description)});
  AnswerText(Response, ReceivePhoto(code, type, Request.Body(), crc_columns, log));
}

void TWebModule2::ISTP_SendPhoto(const TWebActionItem& Sender, TWebRequest& Request,
                                 TWebResponse& Response, bool& Handled) {
  if (Nastaveni.Verze.SendPhoto && MajorVersion(Request.GetFieldByName("verzeApp")) > 12) {
    return ISTP_SendPhoto2(Sender, Request, Response, Handled);
  }
  SendPhotoOld(Request, Response);
}

void TWebModule2::actSrvOdeslatFoto(const TWebActionItem& Sender, TWebRequest& Request,
                                    TWebResponse& Response, bool& Handled) {
  ISTP_SendPhoto(Sender, Request, Response, Handled);
}
