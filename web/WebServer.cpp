// The route table of TWebModule2 and how a request finds its handler.
#include "web/WebServer.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "config/uNastaveni.h"
#include "config/uText.h"
#include "istp/uISTP.h"
#include "web/uPageGuard.h"

namespace {

// A request goes from the service lambda to a fresh TWebModule2, whose DispatchRequest walks the
// fixed table, then the test actions, until a handler leaves the request marked as handled;
// failing that, it runs the table's first row. RunAction wraps each handler call: it screens
// browser routes first and turns exceptions into the error page. Sending comes last and in one
// place, so a handler only has to fill in the response. The one thing here that changes while
// worker threads run is the list of test actions, which is swapped whole under this mutex.
std::mutex test_actions_mutex;
// Never null: it starts as an empty list and is only replaced by another complete one, so readers
// dereference it unchecked.
std::shared_ptr<const std::vector<TWebActionItem>> test_actions =
    std::make_shared<const std::vector<TWebActionItem>>();

// Copies the pointer under the lock, so the caller walks its own snapshot and the mutex is free
// while handlers run. A list replaced meanwhile lives until its last holder lets go.
std::shared_ptr<const std::vector<TWebActionItem>> TestActions() {
  std::lock_guard lock(test_actions_mutex);
  return test_actions;
}

// Any would come out as "POST", so the caller must rule it out first, as Matches does.
const char* MethodName(TMethodType method) { return method == TMethodType::Get ? "GET" : "POST"; }

/// "/" counts as the empty path, in the table and in requests.
std::string RoutePath(const std::string& path) { return path == "/" ? std::string() : path; }

// A POST of "/STARTJOB" finds the "/StartJob" row, a GET of it does not. An empty request path
// equals the "/" row because RoutePath turns both into the empty string.
bool Matches(const TWebActionItem& action, const TWebRequest& request) {
  // Rows such as "/StartJobX" stop here; calling their empty std::function would throw.
  if (!action.OnAction) return false;
  if (action.MethodType != TMethodType::Any && request.Method() != MethodName(action.MethodType)) {
    return false;
  }
  return Poco::icompare(RoutePath(action.PathInfo), RoutePath(request.PathInfo())) == 0;
}

/// The station computer's folders are nobody's business on the network: files below the station
/// folder are named relative to it.
std::string WithoutStationFolder(std::string message) {
  const std::string& folder = Nastaveni.Slozka.AppPath;
  // An empty folder would be found at every position and the loop would never end; a folder of "/"
  // would cost the message all its separators.
  if (folder.size() <= 1) return message;
  // The search resumes at the point of the erasure, where the following text has moved up: with
  // the folder "/st/", "open /st/a.txt" becomes "open a.txt".
  for (std::size_t at = message.find(folder); at != std::string::npos;
       at = message.find(folder, at)) {
    message.erase(at, folder.size());
  }
  return message;
}

// Message and path come from the client or carry its input, so both are escaped and made
// valid UTF-8.
std::string ErrorPage(const std::string& message, const std::string& path) {
  // The folder is cut from the raw message first: escaping changes characters such as "&", and a
  // folder name holding one would no longer be found.
  return "<h1>Internal Application Error</h1>\r\n<p>" +
         XmlEscape(ValidUtf8(WithoutStationFolder(message))) +
         "</p>\r\n<hr width=\"100%\">\r\n<i>" + XmlEscape(ValidUtf8(path)) + "</i>";
}

}  // namespace

