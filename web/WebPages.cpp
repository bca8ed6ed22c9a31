// The administrative pages of TWebModule2 and their common frame.
#include <Poco/DateTimeFormatter.h>

#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "web/WebServer.h"

namespace {

const char kPageContentType[] = "text/html;charset=UTF-8";

/// One row of the start-up facts at the top of a page without a title.
std::string InfoRow(const std::string& label, const std::string& value) {
  const std::string font = "<font color=\"#FFFFFF\" size=\"2\" face=\"Courier New, Arial CE\"><b>";
  return "        <tr><td>" + font + label + "</b></font></td><td>" + font + value +
         "</b></font></td></tr>";
}

}  // namespace

std::string WebBaseAddress() {
  return "http://" + TCommModul::GetLocalIP() + ":" + std::to_string(Nastaveni.Server.Port);
}

void WebHeader(TPageProducer& APageProducer, const std::string& ANadpis, bool ARefresh,
               const std::string& AURL, int ARefreshTime) {
  TPageProducer& page = APageProducer;
  page.Clear();
  page.Add("<html><head>");
  page.Add("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  if (ARefresh) {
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
  if (!ANadpis.empty()) {
    page.Add("      <p><font face=\"Verdana\"><b>" + ANadpis + "</b></font></p>");
  } else {
    const std::string spusteno =
        Poco::DateTimeFormatter::format(Nastaveni.Server.Spusteno, "%e.%n.%Y %H:%M:%S");
    page.Add("      <table align=\"left\" border=\"0\">");
    page.Add(InfoRow("Verze &nbsp;&nbsp;&nbsp;: ", Nastaveni.Server.Verze));
    page.Add(InfoRow("Adresa IP: ", TCommModul::GetLocalIP()));
    page.Add(InfoRow("Spuštěno : ", spusteno));
    page.Add("      </table>");
  }
  page.Add("      <br/>");
  page.Add("    </td>");
  page.Add("  </tr>");
}

void WebFooter(TPageProducer& APageProducer) { APageProducer.Add("</body></html>"); }

std::string WebLinkCell(const std::string& url, const std::string& text, const std::string& align) {
  const std::string alignment = align.empty() ? "" : " align=\"" + align + "\"";
  return "    <td nowrap" + alignment + "><a href=\"" + url +
         "\"><font size=\"2\" face=\"Verdana\"><b>" + text + "</b></font></a></td>";
}

void TWebModule2::MainPage(const TWebActionItem&, TWebRequest&, TWebResponse& Response, bool&) {
  const std::string base = WebBaseAddress();
  TPageProducer page;
  WebHeader(page, "", false, "", 0);
  page.Add("  <tr>");
  page.Add(WebLinkCell(base + "/aktivniProhlidky", "Rozpracované prohlídky"));
  page.Add(WebLinkCell(base + "/dokonceneProhlidky", "Dokončené prohlídky"));
  page.Add(WebLinkCell(base + "/nastaveni", "Nastavení", "right"));
  page.Add("  </tr>");
  page.Add("</table>");
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::RestartAction(const TWebActionItem&, TWebRequest& Request, TWebResponse& Response,
                                bool&) {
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
  Response.SetContent("OK");
}
