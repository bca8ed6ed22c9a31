// TWebModule2: the route table of the HTTP server, its dispatch and its handlers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/uHTTPServerBridge.h"
#include "http/uWebMessages.h"
#include "web/uPageProducer.h"

class TWebModule2;
struct TWebActionItem;

/// Method filter of a route.
enum class TMethodType { Any, Get, Post };

/// Who a route serves: the tablets, which speak to an address, or a browser (the administrative
/// pages), whose requests RefusePageRequest screens first.
enum class TRouteClient { Device, Browser };

/// What the HTTP server serves with: a fresh TWebModule2 for each request, and a stop hook that
/// ends the handlers' ISTP-SC exchanges.
THTTPService WebModuleService();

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
  TRouteClient Client = TRouteClient::Device;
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

  // Close of inspections and measurements (WebInspectionClose.cpp).
  void ISTP_InspectionClose2(const TWebActionItem& Sender, TWebRequest& Request,
                             TWebResponse& Response, bool& Handled);
  /// The new close procedure when the setting allows it and "verzeApp" is above 12, else the
  /// old one.
  void ISTP_InspectionClose(const TWebActionItem& Sender, TWebRequest& Request,
                            TWebResponse& Response, bool& Handled);
  void CloseJob(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                bool& Handled);
  void CloseJobSME(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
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
  void NastaveniAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  void GetVersionAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                        bool& Handled);
  /// The test form and its two answers: a page and the plain values.
  void _sendDataAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  void _testDataAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  void _testData1Action(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                        bool& Handled);

  // Pages of files and of this computer (WebAdminPages.cpp).
  /// The service host's own log "Tavrix Service.log" of the station folder, and no other file.
  void LogAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                 bool& Handled);
  void DetailFotoAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                        bool& Handled);
  /// The server's, the database's and ISTP-SC's connection settings, the password masked;
  /// as an XML document when the form sets "xml" to 1.
  void WebModule2_getServerInformationAction(const TWebActionItem& Sender, TWebRequest& Request,
                                             TWebResponse& Response, bool& Handled);
  /// This computer's network adapters; only those with an address when the form sets "valid"
  /// to 1. No adapter: an empty answer.
  void WebModule2_getIPAddrAction(const TWebActionItem& Sender, TWebRequest& Request,
                                  TWebResponse& Response, bool& Handled);
  /// The template page of the station's web folder, its "<#name>" tags removed.
  void WebTest(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
               bool& Handled);

  // Pairing with ISTP-SC (WebRegistrace.cpp).
  void RegistraceZarizeniISTPAction(const TWebActionItem& Sender, TWebRequest& Request,
                                    TWebResponse& Response, bool& Handled);
  /// Registers the server with the terminal; only from the station computer, one at a time.
  /// The new port, host and token are put in force and saved only when ISTP-SC accepts them.
  void RegistraceISTPAction(const TWebActionItem& Sender, TWebRequest& Request,
                            TWebResponse& Response, bool& Handled);

  // Off-line protocol numbers and the device log (WebOffline.cpp).
  void StornoProhlidkyAction(const TWebActionItem& Sender, TWebRequest& Request,
                             TWebResponse& Response, bool& Handled);
  void protokolTraktorAction(const TWebActionItem& Sender, TWebRequest& Request,
                             TWebResponse& Response, bool& Handled);
  /// The next off-line tractor protocol number: above every matching folder and above every
  /// number given before for the same prefix.
  void CisloProtokoluTraktorAction(const TWebActionItem& Sender, TWebRequest& Request,
                                   TWebResponse& Response, bool& Handled);
  void protokolVolnyAction(const TWebActionItem& Sender, TWebRequest& Request,
                           TWebResponse& Response, bool& Handled);
  void ProtokolTraktoruVolnyAction(const TWebActionItem& Sender, TWebRequest& Request,
                                   TWebResponse& Response, bool& Handled);
  void MobilniLogAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                        bool& Handled);

  // Small handlers (WebSmallHandlers.cpp).
  void WebModule2srvGetVersionServerAction(const TWebActionItem& Sender, TWebRequest& Request,
                                           TWebResponse& Response, bool& Handled);
  void GetVersionAndroidAction(const TWebActionItem& Sender, TWebRequest& Request,
                               TWebResponse& Response, bool& Handled);
  void CISDostupnyAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                         bool& Handled);
  void ISTPTerminalRunning(const TWebActionItem& Sender, TWebRequest& Request,
                           TWebResponse& Response, bool& Handled);
  void ct9ServerStatus(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  /// The handlers that do nothing (ct9SetOffline, ProtokolOfflineAction, UlozNastaveniAction)
  /// share this one: status 200, empty body.
  void EmptyAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                   bool& Handled);

  // The administrator's view of the inspections and of the station (WebInspectionPages.cpp,
  // WebPhotoFetch.cpp, WebStationState.cpp). Read-only; choices come from the URL's query, and
  // a malformed or unknown one gets the page with a short message.
  /// Jobs in the started state, newest first, 100 a page ("strana"); refreshes every 30 s.
  void AktivniProhlidkyAction(const TWebActionItem& Sender, TWebRequest& Request,
                              TWebResponse& Response, bool& Handled);
  /// Jobs finished on the day "datum" (dd.mm.yyyy, today when absent), latest first, 100 a page,
  /// with the day's counts per kind.
  void DokonceneProhlidkyAction(const TWebActionItem& Sender, TWebRequest& Request,
                                TWebResponse& Response, bool& Handled);
  /// One job by "id" or "kod": its data and its photos as thumbnails.
  void ProhlidkaAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                       bool& Handled);
  /// The photo "typ" of job "id" as "/prijmiFoto" finds it, or its kept thumbnail ("nahled=1");
  /// 404 for anything else.
  void UkazFotoAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                      bool& Handled);
  /// The station's state: database, ISTP-SC, heartbeat, update, free space, uptime, today.
  void StavAction(const TWebActionItem& Sender, TWebRequest& Request, TWebResponse& Response,
                  bool& Handled);
};