// Built once, on the first call, and constant from then on, so worker threads read it without a
// lock. Order counts: the search runs from the top and DispatchRequest takes the front row as the
// default. A row that names no client gets Device from the member's initializer and skips
// RefusePageRequest, so a new page has to name kPage.
const std::vector<TWebActionItem>& TWebModule2::Actions() {
  constexpr TMethodType kAny = TMethodType::Any;
  constexpr TMethodType kGet = TMethodType::Get;
  constexpr TMethodType kPost = TMethodType::Post;
  constexpr TRouteClient kPage = TRouteClient::Browser;
  // The handlers are pointers to private members, which this static member may name;
  // THTTPMethodEvent calls them on the TWebModule2 passed as its first argument.
  const auto empty = &TWebModule2::EmptyAction;
  // `empty` stands for every handler that does nothing; a row without a handler matches no
  // request, so its path gets the main page. The pages (kPage) are those of the administrator's
  // browser; every other route is the tablets'.
  static const std::vector<TWebActionItem> actions = {
      {"webVychozi", "/", kAny, &TWebModule2::MainPage, kPage},
      {"webVychozi1", "/test", kAny, &TWebModule2::WebTest, kPage},
      {"srvISTP_InspectionStart2", "/inspectionStart2", kPost, &TWebModule2::ISTP_InspectionStart2},
      {"srvISTP_InspectionStart", "/inspectionStart", kPost, &TWebModule2::ISTP_InspectionStart},
      {"srvStartJob", "/StartJob", kPost, &TWebModule2::StartJob},
      {"srvStartJobSME", "/StartJobSME", kPost, &TWebModule2::StartJobSME},
      {"srvISTP_InspectionClose2", "/inspectionClose2", kPost, &TWebModule2::ISTP_InspectionClose2},
      {"srvISTP_InspectionClose", "/inspectionClose", kPost, &TWebModule2::ISTP_InspectionClose},
      {"srvCloseJob", "/CloseJob", kPost, &TWebModule2::CloseJob},
      {"srvCloseJobSME", "/CloseJobSME", kAny, &TWebModule2::CloseJobSME},
      {"srvISTP_SendPhoto2", "/inspectionSendPhoto2", kPost, &TWebModule2::ISTP_SendPhoto2},
      {"srvISTP_SendPhoto", "/inspectionSendPhoto", kPost, &TWebModule2::ISTP_SendPhoto},
      {"srvOdeslatFoto", "/odeslatFoto", kPost, &TWebModule2::actSrvOdeslatFoto},
      {"srvISTP_DeletePhoto", "/inspectionDelPhoto", kPost, &TWebModule2::ISTP_DelPhoto},
      {"srvDelPhoto", "/delPhoto", kPost, &TWebModule2::ct9SmazaniFoto},
      {"srvPrijmiFoto", "/prijmiFoto", kGet, &TWebModule2::actSrvPrijmiFoto},
      {"srvISTP_TerminalRunning", "/ISTPTerminalRunning", kPost, &TWebModule2::ISTPTerminalRunning},
      {"srvISTP_SendMeasurement", "/inspectionMeasurement", kPost,
       &TWebModule2::ISTP_SendMeasurement},
      {"srvSetOffline", "/setOffline", kGet, empty},
      {"srvServerStatus", "/serverStatus", kGet, &TWebModule2::ct9ServerStatus},
      {"webRestart", "/restart", kGet, &TWebModule2::RestartAction, kPage},
      {"webLog", "/log", kAny, &TWebModule2::LogAction, kPage},
      {"webNastaveni", "/nastaveni", kGet, &TWebModule2::NastaveniAction, kPage},
      {"webUlozNastaveni", "/ulozNastaveni", kPost, empty, kPage},
      {"webaktivniProhlidky", "/aktivniProhlidky", kGet, &TWebModule2::AktivniProhlidkyAction,
       kPage},
      {"webProhlidka", "/prohlidka", kGet, &TWebModule2::ProhlidkaAction, kPage},
      {"webUkazFoto", "/ukazFoto", kGet, &TWebModule2::UkazFotoAction, kPage},
      {"webDetailFoto", "/detailFoto", kGet, &TWebModule2::DetailFotoAction, kPage},
      {"webdokonceneProhlidky", "/dokonceneProhlidky", kGet, &TWebModule2::DokonceneProhlidkyAction,
       kPage},
      {"srvGetVersion", "/getVersion", kGet, &TWebModule2::GetVersionAction},
      {"srvGetVersionServer", "/getVersionServer", kAny,
       &TWebModule2::WebModule2srvGetVersionServerAction},
      {"srvGetVersionAndroid", "/getVersionAndroid", kGet, &TWebModule2::GetVersionAndroidAction},
      {"srvStartJobX", "/StartJobX", kPost, nullptr},
      {"srvStornoProhlidky", "/stornoProhlidky", kPost, &TWebModule2::StornoProhlidkyAction},
      {"srvCISDostupny", "/cisDostupny", kGet, &TWebModule2::CISDostupnyAction},
      {"srvProtokolTraktor", "/protokolTraktor", kGet, &TWebModule2::protokolTraktorAction},
      {"srvCisloProtokoluTraktor", "/cisloProtokoluTraktor", kPost,
       &TWebModule2::CisloProtokoluTraktorAction},
      {"srvprotokolVolny", "/protokolVolny", kPost, &TWebModule2::protokolVolnyAction},
      {"srvProtokolTraktoruVolny", "/protokolTraktoruVolny", kPost,
       &TWebModule2::ProtokolTraktoruVolnyAction},
      {"srvProtokolOffline", "/protokolOffline", kGet, empty},
      {"Refresh", "/refreSH", kGet, &TWebModule2::WebModule2RefreshAction, kPage},
      {"srvMobilLog", "/mobilLog", kPost, &TWebModule2::MobilniLogAction},
      {"webRegistraceZarizeniISTP", "/registrace", kGet, &TWebModule2::RegistraceZarizeniISTPAction,
       kPage},
      {"webRegistraceISTP", "/registraceISTP", kPost, &TWebModule2::RegistraceISTPAction, kPage},
      {"_getServerInformation", "/getServerInfo", kAny,
       &TWebModule2::WebModule2_getServerInformationAction, kPage},
      {"_getIPAddr", "/getAdapters", kAny, &TWebModule2::WebModule2_getIPAddrAction, kPage},
      {"_testData", "/data", kPost, &TWebModule2::_testDataAction},
      {"_sendData", "/send", kAny, &TWebModule2::_sendDataAction},
      {"_testData1", "/data1", kPost, &TWebModule2::_testData1Action},
      {"webStav", "/stav", kGet, &TWebModule2::StavAction, kPage},
  };
  return actions;
}

