// How requests find their handlers, the pages and small routes finished so far, and the error
// page, all over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "comm/dmCommModul.h"
#include "tests/web/WebTestSupport.h"
#include "web/uWebLogs.h"

namespace webtest {
namespace {

// Runs requests over real HTTP against the server of the TWebServerTest fixture and compares
// status, content type and body with expected values. A table of routes drives one parameterised
// test of dispatch, while single tests cover pages, the header producer and what a client gets
// when a handler throws. The expected main page and error page come from shared helpers. The
// exception tests install their own route with TWebModule2::SetTestActions before they request it.
const char kPageType[] = "text/html;charset=UTF-8";
// A marker for table rows. googletest builds the table before a fixture has run, when the address
// and port inside the real page are not yet settled, so DispatchTest swaps the marker for
// MainPage() at run time.
const char kMainPage[] = "<main page>";

// Reads the port from the global Nastaveni, so call it from a test body, while the fixture's
// settings are in force. The result is compared with a whole body: line order and indentation
// count.
std::string MainPage() {
  const std::string base =
      "http://" + TCommModul::GetLocalIP() + ":" + std::to_string(Nastaveni.Server.Port);
  std::vector<std::string> lines = MainPageLines();
  // Starts with the quote that closes href, so a link is base + path + link + caption + closing
  // tags.
  const std::string link = "\"><font size=\"2\" face=\"Verdana\"><b>";
  lines.insert(lines.end(), {
                                "  <tr>",
                                "    <td nowrap><a href=\"" + base + "/aktivniProhlidky" + link +
                                    "Rozpracované prohlídky</b></font></a></td>",
                                "    <td nowrap><a href=\"" + base + "/dokonceneProhlidky" + link +
                                    "Dokončené prohlídky</b></font></a></td>",
                                "    <td nowrap align=\"right\"><a href=\"" + base + "/nastaveni" +
                                    link + "Nastavení</b></font></a></td>",
                                "  </tr>",
                                "  <tr>",
                                "    <td nowrap><a href=\"" + base + "/stav" + link +
                                    "Stav stanice</b></font></a></td>",
                                "  </tr>",
                                "</table>",
                                "</body></html>",
                            });
  return JoinLines(lines);
}

// Inserts both arguments unchanged: a caller expecting special characters must pass them already
// HTML-escaped, and the path without its query.
std::string ErrorPage(const std::string& message, const std::string& path) {
  return "<h1>Internal Application Error</h1>\r\n<p>" + message +
         "</p>\r\n<hr width=\"100%\">\r\n<i>" + path + "</i>";
}

struct TRouteCase {
  std::string method;
  std::string path;
  int status;
  std::string content_type;
  std::string body;  // kMainPage stands for the main page
};

/// "GET_refresh_x_1": the method and the path, other characters as "_"; "/" alone as Root.
std::string RouteCaseName(const ::testing::TestParamInfo<TRouteCase>& info) {
  // substr(1) drops the leading slash and needs a non-empty path. "/ukazFoto?id=1&typ=PB" ends up
  // as "ukazFoto_id_1_typ_PB".
  std::string path = info.param.path.substr(1);
  // googletest accepts only letters, digits and underscores in a parameter name. The cast keeps
  // isalnum defined for bytes that are negative as char.
  for (char& c : path) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // Names must be unique within the suite; the method in front keeps GET and POST of
  // "/CloseJobSME" apart.
  return info.param.method + "_" + (path.empty() ? "Root" : path);
}

class DispatchTest : public TWebServerTest, public ::testing::WithParamInterface<TRouteCase> {};

TEST_P(DispatchTest, AnswersAsTheRouteTableSays) {
  const TRouteCase& route = GetParam();
  TRequestPlan plan;
  plan.method = route.method;
  plan.path = route.path;
  const TAnswer answer = Exchange(Port(), plan);
  EXPECT_EQ(answer.status, route.status);
  EXPECT_EQ(answer.content_type, route.content_type);
  EXPECT_EQ(answer.body, route.body == kMainPage ? MainPage() : route.body);
}

// A request that matches no route gets the main page with status 200, not 404, so the body is what
// tells a fall-through from a real hit. "/inspectionStart2" and "/StartJobX" show that a longer
// path is no match, and POST "/refreSH" that a path known for GET still falls through under
// another method.
INSTANTIATE_TEST_SUITE_P(
    Routes, DispatchTest,
    ::testing::Values(
        // The default action and everything that falls through to it.
        TRouteCase{"GET", "/", 200, kPageType, kMainPage},
        TRouteCase{"GET", "/noSuchPage", 200, kPageType, kMainPage},
        TRouteCase{"GET", "/inspectionStart2", 200, kPageType, kMainPage},
        TRouteCase{"POST", "/StartJobX", 200, kPageType, kMainPage},
        TRouteCase{"POST", "/refreSH", 200, kPageType, kMainPage},
        TRouteCase{"GET", "/CloseJob", 200, kPageType, kMainPage},
        TRouteCase{"PUT", "/getVersionAndroid", 200, kPageType, kMainPage},
        // Paths match in any letter case; the query is not part of the path.
        TRouteCase{"GET", "/REFRESH", 200, "text/html", "OK"},
        TRouteCase{"GET", "/refresh?x=1", 200, "text/html", "OK"},
        TRouteCase{"GET", "/GETVERSIONSERVER", 200, kPageType, "2.6.0"},
        // Method filters: "/CloseJobSME" takes any method, "/CloseJob" only POST.
        // (This server has no database: the old close fails at its first statement.)
        TRouteCase{"GET", "/CloseJobSME", 500, kPageType,
                   ErrorPage("Databáze není připojena", "/CloseJobSME")},
        TRouteCase{"POST", "/CloseJobSME", 500, kPageType,
                   ErrorPage("Databáze není připojena", "/CloseJobSME")},
        TRouteCase{"POST", "/CloseJob", 500, kPageType,
                   ErrorPage("Databáze není připojena", "/CloseJob")},
        // Small routes.
        TRouteCase{"POST", "/getVersionServer", 200, kPageType, "2.6.0"},
        TRouteCase{"GET", "/getVersionAndroid", 200, kPageType, "0"},
        TRouteCase{"POST", "/ISTPTerminalRunning", 200, kPageType, "1"},
        TRouteCase{"GET", "/serverStatus", 204, "text/html", ""},
        TRouteCase{"GET", "/setOffline", 200, "text/html", ""},
        TRouteCase{"GET", "/protokolOffline", 200, "text/html", ""},
        TRouteCase{"POST", "/ulozNastaveni", 200, "text/html", ""},
        // The administrator's view of the inspections (this server has no database).
        TRouteCase{"GET", "/ukazFoto?id=1&typ=PB", 404, kPageType,
                   "<p>Fotografie nebyla nalezena.</p>"},
        TRouteCase{"POST", "/ukazFoto", 200, kPageType, kMainPage}),
    RouteCaseName);

using PagesTest = TWebServerTest;

// These pages answer 200 and put the missing database into the page text, unlike the close routes
// in the table, which answer 500.
TEST_F(PagesTest, InspectionPagesWithoutDatabaseSaySo) {
  for (const std::string path : {"/aktivniProhlidky", "/dokonceneProhlidky", "/prohlidka?id=1"}) {
    // All three paths run in one test; the trace adds the path to a failure message.
    SCOPED_TRACE(path);
    const TAnswer answer = Get(Port(), path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, kPageType);
    EXPECT_NE(answer.body.find("<p class=\"zprava\">Databáze není připojena.</p>"),
              std::string::npos);
  }
  const TAnswer state = Get(Port(), "/stav");
  EXPECT_EQ(state.status, 200);
  EXPECT_NE(state.body.find("<th>Databáze</th><td>nepřipojena</td>"), std::string::npos);
}

TEST_F(PagesTest, MainPageHeaderShowsVersionAddressAndStartTime) {
  const TAnswer answer = Get(Port(), "/");
  ASSERT_EQ(answer.status, 200);
  // Compares just as many characters as the expected header has. The rows after it are covered by
  // the "/" row of the route table.
  EXPECT_EQ(answer.body.substr(0, JoinLines(MainPageLines()).size()), JoinLines(MainPageLines()));
}

TEST_F(PagesTest, RestartPageNamesTheClientAndRestartsNothing) {
  const std::string base = "http://" + TCommModul::GetLocalIP() + ":" + std::to_string(Port());
  const TAnswer answer = Get(Port(), "/restart");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/html");
  EXPECT_EQ(answer.body, JoinLines({
                             "<html><head><title>Tavrix Server</title>",
                             "<meta http-equiv=\"refresh\" content=\"5;url=" + base + "\">",
                             "</head><body><br/>",
                             "<font face=\"Courier,Arial\" size=\"3\"><b>Pozadavek z klienta s "
                             "IP: 127.0.0.1<br/>Restartuji server...</b></font>",
                             "</body></html>",
                         }));
  // The answer has already arrived here, and the server must still be listening although the page
  // announces a restart.
  EXPECT_TRUE(bridge_.Listening());
}

TEST_F(PagesTest, HeaderWithTitleAndRefreshShowsNoStartFacts) {
  TPageProducer page;
  page.Add("old line");
  // Works on a producer directly, without a request. The line added before must be gone
  // afterwards, so the header starts the page afresh; the 7 comes back as the refresh delay in
  // seconds.
  WebHeader(page, "Konfigurace", true, "http://host:1/", 7);
  const std::string content = page.Content();
  EXPECT_EQ(content.find("old line"), std::string::npos);
  EXPECT_NE(content.find("<meta http-equiv=\"refresh\" content=\"7;url=http://host:1/\">\r\n"),
            std::string::npos);
  EXPECT_NE(content.find("      <p><font face=\"Verdana\"><b>Konfigurace</b></font></p>\r\n"),
            std::string::npos);
  EXPECT_EQ(content.find("Verze"), std::string::npos);
}

using ErrorPageTest = TWebServerTest;

TEST_F(ErrorPageTest, EscapingExceptionReplacesTheAnswerWithEscapedMessageAndPath) {
  TWebModule2::SetTestActions(
      {{"testThrow", "/test<Throw>", TMethodType::Any,
        [](TWebModule2&, const TWebActionItem&, TWebRequest&, TWebResponse& response, bool&) {
          // Status and content set before the throw are not sent yet, so the error page must
          // replace both: neither 201 nor "partial" may reach the client.
          response.SetStatusCode(201);
          response.SetContent("partial");
          throw std::runtime_error("<b>bad</b> & \"worse\"");
        }}});
  // "%3C" and "%3E" are decoded to "<" and ">" to match the route, come back in the page as "&lt;"
  // and "&gt;", and "?a=1" is left out.
  const TAnswer answer = Get(Port(), "/test%3CThrow%3E?a=1");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.content_type, kPageType);
  EXPECT_EQ(answer.body,
            ErrorPage("&lt;b&gt;bad&lt;/b&gt; &amp; &quot;worse&quot;", "/test&lt;Throw&gt;"));
}

TEST_F(ErrorPageTest, AnswerSentBeforeTheExceptionStays) {
  TWebModule2::SetTestActions(
      {{"testSendEarly", "/testSendEarly", TMethodType::Any,
        [](TWebModule2&, const TWebActionItem&, TWebRequest&, TWebResponse& response, bool&) {
          response.SetContent("first");
          // From here the client has its answer, so neither the content set next nor the exception
          // can change it to an error page.
          response.SendResponse();
          response.SetContent("second");
          throw std::runtime_error("too late");
        }}});
  const TAnswer answer = Get(Port(), "/testSendEarly");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "first");
}

TEST_F(ErrorPageTest, FailedLogFolderIsNamedRelativeToTheStationFolder) {
  // A file where the year's folder belongs.
  station_.WriteFile("Log/2024", "not a folder");
  TWebModule2::SetTestActions(
      {{"testLog", "/testLog", TMethodType::Any,
        [](TWebModule2&, const TWebActionItem&, TWebRequest&, TWebResponse&, bool&) {
          // Year 24 and month 5 need the folder Log/2024/05, which cannot be created below a plain
          // file. The exception leaves the handler and becomes the 500 page.
          InspectionLogFileName(24, 5, "CZ-3306-24-05-0001");
        }}});
  const TAnswer answer = Get(Port(), "/testLog");
  EXPECT_EQ(answer.status, 500);
  // The page must not reveal where the station is installed, yet the next check wants the relative
  // part kept, so that the message still names the failing folder.
  EXPECT_EQ(answer.body.find(station_.Folder()), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("Log/2024"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace webtest
