// The administrative pages over real HTTP: their bytes, the service log and nothing else, the
// template page, and outside values that must never become markup.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include "config/uText.h"
#include "platform/uPlatform.h"
#include "tavrix_deploy.h"
#include "tests/admin/AdminTestSupport.h"

namespace admintest {
namespace {

using webtest::JoinLines;
using webtest::TAnswer;

// The first list is taken by value, so it can be extended and returned without changing the
// caller's list. The cases below use it to put the lines of one page after the common header.
std::vector<std::string> Concat(std::vector<std::string> lines,
                                const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

using PagesTest = AdminTest;

// Each body is compared as a whole, so one changed space or a line in another place fails. The
// service log has to be written before the loop, because the page /log reads it.
TEST_F(PagesTest, PagesAreBuiltLineForLine) {
  const std::string base = Base();
  const std::string text_open = "<p><font face=\"Courier,Arial\" size=\"2\"><b>";
  // The log is in Windows-1250 and its lines end in different ways: CR LF, a lone LF, an empty
  // line, and a last line without an end. They must give four lines on the page. There the letters
  // are UTF-8, spaces become non-breaking and angle brackets become entities, while the ampersand
  // stays as it is.
  station_.WriteFile("Tavrix Service.log",
                     "Start slu\x9E"
                     "by\r\n\xF8\xE1"
                     "dek <b>&\n\r\nposledn\xED");
  struct TCase {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> form;
    std::vector<std::string> lines;
  };
  // The numeric version is the written one packed into a single number: 2 times 65536 plus 6 times
  // 256 plus 0 gives 132608 for 2.6.0. Both lines have to change together.
  const std::vector<TCase> cases{
      {"GET",
       "/nastaveni",
       {},
       Concat(TitledHeader("Nastavení serveru"),
              {"  <tr>", LinkCell(base, "Hlavní stránka"),
               LinkCell(tavrix::deploy::kManualUrl, "Návod k obsluze"),
               LinkCell(base + "/log", "Log činnosti serveru", "right"), "  </tr>", "</table>",
               "</body></html>"})},
      {"GET",
       "/getVersion",
       {},
       Concat(TitledHeader("Číslo verze serveru"),
              {"  <tr>", LinkCell(base, "Hlavní stránka"), "  </tr>", "</table>", text_open,
               "Uváděné označení verze: 2.6.0<br/>", "Číselné označení verze: 132608<br/>",
               "</b></font></p>", "</body></html>"})},
      {"GET",
       "/log",
       {},
       Concat(TitledHeader("Log činnosti serveru"),
              {"  <tr>", LinkCell(base, "Hlavní stránka"), "  </tr>", "</table>",
               "<font face=\"Courier,Arial\" size=\"2\"><b>", "Start&nbsp;služby<br/>",
               "řádek&nbsp;&lt;b&gt;&<br/>", "<br/>", "poslední<br/>", "</b></font>",
               "</body></html>"})},
      {"POST",
       "/detailFoto",
       {{"protokol", "CZ-3201-24-05-0001"}, {"miniatura", "1"}, {"foto", "VIN1"}},
       Concat(
           TitledHeader("VIN vozidla nebo jeho 1.část - zmenšenina"),
           {"  <p> </p>", "</table>",
            "<img src=\"" + base + "/ukazFoto?miniatura=1&protokol=CZ-3201-24-05-0001&foto=VIN1\">",
            "</body></html>"})},
      {"GET",
       "/send",
       {},
       Concat(TitledHeader("Registrace serveru do ISTP-SC"),
              {"</table>", "<form action=\"" + base + "/data\" method=\"POST\">",
               "  <table border=\"0\">",
               "    <tr><td>Technik:</td><td><input type=\"text\" name=\"technik\" size=\"30\" "
               "value=\"\"></td></tr>",
               "    <tr><td>Protokol:</td><td><input type=\"text\" name=\"protokol\" size=\"30\" "
               "value=\"\"></td></tr>",
               "  </table>", "  <input type=\"submit\" value=\"Odeslat data\">", "</form>",
               "</body></html>"})},
      {"POST",
       "/data",
       {{"technik", "CZ-T-3201-000001-000001"}, {"protokol", "CZ-3201-24-05-0001"}},
       Concat(TitledHeader("Odeslaná data z UniGUI"),
              {"  <tr>", LinkCell(base, "Hlavní stránka"), "  </tr>", "</table>", text_open,
               "<br/>", "Technik: CZ-T-3201-000001-000001<br/>",
               "Protokol: CZ-3201-24-05-0001<br/>", "</b></font></p>", "</body></html>"})},
  };
  for (const TCase& page : cases) {
    SCOPED_TRACE(page.path);
    webtest::TRequestPlan plan;
    plan.method = page.method;
    plan.path = page.path;
    // An empty form means a request without a body and without a content type.
    if (!page.form.empty()) {
      plan.content_type = "application/x-www-form-urlencoded";
      plan.body = FormBody(page.form);
    }
    // The photo detail page is a GET route that reads a form body.
    if (page.path == "/detailFoto") plan.method = "GET";
    const TAnswer answer = webtest::Exchange(Port(), plan);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, kPageType);
    EXPECT_EQ(answer.body, JoinLines(page.lines));
  }
  // This route has the content type of a page but sends only the two values with a slash between
  // them.
  const TAnswer data1 = PostForm(
      "/data1", {{"technik", "CZ-T-3201-000001-000001"}, {"protokol", "CZ-3201-24-05-0001"}});
  EXPECT_EQ(data1.content_type, kPageType);
  EXPECT_EQ(data1.body, "CZ-T-3201-000001-000001/CZ-3201-24-05-0001");
}

// The query asks for the type PB as a thumbnail, yet the title is empty and the wording is that of
// the archive photo: the same page as if nothing had been sent.
TEST_F(PagesTest, PhotoDetailReadsOnlyTheFormAndKnowsEveryPhotoType) {
  const TAnswer from_query = webtest::Get(Port(), "/detailFoto?foto=PB&miniatura=1&protokol=X");
  EXPECT_NE(from_query.body.find("<b> - archivní foto</b>"), std::string::npos);
  // The last row shows that letter case counts: "pb" is an unknown type, and its title stays empty
  // without causing an error. The value "0" for miniatura selects the archive wording, where "1"
  // gave the thumbnail wording in the test above.
  const std::vector<std::pair<std::string, std::string>> titles{
      {"PB", "Předoboční náhled"},    {"ZB", "Zadoboční pohled"},
      {"SV", "Výrobní štítek"},       {"TCH", "Stav ujeté vzdálenosti"},
      {"VINP", "Pomocný VIN"},        {"VIN2", "2.část VIN vozidla"},
      {"VIN3", "3.část VIN vozidla"}, {"TP1", "TP/ORV - 1.část"},
      {"TP4", "TP/ORV - 4.část"},     {"pb", ""}};
  for (const auto& [foto, title] : titles) {
    webtest::TRequestPlan plan;
    plan.path = "/detailFoto";
    plan.content_type = "application/x-www-form-urlencoded";
    plan.body = FormBody({{"foto", foto}, {"miniatura", "0"}});
    EXPECT_NE(webtest::Exchange(Port(), plan).body.find("<b>" + title + " - archivní foto</b>"),
              std::string::npos)
        << foto;
  }
}

// The first request comes before the file exists and fails; the second succeeds on the same
// server, so the template is read at the request and not at the start. Complete tags vanish
// together with their attributes, while an opened tag without an end stays as text. The byte \x9A
// passes unconverted, which is why the content type names no charset.
TEST_F(PagesTest, TemplatePagePassesItsBytesWithoutTags) {
  const std::string path = "drive_c/Pomocny/web/templatemo_415_dashboard/index.html";
  EXPECT_EQ(webtest::Get(Port(), "/test").status, 500);
  station_.WriteFile(path, "<html><#title><p>Stanice \x9A<#value name=\"a\">!</p><#open");
  const TAnswer answer = webtest::Get(Port(), "/test");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/html");
  EXPECT_EQ(answer.body, "<html><p>Stanice \x9A!</p><#open");
}

// A missing log is an error and not an empty page, so tests that expect the page write the file
// first.
TEST_F(PagesTest, MissingServiceLogGivesTheErrorPage) {
  const TAnswer answer = webtest::Get(Port(), "/log");
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("Internal Application Error"), std::string::npos);
}

// The station is a folder inside a folder, so that files can lie above it as well as beside it.
class LogIsolationTest : public AdminTest {
 protected:
  // Each file has a text of its own, so the answer shows which one was read. The log above the
  // program folder even has the same name as the right one. The program folder and the folders in
  // Nastaveni are both moved to "inner/", so that they agree.
  void PrepareStation() override {
    station_.WriteFile("inner/Tavrix Service.log", "SERVICE-LOG\r\n");
    station_.WriteFile("Tavrix Service.log", "CANARY-ABOVE\r\n");
    station_.WriteFile("inner/canary.txt", "CANARY-BESIDE\r\n");
    station_.WriteFile("inner/Log/Server/canary.log", "CANARY-LOG\r\n");
    platform::SetProgramFolder(station_.PathOf("inner/"));
    Nastaveni.Slozka = StationFolders(station_.PathOf("inner/"));
  }
  // The program folder is state of the whole process. It is set back to the station's folder
  // before the base class cleans up.
  void TearDown() override {
    platform::SetProgramFolder(station_.Folder());
    AdminTest::TearDown();
  }
};

// The names cover a file above the program folder, one beside the log, one below it, an absolute
// path and a Windows separator. Each is sent in the query, in a form and in headers, because the
// page must not listen to any of them.
TEST_F(LogIsolationTest, NoPartOfTheRequestChoosesAnotherFile) {
  const std::vector<std::string> names{"../Tavrix Service.log", "canary.txt", "/etc/passwd",
                                       "Log/Server/canary.log", "..\\Tavrix Service.log"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<TAnswer> answers;
    const std::string query = FormBody({{"file", name}});
    answers.push_back(webtest::Get(Port(), "/log?" + query));
    // The part after the first equals sign is the encoded name alone, so here the whole query is a
    // file name without a key.
    answers.push_back(webtest::Get(Port(), "/log?" + query.substr(query.find('=') + 1)));
    answers.push_back(PostForm("/log", {{"file", name}, {"soubor", name}, {"path", name}}));
    answers.push_back(PostHeaders("/log", {{"file", name}, {"soubor", name}}));
    for (const TAnswer& answer : answers) {
      EXPECT_EQ(answer.status, 200);
      // The right log has to be present as well; an empty page would pass the search for the
      // canaries.
      EXPECT_NE(answer.body.find("SERVICE-LOG<br/>"), std::string::npos);
      EXPECT_EQ(answer.body.find("CANARY"), std::string::npos);
    }
  }
  // A path that only resembles the route is another route (the main page), never a file.
  const TAnswer dotted = webtest::Get(Port(), "/log/../../Tavrix%20Service.log");
  EXPECT_EQ(dotted.body.find("CANARY"), std::string::npos);
}

struct THostileCase {
  std::string name;
  std::string value;
};

// AdminTest is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base class.
class EscapingTest : public AdminTest, public ::testing::WithParamInterface<THostileCase> {};

/// No value from outside becomes an element or an attribute, and the page stays UTF-8.
void ExpectInert(const TAnswer& answer) {
  // The fragments searched for come from the hostile values. The photo page has an image element
  // of its own, but a quotation mark follows its equals sign, so it does not match the hostile
  // one.
  EXPECT_TRUE(IsValidUtf8(answer.body));
  EXPECT_EQ(answer.body.find("<script"), std::string::npos);
  EXPECT_EQ(answer.body.find("<img src=x"), std::string::npos);
  EXPECT_EQ(answer.body.find("<i>x"), std::string::npos);
}

// The same value passes through each place that shows outside text: both data pages, the photo
// page with its title and image address, and the service log, where it is written as raw bytes.
TEST_P(EscapingTest, OutsideValuesNeverBecomeMarkup) {
  const std::string& value = GetParam().value;
  ExpectInert(PostForm("/data", {{"technik", value}, {"protokol", value}}));
  ExpectInert(PostForm("/data1", {{"technik", value}, {"protokol", value}}));
  webtest::TRequestPlan detail;
  detail.path = "/detailFoto";
  detail.content_type = "application/x-www-form-urlencoded";
  detail.body = FormBody({{"protokol", value}, {"foto", value}, {"miniatura", value}});
  const TAnswer photo = webtest::Exchange(Port(), detail);
  ExpectInert(photo);
  // The values in the image address are percent-encoded: nothing ends the attribute early.
  const std::size_t src = photo.body.find("<img src=\"");
  // Without this stop a missing image would leave src at npos, and the search below would start
  // from a wrapped position.
  ASSERT_NE(src, std::string::npos);
  // The opening text of the element is ten characters long, so the search starts at the first
  // character of the address. The first quotation mark found must be the one that closes the
  // attribute, followed at once by the end of the element and of the line. A quotation mark from
  // the value would be found earlier, with other text behind it.
  const std::size_t end = photo.body.find('"', src + 10);
  EXPECT_EQ(photo.body.substr(end, 4), "\">\r\n");
  station_.WriteFile("Tavrix Service.log", "first\r\n" + value + "\r\nlast\r\n");
  ExpectInert(webtest::Get(Port(), "/log"));
}

// None of the values reads as a number, so each one sent as rok leads to the error page.
TEST_P(EscapingTest, HeaderValuesInTheErrorPageStayText) {
  std::string value = GetParam().value;
  // Header values cannot hold line breaks.
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // HTTP servers limit the length of headers, so the largest value is shortened. What remains of
  // it is 6000 less-than signs without the word that followed them.
  if (value.size() > 6000) value.resize(6000);
  const TAnswer answer = PostHeaders("/cisloProtokoluTraktor", {{"rok", value}});
  EXPECT_EQ(answer.status, 500);
  ExpectInert(answer);
}

// Attribute begins with a quotation mark that would close an attribute before opening an element.
// InvalidUtf8 has a lead byte without its continuation, a byte that never occurs in UTF-8, and a
// three-byte character cut off at the end. Megabyte is 1048576 less-than signs, the last of which
// forms a script tag with the text after it, so escaping must hold to the very end of a long
// value.
INSTANTIATE_TEST_SUITE_P(
    Values, EscapingTest,
    ::testing::Values(THostileCase{"Script", "<script>alert(1)</script>"},
                      THostileCase{"Attribute", "\"><img src=x onerror=alert(1)><b"},
                      THostileCase{"LineBreaks", "a\r\n<i>x</i>\r\nb"},
                      THostileCase{"InvalidUtf8", "\xC3\x28\xFF<script>\xE2\x82"},
                      THostileCase{"Megabyte", std::string(1 << 20, '<') + "script>"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace admintest