// The new list is complete before the lock is taken, so only a pointer changes hands under it. An
// extra action cannot displace a table row that handles its request, since the table is tried
// first.
void TWebModule2::SetTestActions(std::vector<TWebActionItem> actions) {
  auto replacement = std::make_shared<const std::vector<TWebActionItem>>(std::move(actions));
  std::lock_guard lock(test_actions_mutex);
  test_actions = std::move(replacement);
}

THTTPService WebModuleService() {
  // The temporary module lives until DispatchRequest returns, so a handler must not leave its
  // address with work that outlasts the request.
  return {[](TWebRequest& request, TWebResponse& response) {
            TWebModule2().DispatchRequest(request, response);
          },
          ISTPAbortExchanges, ISTPAllowExchanges};
}

void TWebModule2::DispatchRequest(TWebRequest& Request, TWebResponse& Response) {
  if (!RunMatchingActions(Request, Response)) {
    // The front row is run without Matches, so an unknown path gets the main page whatever its
    // method. That row is a browser route, so the request is still screened. Its `handled` is not
    // read: nothing is left to try.
    bool handled = true;
    RunAction(Actions().front(), Request, Response, handled);
  }
  // Also reached after a failed handler, because RunAction lets no exception out; the error page
  // leaves by this same call.
  Response.SendResponse();
}

bool TWebModule2::RunMatchingActions(TWebRequest& Request, TWebResponse& Response) {
  // The local pointer keeps the vector alive for the whole loop, which uses only its raw address.
  const auto extra_actions = TestActions();
  for (const auto* actions : {&Actions(), extra_actions.get()}) {
    for (const TWebActionItem& action : *actions) {
      if (!Matches(action, Request)) continue;
      // Preset anew for each candidate, so a handler acts only to decline. Setting false moves the
      // search to the next matching row, and what the handler already wrote to the response stays
      // there.
      bool handled = true;
      RunAction(action, Request, Response, handled);
      if (handled) return true;
    }
  }
  return false;
}

void TWebModule2::RunAction(const TWebActionItem& action, TWebRequest& Request,
                            TWebResponse& Response, bool& Handled) {
  std::string message;
  try {
    // Inside the try, so a failure of the screening also ends as the error page. On a refusal
    // Handled keeps its preset true and no further row is tried.
    if (action.Client == TRouteClient::Browser && RefusePageRequest(Request, Response)) return;
    action.OnAction(*this, action, Request, Response, Handled);
    return;
  } catch (const Poco::Exception& error) {
    message = error.displayText();
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "Neznámá chyba";
  }
  // Overrides a false set before the throw; otherwise the search would go on and another action
  // could write over the error page.
  Handled = true;
  // Once the client has the answer it cannot be replaced.
  if (Response.Sent()) return;
  Response.SetStatusCode(500);
  Response.SetContentType("text/html;charset=UTF-8");
  Response.SetContent(ErrorPage(message, Request.PathInfo()));
}