/// Whether a client address is this computer (loopback or one of its own addresses).
bool IsStationComputer(const std::string& AClientIP);
/// Test seam: addresses that IsStationComputer counts as another computer.
void SetForeignAddressesForTest(std::vector<std::string> addresses);

/// "http://" + this computer's IP address + ":" + the server's port: the address the pages
/// link back to.
std::string WebBaseAddress();

/// Clears the page and writes its head and the top of the full-width layout table, which stays
/// open: the page adds its own row and closes it with "</table>". Without a title (empty
/// ANadpis) the top shows the version, the IP address and the start time. With ARefresh the
/// browser goes to AURL after ARefreshTime seconds.
void WebHeader(TPageProducer& APageProducer, const std::string& ANadpis, bool ARefresh,
               const std::string& AURL, int ARefreshTime);
/// WebHeader for the administrator's view of the inspections and the station: the same
/// header, with a viewport line and the styles of its tables, so that a tablet shows it whole.
/// Without ARefreshURL no refresh.
void WebPageHeader(TPageProducer& APageProducer, const std::string& ANadpis,
                   const std::string& ARefreshURL, int ARefreshTime);
/// Closes the page.
void WebFooter(TPageProducer& APageProducer);
/// A cell that does not wrap, holding a link in bold Verdana; `align` is empty or "right".
std::string WebLinkCell(const std::string& url, const std::string& text,
                        const std::string& align = "");
/// One row of the layout table holding the given cells.
void WebLinkRow(TPageProducer& APageProducer, const std::vector<std::string>& cells);
/// One row of a table of values: the label as its head cell, the HTML as its data cell.
std::string WebDataRow(const std::string& label, const std::string& html);

/// The lines that open and close the bold "Courier,Arial" size 2 paragraph of the pages.
inline constexpr const char* kWebTextOpen = "<p><font face=\"Courier,Arial\" size=\"2\"><b>";
inline constexpr const char* kWebTextClose = "</b></font></p>";
