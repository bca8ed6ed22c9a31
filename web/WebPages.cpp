// The administrative pages of TWebModule2 and their common frame.
#include <Poco/DateTimeFormatter.h>

#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "tavrix_deploy.h"
#include "web/WebServer.h"
#include "web/uWebText.h"

namespace {

// Builds the administrative HTML pages by adding lines to a TPageProducer and handing the finished
// text to the response. Pages with the common frame start with a header function, which writes the
// title row and leaves its table open. The page then adds its link rows, closes that table, puts
// any content of its own below it and ends with WebFooter. The restart, refresh and
// slash-separated answers do without this frame. Version, port and start time are read from the
// global Nastaveni, which nothing here changes.
const char kPageContentType[] = "text/html;charset=UTF-8";

/// One row of the start-up facts at the top of a page without a title.
std::string InfoRow(const std::string& label, const std::string& value) {
  // Leaves both the font and the bold tag open, so each of the two cells built from it has to
  // close them itself.
  const std::string font = "<font color=\"#FFFFFF\" size=\"2\" face=\"Courier New, Arial CE\"><b>";
  return "        <tr><td>" + font + label + "</b></font></td><td>" + font + value +
         "</b></font></td></tr>";
}

}  // namespace

namespace {

/// The head lines of the administrator's view of inspections: a tablet shows the page at its
/// own width, and the tables wrap their text instead of scrolling sideways.
const std::vector<std::string> kViewHeadLines{
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    "<style>body{font-family:Verdana,sans-serif;font-size:13px}"
    " table.seznam,table.udaje{border-collapse:collapse;width:100%;margin-top:6px}"
    " .seznam th,.seznam td,.udaje th,.udaje td{border-bottom:1px solid #C8C8C8;padding:3px 4px;"
    "text-align:left;vertical-align:top;font-size:13px;overflow-wrap:anywhere}"
    " .seznam th,.udaje th{background:#E3F1F9}"
    " .nahledy .foto{display:inline-block;vertical-align:top;width:320px;max-width:100%;"
    "margin:6px 6px 6px 0;font-size:13px}"
    " .nahledy img{width:100%;height:auto;border:0}"
    " .varovani{color:#C00000;font-weight:bold}</style>"};

/// WebHeader with this computer's address already known, so that a page asks for it once, and
/// with extra head lines after the content type.
void WebHeaderFor(TPageProducer& APageProducer, const std::string& ANadpis, bool ARefresh,
                  const std::string& AURL, int ARefreshTime, const std::string& local_ip,
                  const std::vector<std::string>& head_lines = {}) {
  // Clears the producer first, so anything added before the header is lost. On return the document
  // is unfinished: body and outer table are still open, and the caller must add "</table>" and
  // then call WebFooter.
  TPageProducer& page = APageProducer;
  page.Clear();
  page.Add("<html><head>");
  page.Add("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  // The extra lines come after the charset declaration, so a browser already knows the encoding
  // when it reads them.
  for (const std::string& line : head_lines) page.Add(line);
  if (ARefresh) {
    // The value joins the seconds and the target: a time of 30 and the address "/stav" give
    // "30;url=/stav". Both parameters are ignored when ARefresh is false.
    page.Add("<meta http-equiv=\"refresh\" content=\"" + std::to_string(ARefreshTime) +
             ";url=" + AURL + "\">");
  }
  page.Add("<meta name=\"generator\" content=\"Tavrix Server\">");
  page.Add("<title>Tavrix Server</title></head>");
  page.Add("<body bgcolor=\"#FFFFFF\" link=\"#000000\" vlink=\"#000000\" alink=\"#000000\">");
  page.Add("<table width=\"100%\" border=\"0\">");
  page.Add("  <tr>");
  page.Add("    <td align=\"center\" colspan=\"3\" bgcolor=\"#1399D9\">");
  page.Add("      <font color=\"#FFFFFF\" size=\"6\" face=\"Verdana\"><b>Tavrix Server</b></font>");
  // An empty title is the switch for the start-up facts: a titled page shows its title here, an
  // untitled one shows version, address and start time instead.
  if (!ANadpis.empty()) {
    page.Add("      <p><font face=\"Verdana\"><b>" + ANadpis + "</b></font></p>");
  } else {
    // Day and month carry no leading zero while the time does, so 5 March 2024, seven hours, eight
    // minutes and nine seconds reads "5.3.2024 07:08:09".
    const std::string spusteno =
        Poco::DateTimeFormatter::format(Nastaveni.Server.Spusteno, "%e.%n.%Y %H:%M:%S");
    page.Add("      <table align=\"left\" border=\"0\">");
    page.Add(InfoRow("Verze &nbsp;&nbsp;&nbsp;: ", Nastaveni.Server.Verze));
    page.Add(InfoRow("Adresa IP: ", local_ip));
    page.Add(InfoRow("Spuštěno : ", spusteno));
    page.Add("      </table>");
  }
  page.Add("      <br/>");
  page.Add("    </td>");
  page.Add("  </tr>");
}

// The result has no slash at the end, so callers append paths that begin with one, such as
// "/stav". The port is written out even when it is 80.
std::string BaseAddressOf(const std::string& local_ip) {
  return "http://" + local_ip + ":" + std::to_string(Nastaveni.Server.Port);
}

}  // namespace

// Asks for the local address again on each call; a page with several links keeps the result in a
// variable.
std::string WebBaseAddress() { return BaseAddressOf(TCommModul::GetLocalIP()); }

// Variant for callers that don't hold the local address. The conditional argument means GetLocalIP
// isn't called for a titled page, where its result would not be shown.
void WebHeader(TPageProducer& APageProducer, const std::string& ANadpis, bool ARefresh,
               const std::string& AURL, int ARefreshTime) {
  // Only the page without a title shows the address.
  WebHeaderFor(APageProducer, ANadpis, ARefresh, AURL, ARefreshTime,
               ANadpis.empty() ? TCommModul::GetLocalIP() : std::string());
}

// Frame for the administrator's view of inspections. A non-empty ARefreshURL is what turns the
// automatic reload on; with an empty one ARefreshTime has no effect. It passes no local address,
// so ANadpis must not be empty: the start-up facts would otherwise show a blank address.
void WebPageHeader(TPageProducer& APageProducer, const std::string& ANadpis,
                   const std::string& ARefreshURL, int ARefreshTime) {
  WebHeaderFor(APageProducer, ANadpis, !ARefreshURL.empty(), ARefreshURL, ARefreshTime, "",
               kViewHeadLines);
}

// Closes only body and html; the header's table must already be closed by the caller.
void WebFooter(TPageProducer& APageProducer) { APageProducer.Add("</body></html>"); }

// Makes one complete table cell for WebLinkRow. The address and the text go in as given, so they
// must already be valid HTML. An empty align drops the attribute, while "right" adds
// align="right".
std::string WebLinkCell(const std::string& url, const std::string& text, const std::string& align) {
  const std::string alignment = align.empty() ? "" : " align=\"" + align + "\"";
  return "    <td nowrap" + alignment + "><a href=\"" + url +
         "\"><font size=\"2\" face=\"Verdana\"><b>" + text + "</b></font></a></td>";
}

// Expects cells that already carry their own td tags, as WebLinkCell makes them, and must be
// called while a table is open.
void WebLinkRow(TPageProducer& APageProducer, const std::vector<std::string>& cells) {
  APageProducer.Add("  <tr>");
  for (const std::string& cell : cells) APageProducer.Add(cell);
  APageProducer.Add("  </tr>");
}

// Both arguments go in unchanged, so html may hold markup such as links or images, and a plain
// value has to be turned into HTML before the call.
std::string WebDataRow(const std::string& label, const std::string& html) {
  return "<tr><th>" + label + "</th><td>" + html + "</td></tr>";
}

void TWebModule2::MainPage(const TWebActionItem&, TWebRequest&, TWebResponse& Response, bool&) {
  // Fetched once and used for both the header's address row and the links, so the two agree within
  // one page.
  const std::string local_ip = TCommModul::GetLocalIP();
  const std::string base = BaseAddressOf(local_ip);
  TPageProducer page;
  WebHeaderFor(page, "", false, "", 0, local_ip);
  // Three cells match the header cell's colspan of 3; a fourth would make the table wider than its
  // title bar.
  WebLinkRow(page, {WebLinkCell(base + "/aktivniProhlidky", "Rozpracované prohlídky"),
                    WebLinkCell(base + "/dokonceneProhlidky", "Dokončené prohlídky"),
                    WebLinkCell(base + "/nastaveni", "Nastavení", "right")});
  WebLinkRow(page, {WebLinkCell(base + "/stav", "Stav stanice")});
  page.Add("</table>");
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::RestartAction(const TWebActionItem&, TWebRequest& Request, TWebResponse& Response,
                                bool&) {
  // Writes its own head instead of calling WebHeader. The refresh line takes the browser back to
  // the main page after five seconds.
  TPageProducer page;
  page.Add("<html><head><title>Tavrix Server</title>");
  page.Add("<meta http-equiv=\"refresh\" content=\"5;url=" + WebBaseAddress() + "\">");
  page.Add("</head><body><br/>");
  page.Add("<font face=\"Courier,Arial\" size=\"3\"><b>Pozadavek z klienta s IP: " +
           Request.RemoteAddr() + "<br/>" + "Restartuji server...</b></font>");
  page.Add("</body></html>");
  Response.SetContent(page.Content());
}

void TWebModule2::WebModule2RefreshAction(const TWebActionItem&, TWebRequest&,
                                          TWebResponse& Response, bool&) {
  // The body is the bare text OK, without HTML around it, and does not depend on the request.
  Response.SetContent("OK");
}

void TWebModule2::NastaveniAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                  bool&) {
  // Kept in a variable because two links need it, which saves a second address lookup.
  const std::string base = WebBaseAddress();
  TPageProducer page;
  WebHeader(page, "Nastavení serveru", false, "", 0);
  WebLinkRow(page, {WebLinkCell(base, "Hlavní stránka"),
                    WebLinkCell(tavrix::deploy::kManualUrl, "Návod k obsluze"),
                    WebLinkCell(base + "/log", "Log činnosti serveru", "right")});
  page.Add("</table>");
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::GetVersionAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                   bool&) {
  TPageProducer page;
  WebHeader(page, "Číslo verze serveru", false, "", 0);
  WebLinkRow(page, {WebLinkCell(WebBaseAddress(), "Hlavní stránka")});
  // The header's table ends here, because the version text below is not made of table rows.
  page.Add("</table>");
  page.Add(kWebTextOpen);
  page.Add("Uváděné označení verze: " + Nastaveni.Server.Verze + "<br/>");
  page.Add("Číselné označení verze: " + std::to_string(Nastaveni.Server.KodVerze) + "<br/>");
  page.Add(kWebTextClose);
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::_sendDataAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response,
                                  bool&) {
  TPageProducer page;
  WebHeader(page, "Registrace serveru do ISTP-SC", false, "", 0);
  page.Add("</table>");
  // The input names "technik" and "protokol" are the keys that _testDataAction and
  // _testData1Action look up, so a rename must be made in all three places. The form has a table
  // of its own, hence the header's table is closed first.
  page.Add("<form action=\"" + WebBaseAddress() + "/data\" method=\"POST\">");
  page.Add("  <table border=\"0\">");
  page.Add(
      "    <tr><td>Technik:</td><td><input type=\"text\" name=\"technik\" size=\"30\" "
      "value=\"\"></td></tr>");
  page.Add(
      "    <tr><td>Protokol:</td><td><input type=\"text\" name=\"protokol\" size=\"30\" "
      "value=\"\"></td></tr>");
  page.Add("  </table>");
  page.Add("  <input type=\"submit\" value=\"Odeslat data\">");
  page.Add("</form>");
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::_testDataAction(const TWebActionItem&, TWebRequest& Request,
                                  TWebResponse& Response, bool&) {
  // The values come from the client's form, so they pass through PageText before they join the
  // markup. A missing field falls back to empty text, and its label is still printed.
  const auto& fields = Request.ContentFields();
  TPageProducer page;
  WebHeader(page, "Odeslaná data z UniGUI", false, "", 0);
  WebLinkRow(page, {WebLinkCell(WebBaseAddress(), "Hlavní stránka")});
  page.Add("</table>");
  page.Add(kWebTextOpen);
  page.Add("<br/>");
  page.Add("Technik: " + PageText(fields.get("technik", "")) + "<br/>");
  page.Add("Protokol: " + PageText(fields.get("protokol", "")) + "<br/>");
  page.Add(kWebTextClose);
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::_testData1Action(const TWebActionItem&, TWebRequest& Request,
                                   TWebResponse& Response, bool&) {
  // Returns the two values alone, joined by a slash: "abc" and "123" give "abc/123". The slash is
  // written even when a field is missing.
  const auto& fields = Request.ContentFields();
  Response.SetContentType(kPageContentType);
  Response.SetContent(PageText(fields.get("technik", "")) + "/" +
                      PageText(fields.get("protokol", "")));
}
