// Pairing the server with the station's ISTP-SC terminal: the form and the registration.
#include <Poco/NumberParser.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uISTPEnvironment.h"
#include "config/uNastaveni.h"
#include "config/uText.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "web/WebServer.h"
#include "web/uWebText.h"

namespace {

const char kPageContentType[] = "text/html;charset=UTF-8";
const char kTitle[] = "Registrace serveru do ISTP-SC";
constexpr int kRedirectSeconds = 3;

std::mutex foreign_addresses_mutex;
std::vector<std::string> foreign_addresses;

// A registration changes the settings file and the token of every tablet's request.
std::mutex pairing_mutex;

/// A centred bold Verdana paragraph in the given colour.
std::string Message(const std::string& colour, const std::string& html) {
  return "<p align=\"center\"><font face=\"Verdana\" size=\"2\" color=\"" + colour + "\"><b>" +
         html + "</b></font></p>";
}

void ResultPage(TPageProducer& page, const std::string& title, const std::string& url,
                const std::vector<std::string>& lines) {
  WebHeader(page, title, true, url, kRedirectSeconds);
  page.Add("</table>");
  for (const std::string& line : lines) page.Add(line);
  WebFooter(page);
}

void FailurePage(TPageProducer& page, const std::string& self, const std::string& message_html) {
  ResultPage(page, kTitle, self + "/registrace",
             {Message("#FF0000", "Registrace serveru proti terminálu ISTP-SC se nezdařila !"),
              Message("#FF0000", message_html)});
}

void TokenErrorPage(TPageProducer& page, const std::string& self) {
  ResultPage(page, "Chybné zadání deviceToken", self + "/registrace",
             {Message("#FF0000", "Hodnota <b>deviceToken</b> musí začínat a končit uvozovkami")});
}

int PortOrDefault(const std::string& text) {
  int port = 0;
  return Poco::NumberParser::tryParse(text, port) ? port : kProductionISTPPort;
}

/// Sends the registration with the candidate's address and token; true when ISTP-SC accepts it.
/// AMessage receives ISTP-SC's user message. A failed exchange throws TISTPError.
bool Register(const TISTPSetup& candidate, std::string& AMessage) {
  // A port of 0 would silently mean the default HTTP port to the client.
  if (candidate.Port < 1 || candidate.Port > 65535) {
    throw std::invalid_argument("Port ISTP-SC " + std::to_string(candidate.Port) +
                                " není v rozsahu 1 až 65535");
  }
  Poco::JSON::Object json = NewISTPRequest();
  BuildRegistrationRequest(json);
  // The envelope carries the token being registered, not the one in force.
  json.set("deviceToken", "{" + candidate.DeviceToken + "}");
  RRegistrationResponse registration;
  ClearBaseResponse(registration.Result);
  // Always plain HTTP on this computer, whatever the configured protocol says.
  const TISTPReply reply = ISTPExchange(
      kISTPRegistration, "http://" + candidate.Host + ":" + std::to_string(candidate.Port), json);
  if (reply.Status == 200) registration = ParseRegistrationResponse(reply.Body);
  AMessage = GetISTPOutputs(registration.Result).Msg;
  return registration.Result.IsSuccess;
}

/// Puts the candidate in force and saves it; a failed save restores the previous settings.
void Install(const TISTPSetup& candidate) {
  if (AppSetting == nullptr) throw std::runtime_error("Nastavení nelze uložit");
  const TISTPSetup previous = ISTPSettings();
  SetISTPSettings(candidate);
  try {
    AppSetting->SaveSettings("istp-sc");
  } catch (...) {
    SetISTPSettings(previous);
    throw;
  }
}

}  // namespace

bool IsStationComputer(const std::string& AClientIP) {
  {
    std::lock_guard lock(foreign_addresses_mutex);
    if (std::find(foreign_addresses.begin(), foreign_addresses.end(), AClientIP) !=
        foreign_addresses.end()) {
      return false;
    }
  }
  return platform::IsOwnAddress(AClientIP);
}

void SetForeignAddressesForTest(std::vector<std::string> addresses) {
  std::lock_guard lock(foreign_addresses_mutex);
  foreign_addresses = std::move(addresses);
}

void TWebModule2::RegistraceZarizeniISTPAction(const TWebActionItem&, TWebRequest&,
                                               TWebResponse& Response, bool&) {
  TPageProducer page;
  WebHeader(page, kTitle, false, "", 0);
  page.Add("</table>");
  page.Add("<form action=\"" + WebBaseAddress() + "/registraceISTP\" method=\"POST\">");
  page.Add("  <table border=\"0\">");
  page.Add("    <tr>");
  page.Add("      <td colspan=\"2\"><font face=\"Courier New, Arial CE\" size=\"2\">");
  page.Add("        <p>&nbsp;</p>");
  page.Add(
      "        <p>Zadejte (zkopírujte) hodnotu <b>deviceToken</b> včetně uvozovek - např. "
      "\"5F3A9C1E...40213\"</p>");
  page.Add("      </font></td>");
  page.Add("    </tr>");
  page.Add("    <tr>");
  page.Add("      <td><b>deviceToken:</b></td>");
  page.Add("      <td><input type=\"text\" size=\"60\" name=\"deviceToken\" value=\"\"></td>");
  page.Add("    </tr>");
  page.Add("    <tr>");
  page.Add("      <td><b>číslo portu:</b></td>");
  page.Add("      <td><input type=\"text\" size=\"60\" name=\"istpPort\" value=\"44001\"></td>");
  page.Add("    </tr>");
  page.Add("  </table>");
  page.Add("  <p><input type=\"submit\" value=\"Spárovat server s ISTP-SC terminálem\"></p>");
  page.Add("</form>");
  WebFooter(page);
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}

void TWebModule2::RegistraceISTPAction(const TWebActionItem&, TWebRequest& Request,
                                       TWebResponse& Response, bool&) {
  const std::string self = WebBaseAddress();
  TPageProducer page;
  if (!IsStationComputer(Request.RemoteAddr())) {
    // ISTP-SC shows the token on the station computer; pairing from elsewhere is refused.
    FailurePage(page, self, "Spárování je možné jen na počítači stanice.");
  } else {
    std::lock_guard lock(pairing_mutex);
    const auto& fields = Request.ContentFields();
    const std::string token = fields.get("deviceToken", "");
    // Port, host and token are a candidate until ISTP-SC accepts them: a mistyped token must
    // not cut the tablets off the terminal.
    TISTPSetup candidate = ISTPSettings();
    candidate.Port = PortOrDefault(fields.get("istpPort", ""));
    candidate.SCType = SettingsSCType(candidate.Port);
    candidate.Host = TCommModul::GetLocalIP();
    candidate.DeviceToken = token.size() >= 2 ? token.substr(1, token.size() - 2) : "";
    // A token the settings file cannot hold would make the file unreadable.
    if (token.empty() || token.front() != '"' || token.back() != '"' ||
        !IsXmlText(candidate.DeviceToken)) {
      TokenErrorPage(page, self);
    } else if (std::string message; Register(candidate, message)) {
      Install(candidate);
      ResultPage(page, kTitle, self,
                 {Message("#FFFFFF", "Registrace serveru do terminálu ISTP-SC proběhla úspěšně.")});
    } else {
      FailurePage(page, self, PageText(message));
    }
  }
  Response.SetContentType(kPageContentType);
  Response.SetContent(page.Content());
}
