// The administrative pages that show the station's files and this computer: the service log,
// the photo detail and the template page.
#include <Poco/Exception.h>

#include <fstream>
#include <sstream>

#include "comm/dmCommModul.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "config/uText.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uPhotoStore.h"
#include "web/uWebText.h"

namespace {

const char kPageContentType[] = "text/html;charset=UTF-8";
// The service host's own log, beside it in the station folder.
const char kServiceLogName[] = "Tavrix Service.log";
const char kTemplateFile[] = "C:\\Pomocny\\web\\templatemo_415_dashboard\\index.html";

/// The template's bytes without its tags "<#name ...>".
std::string WithoutTemplateTags(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t tag = text.find("<#", at);
    const std::size_t end = tag == std::string::npos ? tag : text.find('>', tag);
    if (end == std::string::npos) break;
    result.append(text, at, tag - at);
    at = end + 1;
  }
  result.append(text, at);
  return result;
}

}  // namespace

void TWebModule2::LogAction(const TWebActionItem&, TWebRequest&, TWebResponse& Response, bool&) {
  // Always this one file: nothing in the request names it.
  const std::string path = platform::NativePath(Nastaveni.Slozka.AppPath + kServiceLogName);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Poco::OpenFileException(kServiceLogName);
  TPageProducer page;
  WebHeader(page, "Log činnosti serveru", false, "", 0);
  WebLinkRow(page, {WebLinkCell(WebBaseAddress(), "Hlavní stránka")});
  page.Add("</table>");
  page.Add("<font face=\"Courier,Arial\" size=\"2\"><b>");
  // Built in place rather than as page lines: the log may be megabytes long.
  std::string content = page.Content();
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The host writes its log in the station's ANSI code page.
    content += TextToHtml(platform::AnsiToUtf8(line));
    content += "<br/>\r\n";
  }
  if (file.bad()) throw Poco::ReadFileException(kServiceLogName);
  content += "</b></font>\r\n";
  content += "</body></html>\r\n";
  Response.SetContentType(kPageContentType);
  Response.SetContent(std::move(content));
}

void TWebModule2::DetailFotoAction(const TWebActionItem&, TWebRequest& Request,
                                   TWebResponse& Response, bool&) {
  const auto& fields = Request.ContentFields();
  const std::string protokol = fields.get("protokol", "");
  const std::string miniatura = fields.get("miniatura", "");
  const std::string foto = fields.get("foto", "");
  // Only the exact code names a type here.
  const TPhotoType* type = FindPhotoType(foto);
  const std::string nadpis = (type == nullptr ? std::string() : type->Title) +
                             (miniatura == "1" ? " - zmenšenina" : " - archivní foto");
  TPageProducer page;
  WebHeader(page, nadpis, false, "", 0);
  page.Add("  <p> </p>");
  page.Add("</table>");
  page.Add("<img src=\"" + WebBaseAddress() + "/ukazFoto?miniatura=" + QueryValue(miniatura) +
           "&protokol=" + QueryValue(protokol) + "&foto=" + QueryValue(foto) + "\">");
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::WebTest(const TWebActionItem&, TWebRequest&, TWebResponse& Response, bool&) {
  std::ifstream file(platform::NativePath(kTemplateFile), std::ios::binary);
  if (!file) throw Poco::OpenFileException(kTemplateFile);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) throw Poco::ReadFileException(kTemplateFile);
  Response.SetContent(WithoutTemplateTags(bytes.str()));
}

