// The data file of an emission measurement, passed on to ISTP-SC: "/inspectionMeasurement".
#include <Poco/File.h>

#include "config/uNastaveni.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uDeviceAnswers.h"
#include "web/uPhotoStore.h"
#include "web/uWebLogs.h"

namespace {

/// Characters `position` (from 1) on, at most `count`; empty past the end.
std::string Copy(const std::string& text, std::size_t position, std::size_t count) {
  // The count from 1 is shifted to the index from 0: position 2 and count 5 of "ABC" give "BC".
  // Position 0 wraps to the largest size and so gives an empty text.
  return position - 1 < text.size() ? text.substr(position - 1, count) : "";
}

}  // namespace

void TWebModule2::ISTP_SendMeasurement(const TWebActionItem&, TWebRequest& Request,
                                       TWebResponse& Response, bool&) {
  const std::string protokol = Request.GetFieldByName("protokol");
  const std::string technik = Request.GetFieldByName("technik");
  Response.SetStatusCode(200);
  Response.SetContentType(kDeviceContentType);
  // The check stands before the paths are built, because the code becomes part of the folder and
  // the name of the log file.
  if (!IsPlainCode(protokol)) {
    Response.SetContent("0");
    return Response.SendResponse();
  }
  // Characters 11-12 are the year and 14-15 the month: "XXXXXXXXXX24-05-0001" gives the folder
  // "2024\05\" under LogPath.
  const std::string folder =
      Nastaveni.Slozka.LogPath + "20" + Copy(protokol, 11, 2) + "\\" + Copy(protokol, 14, 2) + "\\";
  Poco::File(platform::NativePath(folder)).createDirectories();
  const std::string log = folder + protokol + ".log";

  Poco::JSON::Object json = NewISTPRequest();
  // JSON text is UTF-8, so the file's ANSI bytes are converted before they go into the request.
  BuildMeasurementRequest(json, protokol, technik, platform::AnsiToUtf8(Request.Body()));
  RBaseResponse result;
  ClearBaseResponse(result);
  const TISTPReply reply = ISTPExchange(kISTPMeasurement, GetISTPAddress(), json);
  // With another status the cleared result is what is judged below.
  if (reply.Status == 200) result = ParseBaseResponse(reply.Body);
  if (result.IsSuccess) {
    Response.SetContent("1");
  } else {
    Response.SetContent("0");
    for (const ROutput& output : result.Outputs) ToLogLines(log, {output.Code + "-" + output.Msg});
  }
  Response.SendResponse();
}
