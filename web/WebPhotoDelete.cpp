// Withdrawal of a photo sent earlier: "/inspectionDelPhoto" and "/delPhoto".
#include <Poco/File.h>

#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "db/uSchema.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uPhotoStore.h"
#include "web/uSqlText.h"
#include "web/uWebLogs.h"

namespace {

using schema::Jobs;

/// LogPath + current year + "\" + current month + "\" + code + ".log", its folder created.
std::string DeletionLogFileName(const std::string& code) {
  // The clock is read once, so year and month belong to the same moment even at the turn of the
  // year. LogPath must already end with a separator, because the year is appended directly to it.
  const Poco::DateTime now = Now();
  const std::string folder = Nastaveni.Slozka.LogPath + std::to_string(now.year()) + "\\" +
                             PadNumber(now.month(), 2) + "\\";
  // Creates missing parent folders too and accepts an existing one. Only this call uses the native
  // form of the path; the returned name keeps its backslashes.
  Poco::File(platform::NativePath(folder)).createDirectories();
  return folder + code + ".log";
}

/// Empties the photo's columns in the job row; the thumbnail and the files stay.
void ResetPhoto(const std::string& protocol, const TPhotoType& type, bool crc_columns) {
  // Column names can't be bound as SQL parameters, so they are joined into the text. They come
  // from the matched photo type, not from the request.
  const std::string column = type.Code;
  TFBQuery update(Firebird->Connection(0));
  update.SQL.Add(SqlLine("UPDATE ", Jobs::kTable));
  update.SQL.Add(SqlLine("SET ", column, "=0, ", column, Jobs::kFolderSuffix, "=:folder"));
  if (crc_columns) update.SQL.Add(SqlLine(",", column, Jobs::kCrc32Suffix, "=:crc32"));
  update.SQL.Add(SqlLine("WHERE ", Jobs::kProtocolNumber, "=:protokol"));
  update.ParamByName("folder").SetInteger(0);
  // Must follow the same flag as the SET clause above, since the parameter exists only when that
  // clause was added.
  if (crc_columns) update.ParamByName("crc32").SetString("");
  update.ParamByName("protokol").SetString(protocol);
  WriteJobRow(protocol, update);
}

}  // namespace

void TWebModule2::ISTP_DelPhoto(const TWebActionItem&, TWebRequest& Request, TWebResponse& Response,
                                bool&) {
  const std::string protocol = Request.GetFieldByName("protocol");
  const std::string type_text = Request.GetFieldByName("imagetype");
  const std::string offline = Request.GetFieldByName("offline");
  const TPhotoType* type = FindPhotoTypeAnyCase(type_text);
  // Both checks come before the log is opened, because the protocol becomes part of a file name
  // and type is dereferenced below. A refused request leaves no log.
  if (type == nullptr || !IsPlainCode(protocol)) return Response.SetContent("ERROR");
  // Every line names its file: requests of other codes run at the same time.
  const std::string log = DeletionLogFileName(protocol);
  ToLogLines(log, {"Mazání fotografie", "-----------------"});
  // The lookup ignores case but this comparison doesn't, so a code sent in other letter case is
  // processed without this line.
  if (type_text == type->Code) {
    ToLogLines(log, {" - typ fotografie : " + std::string(type->Description)});
  }
  ToLogLines(log, {offline == "1" ? " - off-line režim : ANO" : " - off-line režim : NE"});
  // Without the database the job row could not follow ISTP-SC: ask it for nothing.
  bool deleted = false;
  if (Firebird != nullptr && Firebird->IsDatabaseOpen()) {
    // Version 17 leaves the checksum column out of the update, 18 includes it.
    const bool crc_columns = Firebird->GetUserSetting("DBVer", 0) > 17;
    Poco::JSON::Object json = NewISTPRequest();
    BuildDeletePhotoRequest(json, protocol, type_text);
    RBaseResponse result;
    // Cleared first, so that a status other than 200 leaves defined values for the test below.
    ClearBaseResponse(result);
    const TISTPReply reply = ISTPExchange(kISTPDeletePhoto, GetISTPAddress(), json);
    if (reply.Status == 200) result = ParseBaseResponse(reply.Body);
    // The job row changes only after the service confirms. In the reverse order, a refusal would
    // leave the row emptied while the service still holds the photo.
    if (result.IsSuccess) ResetPhoto(protocol, *type, crc_columns);
    deleted = result.IsSuccess;
  }
  Response.SetContent(deleted ? "OK" : "ERROR");
  ToLogLines(log, {"Odeslání odpovědi do zařízení", "-----------------------------",
                   " - smazání fotografie    : 200 - OK"});
}

void TWebModule2::ct9SmazaniFoto(const TWebActionItem& Sender, TWebRequest& Request,
                                 TWebResponse& Response, bool& Handled) {
  // Hands over unchanged, so both actions give the same answers and log lines.
  ISTP_DelPhoto(Sender, Request, Response, Handled);
}