namespace {

/// The address of the main page as the station's other programs know this server.
std::string ServerAddress(const TServerInformation& info) {
  return "http://" + info.Server.Host + ":" + std::to_string(info.Server.Port);
}

/// One line of the configuration page: label and value as text, then the given line end.
std::string InfoLine(const std::string& label, const std::string& value,
                     const char* end = "<br/>") {
  return PageText(label + value) + end;
}

void AddServerInformation(TPageProducer& page, const TServerInformation& info) {
  // The port lines of the server and of the database end in "</br/>": browsers read it as a line
  // break, and the station's administrators compare the page with the one they know.
  page.Add("<u>Tavrix Server:</u><br/>");
  page.Add(InfoLine("IP adresa: ", info.Server.Host));
  page.Add(InfoLine("Port     : ", std::to_string(info.Server.Port), "</br/>"));
  page.Add(InfoLine("Verze    : ", info.Server.Verze));
  page.Add(InfoLine("Kód verze: ", std::to_string(info.Server.KodVerze)));
  page.Add(InfoLine("Broadcast: ", std::to_string(info.Server.Broadcast)));
  page.Add(InfoLine("Číslo STK: ", info.Server.STK));
  page.Add(InfoLine("Číslo SME: ", info.Server.SME));
  page.Add("<u>Databáze Tavrix</u><br/>");
  page.Add(InfoLine("IP adresa: ", info.Databaze.Host));
  page.Add(InfoLine("Port     : ", std::to_string(info.Databaze.Port), "</br/>"));
  page.Add(InfoLine("Soubor DB: ", info.Databaze.Soubor));
  page.Add(InfoLine("Uživatel : ", info.Databaze.UserName));
  page.Add(InfoLine("Heslo    : ", kPasswordMask));
  page.Add("<u>ISTP-SC:</u><br/>");
  page.Add(InfoLine("IP adresa: ", info.ISTP.Host));
  page.Add(InfoLine("Port     : ", std::to_string(info.ISTP.Port)));
  page.Add(InfoLine("Prostředí: ", info.ISTP.SCType));
}

void AddAdapter(TPageProducer& page, const TNetworkAdapterInfo& adapter) {
  page.Add("<br/>");
  page.Add("Adaptér: " + PageText(adapter.Description) + "<br/>");
  page.Add("MAC adresa: " + PageText(adapter.MACAddress) + "<br/>");
  page.Add("IP adresa: " + PageText(adapter.IPAddress) + "<br/>");
  page.Add("Maska sítě: " + PageText(adapter.SubnetMask) + "<br/>");
  page.Add("Výchozí brána: " + PageText(adapter.Gateway) + "<br/>");
  page.Add("IP adresa z DHCP: " + AnoNe(adapter.DHCPEnabled) + "<br/>");
  page.Add("DHCP server: " + PageText(adapter.DHCPAddress) + "<br/>");
}

}  // namespace

void TWebModule2::WebModule2_getServerInformationAction(const TWebActionItem&, TWebRequest& Request,
                                                        TWebResponse& Response, bool&) {
  const bool as_xml = FormInteger(Request.ContentFields().get("xml", "")) == 1;
  const TServerInformation info = GetServerInformation();
  TPageProducer page;
  WebHeader(page, "Konfigurace", false, "", 0);
  WebLinkRow(page, {WebLinkCell(ServerAddress(info), "Hlavní stránka")});
  page.Add("</table>");
  page.Add(kWebTextOpen);
  if (as_xml) {
    // The document masks the password itself.
    page.Add(PageText(ServerInfoToXml(info)));
  } else {
    AddServerInformation(page, info);
  }
  page.Add(kWebTextClose);
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::WebModule2_getIPAddrAction(const TWebActionItem&, TWebRequest& Request,
                                             TWebResponse& Response, bool&) {
  const bool only_with_address = FormInteger(Request.ContentFields().get("valid", "")) == 1;
  const std::vector<TNetworkAdapterInfo> adapters =
      TCommModul::GetNetworkAdapters(only_with_address);
  if (adapters.empty()) return;
  TPageProducer page;
  WebHeader(page, "Síťové adaptéry", false, "", 0);
  WebLinkRow(page, {WebLinkCell(ServerAddress(GetServerInformation()), "Hlavní stránka")});
  page.Add("</table>");
  page.Add(kWebTextOpen);
  for (const TNetworkAdapterInfo& adapter : adapters) AddAdapter(page, adapter);
  page.Add(kWebTextClose);
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}
