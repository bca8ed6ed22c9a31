// The configuration page in both forms and the network adapters page: the settings as other
// programs see them, the password never shown, outside values kept as text.
#include <gtest/gtest.h>

#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "config/uText.h"
#include "tests/admin/AdminTestSupport.h"
#include "web/uWebText.h"

namespace admintest {
namespace {

using webtest::JoinLines;
using webtest::TAnswer;

const std::string kTextOpen = "<p><font face=\"Courier,Arial\" size=\"2\"><b>";

class ConfigurationPagesTest : public AdminTest {
 protected:
  void PrepareStation() override {
    Nastaveni.Server.Broadcast = 12001;
    Nastaveni.Databaze.Host = "LocalHost";
    Nastaveni.Databaze.Port = 3050;
    Nastaveni.Databaze.Soubor = "C:\\Data\\<stanice> A.fdb";
    Nastaveni.Databaze.UserName = "SYSDBA";
    Nastaveni.Databaze.Password = "tajne<b>heslo";
    // The ISTP settings are read into a local, changed and written back as a whole, so the fields
    // not named here keep their values.
    TISTPSetup istp = ISTPSettings();
    istp.Host = "localHOST";
    istp.Port = 44005;
    SetISTPSettings(istp);
  }

  // Everything above the first text line, shared by both forms of the page. It closes the table
  // that TitledHeader leaves open and opens the text block, whose closing tags each test adds
  // itself.
  std::vector<std::string> PageTop() const {
    std::vector<std::string> lines = TitledHeader("Konfigurace");
    lines.insert(lines.end(),
                 {"  <tr>", LinkCell(Base(), "Hlavní stránka"), "  </tr>", "</table>", kTextOpen});
    return lines;
  }
};

// The whole body is compared, so the order of the blocks and the padding count as well. The file
// name shows the conversion: "<stanice> A.fdb" comes out as "&lt;stanice&gt;&nbsp;A.fdb". The TEST
// environment is not set anywhere by name; it follows from port 44005.
TEST_F(ConfigurationPagesTest, PlainFormShowsThreeBlocksWithLocalHostsAndTheMask) {
  std::vector<std::string> lines = PageTop();
  lines.insert(lines.end(),
               {"<u>Tavrix Server:</u><br/>",
                "IP&nbsp;adresa:&nbsp;127.0.0.1<br/>",
                "Port&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;:&nbsp;" + std::to_string(Port()) + "</br/>",
                "Verze&nbsp;&nbsp;&nbsp;&nbsp;:&nbsp;2.6.0<br/>",
                "Kód&nbsp;verze:&nbsp;132608<br/>",
                "Broadcast:&nbsp;12001<br/>",
                "Číslo&nbsp;STK:&nbsp;N/A<br/>",
                "Číslo&nbsp;SME:&nbsp;N/A<br/>",
                "<u>Databáze Tavrix</u><br/>",
                "IP&nbsp;adresa:&nbsp;127.0.0.1<br/>",
                "Port&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;:&nbsp;3050</br/>",
                "Soubor&nbsp;DB:&nbsp;C:\\Data\\&lt;stanice&gt;&nbsp;A.fdb<br/>",
                "Uživatel&nbsp;:&nbsp;SYSDBA<br/>",
                "Heslo&nbsp;&nbsp;&nbsp;&nbsp;:&nbsp;********<br/>",
                "<u>ISTP-SC:</u><br/>",
                "IP&nbsp;adresa:&nbsp;127.0.0.1<br/>",
                "Port&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;:&nbsp;44005<br/>",
                "Prostředí:&nbsp;TEST<br/>",
                "</b></font></p>",
                "</body></html>"});
  // A GET carries no form: even "xml=1" in the query shows the plain form.
  for (const char* path : {"/getServerInfo", "/GETSERVERINFO?xml=1"}) {
    SCOPED_TRACE(path);
    // The second path is in capitals, so this also checks that routes are matched without regard
    // to case.
    const TAnswer answer = webtest::Get(Port(), path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, kPageType);
    EXPECT_EQ(answer.body, JoinLines(lines));
  }
}

TEST_F(ConfigurationPagesTest, XmlFormShowsTheDocumentAsTextWithTheMask) {
  const TAnswer answer = PostForm("/getServerInfo", {{"xml", "1"}});
  // The expected document is built in the test's own process from the same settings the server
  // reads. The body comparison therefore checks how the XML is turned into page text, and the mask
  // is asserted separately because that comparison alone would not notice a password present on
  // both sides.
  std::string document = ServerInfoToXml(GetServerInformation());
  ASSERT_NE(document.find("heslo=\"********\""), std::string::npos);
  std::vector<std::string> lines = PageTop();
  lines.insert(lines.end(), {TextToHtml(document), "</b></font></p>", "</body></html>"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, JoinLines(lines));
  // Only "1" selects the XML form. Other numbers, a non-number and a value too large for a 32-bit
  // integer all fall back to the plain form, recognised here by its ISTP-SC heading.
  for (const char* xml : {"0", "2", "x", "99999999999"}) {
    SCOPED_TRACE(xml);
    EXPECT_NE(PostForm("/getServerInfo", {{"xml", xml}}).body.find("<u>ISTP-SC:</u><br/>"),
              std::string::npos);
  }
}

TEST_F(ConfigurationPagesTest, PasswordIsOnNoFormOfThePage) {
  for (const char* xml : {"", "1"}) {
    const TAnswer answer = PostForm("/getServerInfo", {{"xml", xml}});
    // The password is "tajne<b>heslo". Its two ends are searched for separately, because escaping
    // would change the "<b>" between them and a search for the whole text could miss it.
    EXPECT_EQ(answer.body.find("tajne"), std::string::npos) << xml;
    // In the XML form a leaked password would end with "heslo" and the attribute's escaped closing
    // quote. The attribute's own name does not match, since "=" follows it.
    EXPECT_EQ(answer.body.find("heslo&quot;"), std::string::npos) << xml;
  }
}

// The server information names the test environment too (44005, "UNKNOWN" in the settings);
// a port of no environment shows nothing.
TEST_F(ConfigurationPagesTest, EnvironmentNamesTheTestEnvironmentToo) {
  const std::vector<std::pair<int, std::string>> ports{{44005, "TEST"}, {44002, ""}};
  for (const auto& [port, environment] : ports) {
    TISTPSetup istp = ISTPSettings();
    istp.Port = port;
    // The server runs in this process, so the next request already sees the new port without a
    // restart.
    SetISTPSettings(istp);
    // The match runs up to the end of the text block. For 44002 nothing may stand between "&nbsp;"
    // and "<br/>", so a wrong environment name fails as surely as a missing one.
    EXPECT_NE(webtest::Get(Port(), "/getServerInfo")
                  .body.find("Prostředí:&nbsp;" + environment + "<br/>\r\n</b>"),
              std::string::npos)
        << port;
  }
}

// The system's values pass as text: a description may hold blanks or angle brackets.
std::vector<std::string> AdapterLines(const TNetworkAdapterInfo& adapter) {
  return {"<br/>",
          "Adaptér: " + PageText(adapter.Description) + "<br/>",
          "MAC adresa: " + PageText(adapter.MACAddress) + "<br/>",
          "IP adresa: " + PageText(adapter.IPAddress) + "<br/>",
          "Maska sítě: " + PageText(adapter.SubnetMask) + "<br/>",
          "Výchozí brána: " + PageText(adapter.Gateway) + "<br/>",
          "IP adresa z DHCP: " + std::string(adapter.DHCPEnabled ? "ANO" : "NE") + "<br/>",
          "DHCP server: " + PageText(adapter.DHCPAddress) + "<br/>"};
}

using AdaptersPageTest = AdminTest;

// The filter works only as a posted form field. In the query of a GET "valid" changes nothing,
// which is why all three GET cases expect the unfiltered list.
TEST_F(AdaptersPageTest, ListsEveryAdapterOrOnlyThoseWithAnAddress) {
  // This computer's adapters are what they are; the page must show each of them as the module
  // reports it (a test machine has at least its loopback adapter).
  struct TCase {
    std::string path;
    bool only_with_address;
  };
  const std::vector<TCase> cases{
      {"/getAdapters", false}, {"/getAdapters?valid=1", false}, {"/getAdapters?valid=x", false}};
  for (const TCase& page : cases) {
    SCOPED_TRACE(page.path);
    // The adapters are read just before the request, so the comparison holds as long as the
    // computer's network does not change between the two.
    const auto adapters = TCommModul::GetNetworkAdapters(page.only_with_address);
    ASSERT_FALSE(adapters.empty());
    std::vector<std::string> lines = TitledHeader("Síťové adaptéry");
    lines.insert(lines.end(),
                 {"  <tr>", LinkCell(Base(), "Hlavní stránka"), "  </tr>", "</table>", kTextOpen});
    for (const TNetworkAdapterInfo& adapter : adapters) {
      const auto more = AdapterLines(adapter);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    lines.insert(lines.end(), {"</b></font></p>", "</body></html>"});
    const TAnswer answer = webtest::Get(Port(), page.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, kPageType);
    EXPECT_EQ(answer.body, JoinLines(lines));
  }
  // The filtered list depends on the computer. With no addressed adapter the answer must be an
  // empty body with status 200; otherwise the first such adapter must appear and no adapter may
  // show 0.0.0.0.
  const auto with_address = TCommModul::GetNetworkAdapters(true);
  const TAnswer valid = PostForm("/getAdapters", {{"valid", "1"}});
  EXPECT_EQ(valid.status, 200);
  if (with_address.empty()) {
    EXPECT_EQ(valid.body, "");
  } else {
    EXPECT_NE(valid.body.find("IP adresa: " + with_address.front().IPAddress + "<br/>"),
              std::string::npos);
    EXPECT_EQ(valid.body.find("IP adresa: 0.0.0.0<br/>"), std::string::npos);
  }
}

}  // namespace
}  // namespace admintest
