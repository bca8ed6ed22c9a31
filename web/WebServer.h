// TWebModule2: the route table of the HTTP server, its dispatch and its handlers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "web/uPageProducer.h"
#include "web/uWebMessages.h"

class TWebModule2;
struct TWebActionItem;

/// Method filter of a route.
enum class TMethodType { Any, Get, Post };

/// The signature of every handler: the action that fired, the request, the response and
/// "handled", preset to true.
using THTTPMethodEvent =
    std::function<void(TWebModule2&, const TWebActionItem&, TWebRequest&, TWebResponse&, bool&)>;

/// One route of the table.
struct TWebActionItem {
  std::string Name;
  std::string PathInfo;
  TMethodType MethodType = TMethodType::Any;
  /// An action without a handler never matches.
  THTTPMethodEvent OnAction;
};

/// Serves one request at a time; the web layer makes one instance per request, so an instance
/// keeps no state between requests. Handlers run on the HTTP worker threads in parallel.
class TWebModule2 {
 public:
  TWebModule2() = default;
  TWebModule2(const TWebModule2&) = delete;
  TWebModule2& operator=(const TWebModule2&) = delete;

  /// The route table in dispatch order; the first action is the default one.
  static const std::vector<TWebActionItem>& Actions();

  /// Runs the first action that matches the request's path (any letter case) and method, or
  /// the default action when none does. An exception that leaves the handler becomes the
  /// status-500 error page. A response that the handler did not send is sent afterwards.
  void DispatchRequest(TWebRequest& Request, TWebResponse& Response);

  /// Test seam: extra actions tried after the table and before the default action. Replace them
  /// only while no request is being served.
  static void SetTestActions(std::vector<TWebActionItem> actions);

 private:
  /// Runs the matching actions in order until one has handled the request; false when none has.
  bool RunMatchingActions(TWebRequest& Request, TWebResponse& Response);
  /// Runs one action; an exception that leaves its handler becomes the error page.
  void RunAction(const TWebActionItem& action, TWebRequest& Request, TWebResponse& Response,
                 bool& Handled);

  // Routes whose handlers are still to come: the error page names the action.
  void NotAvailableYet(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);

  // Start of inspections and measurements (WebInspectionStart.cpp, WebMeasurementStart.cpp).
  void ISTP_InspectionStart2(const TWebActionItem& Sender, TWebRequest& Request,
                             TWebResponse& Response, bool& Handled);
  /// The new start procedure when the setting allows it and "verzeApp" is above 12, else the
  /// old one.
  void ISTP_InspectionStart(const TWebActionItem& Sender, TWebRequest& Request,
                            TWebResponse& Response, bool& Handled);
  void StartJob(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                bool& Handled);
  void StartJobSME(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                   bool& Handled);

  // Photos and measurement records (WebPhotoUpload.cpp, WebPhotoFetch.cpp, WebPhotoDelete.cpp).
  void ISTP_SendPhoto2(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  /// The new upload procedure when the setting allows it and the major version of "verzeApp" is
  /// above 12, else the old one.
  void ISTP_SendPhoto(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                      bool& Handled);
  void actSrvOdeslatFoto(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                         bool& Handled);
  void actSrvPrijmiFoto(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                        bool& Handled);
  void ISTP_DelPhoto(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                     bool& Handled);
  void ct9SmazaniFoto(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                      bool& Handled);
  void ISTP_SendMeasurement(const TWebActionItem& Sender, TWebRequest& Request,
                            TWebResponse& Response, bool& Handled);

  // Pages (WebPages.cpp).
  void MainPage(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                bool& Handled);
  void RestartAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                     bool& Handled);
  void WebModule2RefreshAction(const TWebActionItem& Sender, TWebRequest& Request,
                               TWebResponse& Response, bool& Handled);

  // Small handlers (WebSmallHandlers.cpp).
  void WebModule2srvGetVersionServerAction(const TWebActionItem& Sender, TWebRequest& Request,
                                           TWebResponse& Response, bool& Handled);
  void GetVersionAndroidAction(const TWebActionItem& Sender, TWebRequest& Request,
                               TWebResponse& Response, bool& Handled);
  void ISTPTerminalRunning(const TWebActionItem& Sender, TWebRequest& Request,
                           TWebResponse& Response, bool& Handled);
  void ct9ServerStatus(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  /// The handlers that do nothing (ct9SetOffline, ProtokolOfflineAction, UlozNastaveniAction,
  /// AktivniProhlidkyAction, DokonceneProhlidkyAction, ProhlidkaAction, UkazFotoAction) share
  /// this one: status 200, empty body.
  void EmptyAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                   bool& Handled);
};

/// "http://" + this computer's IP address + ":" + the server's port: the address the pages
/// link back to.
std::string WebBaseAddress();

/// Clears the page and writes its head and the top of the full-width layout table, which stays
/// open: the page adds its own row and closes it with "</table>". Without a title (empty
/// ANadpis) the top shows the version, the IP address and the start time. With ARefresh the
/// browser goes to AURL after ARefreshTime seconds.
void WebHeader(TPageProducer& APageProducer, const std::string& ANadpis, bool ARefresh,
               const std::string& AURL, int ARefreshTime);
/// Closes the page.
void WebFooter(TPageProducer& APageProducer);
/// A cell that does not wrap, holding a link in bold Verdana; `align` is empty or "right".
std::string WebLinkCell(const std::string& url, const std::string& text,
                        const std::string& align = "");
