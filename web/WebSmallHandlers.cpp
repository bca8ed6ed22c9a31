// The small service routes of TWebModule2: versions, status checks and handlers that do nothing.
#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "web/WebServer.h"

namespace {

// Each handler answers from a constant or a single lookup and leaves the sending to
// DispatchRequest; none touches `handled`, so the search for a route ends with it.
const char kTextContentType[] = "text/html;charset=UTF-8";

void AnswerText(TWebResponse& response, const std::string& text) {
  response.SetContentType(kTextContentType);
  response.SetContent(text);
}

}  // namespace

void TWebModule2::WebModule2srvGetVersionServerAction(const TWebActionItem&, TWebRequest&,
                                                      TWebResponse& Response, bool&) {
  AnswerText(Response, Nastaveni.Server.Verze);
}

void TWebModule2::GetVersionAndroidAction(const TWebActionItem&, TWebRequest&,
                                          TWebResponse& Response, bool&) {
  AnswerText(Response, "0");
}

void TWebModule2::ISTPTerminalRunning(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                      bool&) {
  AnswerText(Response, "1");
}

void TWebModule2::CISDostupnyAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                    bool&) {
  // The null test comes first, so without a CommModul the answer is "ERROR".
  AnswerText(Response, CommModul != nullptr && CommModul->IsCISAvailable() ? "OK" : "ERROR");
}

void TWebModule2::ct9ServerStatus(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                  bool&) {
  // 204 is success without a body, so the status alone is the answer.
  Response.SetStatusCode(204);
}

// Not the same as a null handler, with which the row would match nothing and its path would get
// the main page.
void TWebModule2::EmptyAction(const TWebActionItem&, TWebRequest&, TWebResponse&, bool&) {}
