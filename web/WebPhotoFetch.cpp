// A stored photo back to the device ("/prijmiFoto") and to the administrator's pages
// ("/ukazFoto", the full photo or its kept thumbnail).
#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <optional>

#include "config/uCommon.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uDeviceAnswers.h"
#include "web/uJobList.h"
#include "web/uPhotoStore.h"
#include "web/uSqlText.h"
#include "web/uThumbnailCache.h"
#include "web/uWebText.h"

namespace {

using schema::Folders;
using schema::Jobs;

/// One photo file found in ISTP-SC's tree.
class CFileDetail {
 public:
  std::string FileName;   // without folder
  std::string PhotoType;  // the name after its first 36 characters, without ".jpg", upper case
  Poco::DateTime CreateTime;
  std::string Path;  // where it was found, in the system's form
};

CFileDetail Describe(const std::string& path) {
  CFileDetail detail;
  detail.Path = path;
  detail.FileName = path.substr(path.find_last_of('\\') + 1);
  std::string rest = detail.FileName.size() > 36 ? detail.FileName.substr(36) : "";
  if (rest.size() >= 4 && Poco::icompare(rest.substr(rest.size() - 4), ".jpg") == 0) {
    rest.resize(rest.size() - 4);
  }
  detail.PhotoType = Poco::toUpper(rest);
  detail.CreateTime = FileCreationTime(path);
  return detail;
}

/// hhnnsszzz of the time of day.
long TimeOfDay(const Poco::DateTime& time) {
  return ((time.hour() * 100L + time.minute()) * 100L + time.second()) * 1000L + time.millisecond();
}

/// The file matching "*" + type + ".jpg" below `folder` created latest in the day; the first
/// listed wins a tie. Empty when none.
std::string LatestPhoto(const std::string& folder, const std::string& type_lower) {
  std::vector<std::string> found;
  ListFiles(folder, "*" + type_lower, "jpg", found);
  std::optional<CFileDetail> latest;
  for (const std::string& path : found) {
    try {
      if (!Poco::File(platform::NativePath(path)).isFile()) continue;
    } catch (const Poco::Exception&) {
      continue;
    }
    CFileDetail detail = Describe(path);
    if (!latest || TimeOfDay(detail.CreateTime) > TimeOfDay(latest->CreateTime)) {
      latest = std::move(detail);
    }
  }
  // The file itself, also when it lies in a sub-folder.
  return latest ? latest->Path : "";
}

/// Characters `position` (from 1) on, at most `count`; empty past the end.
std::string Copy(const std::string& text, std::size_t position, std::size_t count) {
  return position - 1 < text.size() ? text.substr(position - 1, count) : "";
}

std::optional<int> Number(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

/// The photo in ISTP-SC's tree: the folder rebuilt from the code, where the month keeps an
/// off-line offset; for an off-line code also the month folder without it (where the upload
/// files off-line photos). Empty when nothing matches or the code is not a plain one.
std::string FindInIstpTree(const std::string& adresar, const std::string& code,
                           const std::string& type_lower) {
  if (!IsPlainCode(code)) return "";
  const std::size_t end = adresar.find('\\', 3);
  std::string root =
      "C:\\" + adresar.substr(3, end == std::string::npos ? end : end - 3) + "\\Photo\\";
  const bool short_form = code.size() == 18;
  const std::string station = short_form ? Copy(code, 4, 4) : Copy(code, 4, 6);
  const std::string year = short_form ? Copy(code, 9, 2) : Copy(code, 11, 2);
  const std::optional<int> month = Number(short_form ? Copy(code, 12, 2) : Copy(code, 14, 2));
  if (!month) return "";
  const auto folder_of = [&](int month_number) {
    return root + year + "\\" + std::to_string(month_number) + "\\" + station + "\\" + code + "\\";
  };
  std::string found = LatestPhoto(folder_of(*month), type_lower);
  int plain_month = *month;
  if (plain_month > 70) plain_month -= 70;
  if (plain_month > 50) plain_month -= 50;
  if (found.empty() && plain_month != *month)
    found = LatestPhoto(folder_of(plain_month), type_lower);
  return found;
}

/// A drive path ("C:\...") or one rooted on the current drive ("\..."), not a network path.
bool IsAbsoluteWindowsPath(const std::string& path) {
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && path[2] == '\\';
  const bool rooted = !path.empty() && path[0] == '\\' && (path.size() < 2 || path[1] != '\\');
  return drive || rooted;
}

bool HasDotDotPart(const std::string& path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("\\/", start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
        0) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

void NotFound(TWebResponse& response) {
  response.SetStatusCode(404);
  response.SetContent("");
}

/// The administrator's browser shows this instead of a photo that is not there.
void PhotoNotFound(TWebResponse& response) {
  response.SetStatusCode(404);
  response.SetContentType("text/html;charset=UTF-8");
  response.SetContent("<p>Fotografie nebyla nalezena.</p>");
}

void SendPhoto(TWebResponse& response, const std::string& native) {
  response.SetStatusCode(200);
  response.SetContentType("image/jpeg");
  response.SetContentStream(std::make_unique<Poco::FileInputStream>(native, std::ios::binary));
}

}  // namespace

std::string StoredPhotoFile(int AJobId, const TPhotoType& AType) {
  const std::string type_lower = Poco::toLower(std::string(AType.Code));
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add(SqlLine("SELECT f.", Folders::kFolder, " || j.", Jobs::kProtocolNumber,
                        " || '\\' AS adresar,"));
  query.SQL.Add(SqlLine("j.", Jobs::kProtocolNumber, " AS protokol"));
  query.SQL.Add(SqlLine("FROM ", Jobs::kTable, " j, ", Folders::kTable, " f"));
  query.SQL.Add(SqlLine("WHERE j.", Jobs::kId, "=:id AND f.", Folders::kId, "=j.", type_lower,
                        Jobs::kFolderSuffix));
  query.ParamByName("id").SetInteger(AJobId);
  query.Open();
  if (query.Eof()) return "";
  const std::string adresar = query.FieldByName("adresar").AsString();
  const std::string protokol = query.FieldByName("protokol").AsString();
  query.Close();

  const bool istp_tree =
      adresar.size() >= 10 && Poco::toUpper(adresar.substr(0, 10)) == "C:\\ISTP-SC";
  const std::string file =
      istp_tree ? FindInIstpTree(adresar, protokol, type_lower) : adresar + AType.Code + ".jpg";
  // Paths come from the database: only absolute station paths without a way up are served.
  if (file.empty() || !IsAbsoluteWindowsPath(file) || HasDotDotPart(file)) return "";
  const std::string native = platform::NativePath(file);
  if (!Poco::File(native).exists() || !Poco::File(native).isFile()) return "";
  return native;
}

void TWebModule2::actSrvPrijmiFoto(const TWebActionItem&, TWebRequest& Request,
                                   TWebResponse& Response, bool&) {
  Response.SetContentType(kDeviceContentType);
  const std::optional<int> job_id = Number(Request.GetFieldByName("jobid"));
  // The type names a column and a file: one of the twelve, or nothing is looked up.
  const TPhotoType* type = FindPhotoTypeAnyCase(Request.GetFieldByName("typ"));
  if (!job_id || *job_id == 0 || type == nullptr) return NotFound(Response);
  const std::string native = StoredPhotoFile(*job_id, *type);
  if (native.empty()) return NotFound(Response);
  SendPhoto(Response, native);
}

void TWebModule2::UkazFotoAction(const TWebActionItem&, TWebRequest& Request,
                                 TWebResponse& Response, bool&) {
  const auto& query = Request.QueryFields();
  std::int32_t job_id = 0;
  // As on "/prijmiFoto": a job's number and one of the twelve types, or nothing is looked up.
  const TPhotoType* type = FindPhotoTypeAnyCase(query.get("typ", ""));
  if (!TryInteger(query.get("id", ""), job_id) || job_id <= 0 || type == nullptr ||
      !IsJobDatabaseOpen()) {
    return PhotoNotFound(Response);
  }
  try {
    const std::string native = StoredPhotoFile(job_id, *type);
    if (native.empty()) return PhotoNotFound(Response);
    if (query.get("nahled", "") != "1") return SendPhoto(Response, native);
    std::string thumbnail = StationThumbnails().Thumbnail(job_id, *type, native);
    Response.SetStatusCode(200);
    Response.SetContentType("image/jpeg");
    Response.SetContent(std::move(thumbnail));
  } catch (const std::exception&) {
    // A photo that cannot be read or decoded is not there for the page.
    PhotoNotFound(Response);
  }
}
