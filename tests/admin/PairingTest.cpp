// Pairing with ISTP-SC against the substitute terminal on 127.0.0.1: the settings file, the
// settings in force and what the terminal received, on success and on every kind of failure.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "config/uFileUtils.h"
#include "platform/uPlatform.h"
#include "tests/admin/AdminTestSupport.h"
#include "tools/uSubstituteTerminal.h"

namespace admintest {
namespace {

using webtest::TAnswer;

const char kTitle[] = "Registrace serveru do ISTP-SC";

/// A settings file as a station has it: comments and elements of other programs included.
std::string StationSetup(std::uint16_t server_port) {
  // The three bytes in front are the UTF-8 byte order mark, which Tree() cuts off by count. The
  // databaze element also has a host and the server element also has a port, so a save that wrote
  // to the wrong parent would show up in the comparison of the trees.
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<!-- Konfigurace stanice -->\r\n"
         "<konfigurace verze=\"3\">\r\n"
         "  <databaze>\r\n    <host>localhost</host>\r\n    <heslo>tajné</heslo>\r\n"
         "  </databaze>\r\n"
         "  <ISTP-SC>\r\n"
         "    <!-- terminál učebny -->\r\n"
         "    <protocol>http</protocol>\r\n    <host>localhost</host>\r\n"
         "    <port>44003</port>\r\n    <deviceToken>OLD-TOKEN</deviceToken>\r\n"
         "    <poznamka typ=\"x\">cizí &amp; zachovat</poznamka>\r\n"
         "  </ISTP-SC>\r\n"
         "  <server>\r\n    <port>" +
         std::to_string(server_port) +
         "</port>\r\n    <localAddress>127.0.0.1</localAddress>\r\n  </server>\r\n"
         "  <pokladna><tiskarna>EPSON</tiskarna></pokladna>\r\n"
         "  <NewProcedures/>\r\n  <aktualizace/>\r\n  <appInfo/>\r\n"
         "</konfigurace>\r\n";
}

/// The document's tree as text; the values of the three pairing keys are left out when asked.
void Describe(const Poco::XML::Node* node, bool without_pairing_keys, std::string& out) {
  // The node passed in is not written itself, only its children, so a call with the document
  // starts at the top-level comment and the root element.
  for (const Poco::XML::Node* child = node->firstChild(); child; child = child->nextSibling()) {
    // Text of nothing but spaces and line ends is indentation. Skipping it lets a save lay the
    // file out differently without counting as a change.
    if (child->nodeType() == Poco::XML::Node::TEXT_NODE &&
        child->nodeValue().find_first_not_of(" \r\n\t") == std::string::npos) {
      continue;
    }
    // Each node becomes a bracket with its DOM type number and name, so <host>localhost</host>
    // gives "[1 host[3 #text localhost]]".
    out += "[" + std::to_string(child->nodeType()) + " " + child->nodeName();
    // attributes() hands over a map that the caller must release, hence the AutoPtr; for nodes
    // that cannot have attributes it is null and the block is skipped.
    if (Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = child->attributes()) {
      for (unsigned long i = 0; i < attributes->length(); ++i) {
        out += " " + attributes->item(i)->nodeName() + "=" + attributes->item(i)->nodeValue();
      }
    }
    const std::string name = child->nodeName();
    // The parent's name is part of the test, so the host of the database and the port of the
    // server stay in the comparison.
    const bool pairing_key = node->nodeName() == "ISTP-SC" &&
                             (name == "host" || name == "port" || name == "deviceToken");
    if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) {
      out += " " + child->nodeValue();
    } else if (!(pairing_key && without_pairing_keys)) {
      // A left-out key still writes its own brackets, "[1 host]", so a missing, doubled or moved
      // key is noticed although its value is not compared.
      Describe(child, without_pairing_keys, out);
    }
    out += "]";
  }
}

// Cuts off the three bytes of the byte order mark and parses the rest. Text that is not
// well-formed, or is shorter than the mark, throws a std::exception; the test with the concurrent
// reader counts on that.
std::string Tree(const std::string& bytes, bool without_pairing_keys) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(bytes.substr(3));
  std::string out;
  Describe(document, without_pairing_keys, out);
  return out;
}

// Compares the settings in force before and after a request, including the protocol and SCType,
// which the form does not send.
bool SameSettings(const TISTPSetup& a, const TISTPSetup& b) {
  return a.Protocol == b.Protocol && a.Host == b.Host && a.Port == b.Port && a.SCType == b.SCType &&
         a.DeviceToken == b.DeviceToken;
}

// Gives each test a station whose file and settings in force hold the same old pairing (port
// 44003, OLD-TOKEN), and a substitute terminal on a port of its own. A test can then tell
// separately whether the file, the settings or the terminal was touched.
class PairingTest : public AdminTest {
 protected:
  void SetUp() override {
    // The base goes first, because the lines below need its station folder and the server's port.
    AdminTest::SetUp();
    // Port 0 leaves the choice of a free port to the system; the tests read it back with
    // terminal_.Port().
    terminal_.Start(0);
    // Mode 0640 is set explicitly, so that the success test can tell a save that keeps the file's
    // mode from one that leaves a newly created file with the default.
    station_.WriteFile("SetupApp.xml", StationSetup(Port()));
    ::chmod(station_.PathOf("SetupApp.xml").c_str(), 0640);
    SetISTPSettings({"http", "localhost", 44003, "SKOLENI", "", "OLD-TOKEN"});
  }
  void TearDown() override {
    terminal_.Stop();
    AdminTest::TearDown();
  }

  // Sends the two fields as the page's form does. The token is passed with its quotes, since the
  // server's check of them is under test, and the port is text, so that "", "abc" and "70000" can
  // be sent too.
  TAnswer Pair(const std::string& token, const std::string& port,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return PostForm("/registraceISTP", {{"deviceToken", token}, {"istpPort", port}}, headers);
  }
  std::string TerminalPort() const { return std::to_string(terminal_.Port()); }
  // Counts by path, so other requests to the terminal do not matter. Zero means that the server
  // turned the pairing down before it contacted the terminal.
  std::size_t Registrations() const {
    std::size_t count = 0;
    for (const auto& request : terminal_.Requests()) {
      if (request.Path == "/api/device/registration") ++count;
    }
    return count;
  }
  // Builds the whole result page around the given paragraphs. The tests pass Base() as the refresh
  // address after a success and the form's address after a refusal.
  std::string Expected(const std::vector<std::string>& lines, const std::string& refresh) {
    std::vector<std::string> page = TitledHeader(kTitle, refresh, 3);
    page.push_back("</table>");
    page.insert(page.end(), lines.begin(), lines.end());
    page.push_back("</body></html>");
    return webtest::JoinLines(page);
  }
  // The text goes in as it is, so the caller must pass it already escaped.
  static std::string Red(const std::string& html) {
    return "<p align=\"center\"><font face=\"Verdana\" size=\"2\" color=\"#FF0000\"><b>" + html +
           "</b></font></p>";
  }

  // GoogleTest makes a new fixture object for each test, so the list of received requests starts
  // empty every time.
  TSubstituteTerminal terminal_;
};

// Compares the page as a whole, so the names of the fields, which the POST handler depends on, and
// the proposed port 44001 are fixed together with the layout.
TEST_F(PairingTest, FormProposesTheProductionPort) {
  const TAnswer answer = webtest::Get(Port(), "/registrace");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, kPageType);
  std::vector<std::string> page = TitledHeader(kTitle);
  page.insert(page.end(),
              {"</table>",
               "<form action=\"" + Base() + "/registraceISTP\" method=\"POST\">",
               "  <table border=\"0\">",
               "    <tr>",
               "      <td colspan=\"2\"><font face=\"Courier New, Arial CE\" size=\"2\">",
               "        <p>&nbsp;</p>",
               "        <p>Zadejte (zkopírujte) hodnotu <b>deviceToken</b> včetně uvozovek - "
               "např. \"5F3A9C1E...40213\"</p>",
               "      </font></td>",
               "    </tr>",
               "    <tr>",
               "      <td><b>deviceToken:</b></td>",
               "      <td><input type=\"text\" size=\"60\" name=\"deviceToken\" value=\"\"></td>",
               "    </tr>",
               "    <tr>",
               "      <td><b>číslo portu:</b></td>",
               "      <td><input type=\"text\" size=\"60\" name=\"istpPort\" value=\"44001\"></td>",
               "    </tr>",
               "  </table>",
               "  <p><input type=\"submit\" value=\"Spárovat server s ISTP-SC terminálem\"></p>",
               "</form>",
               "</body></html>"});
  EXPECT_EQ(answer.body, webtest::JoinLines(page));
}

// Follows one pairing through all its results: the answer, the settings in force, the file with
// its mode, and the request the terminal received.
TEST_F(PairingTest, SuccessSavesTheThreeKeysAndKeepsEverythingElse) {
  const std::string before = station_.ReadFile("SetupApp.xml");
  // The token appears in three forms: in quotes in the form, bare in the settings and the file,
  // and in braces in the request to the terminal.
  const TAnswer answer = Pair("\"1A2B3C4D-NEW-40213\"", TerminalPort());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            Expected({"<p align=\"center\"><font face=\"Verdana\" size=\"2\" color=\"#FFFFFF\"><b>"
                      "Registrace serveru do terminálu ISTP-SC proběhla úspěšně.</b></font></p>"},
                     Base()));

  const TISTPSetup now = ISTPSettings();
  EXPECT_EQ(now.DeviceToken, "1A2B3C4D-NEW-40213");
  // The host was "localhost" and the form has no field for it, so the pairing itself sets the
  // address.
  EXPECT_EQ(now.Host, "127.0.0.1");
  EXPECT_EQ(now.Port, terminal_.Port());
  EXPECT_EQ(GetISTPAddress(), "http://127.0.0.1:" + TerminalPort());

  const std::string after = station_.ReadFile("SetupApp.xml");
  // With the values of the three keys left out, the rest must be equal: comments, foreign
  // elements, attributes and the order of the nodes.
  EXPECT_EQ(Tree(after, true), Tree(before, true));
  EXPECT_NE(after.find("<deviceToken>1A2B3C4D-NEW-40213</deviceToken>"), std::string::npos);
  EXPECT_NE(after.find("<host>127.0.0.1</host>"), std::string::npos);
  EXPECT_NE(after.find("<port>" + TerminalPort() + "</port>"), std::string::npos);
  struct stat file {};
  ASSERT_EQ(::stat(station_.PathOf("SetupApp.xml").c_str(), &file), 0);
  // st_mode also holds the file type, so the mask 07777 keeps just the permission bits for the
  // comparison with 0640.
  EXPECT_EQ(file.st_mode & 07777, 0640u);

  // The terminal got the new token in braces, before it was in force.
  const auto requests = terminal_.Requests();
  // An ASSERT, because the lines below index the first request and must not run on an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/api/device/registration");
  // The recorded body goes through AnsiToUtf8() first, as the JSON parser expects UTF-8.
  Poco::JSON::Object::Ptr body = Poco::JSON::Parser()
                                     .parse(platform::AnsiToUtf8(requests[0].Body))
                                     .extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(body->getValue<std::string>("deviceToken"), "{1A2B3C4D-NEW-40213}");
  EXPECT_EQ(body->getValue<std::string>("appName"), "Tavrix Server");
  EXPECT_EQ(body->getValue<std::string>("deviceType"), "PC");
}

// One row of the failure table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct TFailureCase {
  std::string name;
  std::string token;
  std::string port;  // "terminal": the terminal's port, "unused": a port nobody listens on
  // Left empty, the terminal keeps its default script; the rows that do so fail on the token or on
  // the port, not on the terminal's answer.
  std::optional<TTerminalAnswer> answer;
  // Decides which page is expected: the token message with no registration sent, the refusal after
  // exactly one registration, or the error page with status 500.
  enum { kTokenError, kRefused, kErrorPage } outcome;
  // Holds escaped HTML. When it is empty, the empty red paragraph is still expected, as in the row
  // Status500.
  std::string message_html;  // the second red paragraph of a refusal
};

// Works on a copy and holds the answer back for 1.5 seconds, to show that the server waits for a
// slow terminal and still reads its message.
TTerminalAnswer Slow(TTerminalAnswer answer) {
  answer.Delay = std::chrono::milliseconds(1500);
  return answer;
}

class PairingFailureTest : public PairingTest,
                           public ::testing::WithParamInterface<TFailureCase> {};

// Runs one row: sets the terminal's answer, remembers the file and the settings, pairs, checks the
// page for the outcome, and finally checks that neither the file nor the settings changed.
TEST_P(PairingFailureTest, LeavesTheFileAndThePairingInForce) {
  const TFailureCase& test = GetParam();
  // The script must be in place before the request is sent. It replaces the answer to the
  // registration call alone.
  if (test.answer) {
    TTerminalScript script;
    script.Answers[TTerminalCall::DeviceRegistration] = *test.answer;
    terminal_.SetDefaultScript(script);
  }
  const std::string before_file = station_.ReadFile("SetupApp.xml");
  const TISTPSetup before = ISTPSettings();
  // The words are turned into numbers here because the table's rows are made before the fixture
  // starts the terminal, when its port is not known yet.
  const std::string port = test.port == "terminal" ? TerminalPort()
                           : test.port == "unused" ? std::to_string(testsupport::FreeTcpPort())
                                                   : test.port;
  const TAnswer answer = Pair(test.token, port);

  switch (test.outcome) {
    case TFailureCase::kTokenError: {
      EXPECT_EQ(answer.status, 200);
      // Built by hand instead of with Expected(), since this page has a title of its own.
      std::vector<std::string> page =
          TitledHeader("Chybné zadání deviceToken", Base() + "/registrace", 3);
      page.insert(page.end(),
                  {"</table>", Red("Hodnota <b>deviceToken</b> musí začínat a končit uvozovkami"),
                   "</body></html>"});
      EXPECT_EQ(answer.body, webtest::JoinLines(page));
      // The token is checked before anything is sent, so the terminal must not have heard of it.
      EXPECT_EQ(Registrations(), 0u);
      break;
    }
    case TFailureCase::kRefused:
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body,
                Expected({Red("Registrace serveru proti terminálu ISTP-SC se nezdařila !"),
                          Red(test.message_html)},
                         Base() + "/registrace"));
      // Exactly one, so a refusal is not followed by a second attempt.
      EXPECT_EQ(Registrations(), 1u);
      break;
    case TFailureCase::kErrorPage:
      EXPECT_EQ(answer.status, 500);
      EXPECT_NE(answer.body.find("Internal Application Error"), std::string::npos);
      break;
  }
  // Compares bytes, not trees: after a failure even a rewrite with the same content would count as
  // a change.
  EXPECT_EQ(station_.ReadFile("SetupApp.xml"), before_file);
  EXPECT_TRUE(SameSettings(ISTPSettings(), before));
}

// Two token rows have correct quotes and must still fail: one has a line break inside, the other
// U+FFFF, which XML does not allow. In "Refused" the terminal's message contains markup, so the
// page must show it escaped, with its spaces as &nbsp;. Port 70000 is above the highest TCP port,
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingFailureTest,
    ::testing::Values(
        TFailureCase{"NoQuotes", "1A2B3C4D", "terminal", {}, TFailureCase::kTokenError, ""},
        TFailureCase{"Empty", "", "terminal", {}, TFailureCase::kTokenError, ""},
        TFailureCase{"OneQuote", "\"1A2B", "terminal", {}, TFailureCase::kTokenError, ""},
        TFailureCase{
            "ControlCharacter", "\"1A\r\n2B\"", "terminal", {}, TFailureCase::kTokenError, ""},
        TFailureCase{
            "NotXmlCharacter", "\"1A\xEF\xBF\xBF\"", "terminal", {}, TFailureCase::kTokenError, ""},
        TFailureCase{"Refused", "\"NEW\"", "terminal",
                     Refusal("403", "Zařízení <b>není</b> povoleno"), TFailureCase::kRefused,
                     "Zařízení&nbsp;&lt;b&gt;není&lt;/b&gt;&nbsp;povoleno"},
        TFailureCase{"Status500", "\"NEW\"", "terminal", WithStatus(500), TFailureCase::kRefused,
                     ""},
        TFailureCase{"NotJson", "\"NEW\"", "terminal", WithBody("<html>not json</html>"),
                     TFailureCase::kRefused, ""},
        TFailureCase{"SlowRefusal", "\"NEW\"", "terminal", Slow(Refusal("1", "Pozdě")),
                     TFailureCase::kRefused, "Pozdě"},
        TFailureCase{"Unreachable", "\"NEW\"", "unused", {}, TFailureCase::kErrorPage, ""},
        TFailureCase{"PortZero", "\"NEW\"", "0", {}, TFailureCase::kErrorPage, ""},
        TFailureCase{"PortTooLarge", "\"NEW\"", "70000", {}, TFailureCase::kErrorPage, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(PairingTest, OtherComputersMayNotPair) {
  SetForeignAddressesForTest({"127.0.0.5"});
  const std::string before_file = station_.ReadFile("SetupApp.xml");
  // A client on another loopback address, which the seam counts as another computer.
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
  // Must come before connect(), which would otherwise pick the source address itself. Port 0
  // leaves the client's port to the system.
  socket.impl()->bind(Poco::Net::SocketAddress("127.0.0.5", 0));
  socket.connect(Poco::Net::SocketAddress("127.0.0.1", Port()));
  // The session takes over the connected socket and so keeps its source address; this is why the
  // request is put together by hand and not sent with Pair().
  Poco::Net::HTTPClientSession session(socket);
  Poco::Net::HTTPRequest request("POST", "/registraceISTP", Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost("127.0.0.1", Port());
  const std::string body = FormBody({{"deviceToken", "\"NEW\""}, {"istpPort", TerminalPort()}});
  request.setContentType("application/x-www-form-urlencoded");
  // The length is in bytes and tells the server where the body ends on a connection that stays
  // open.
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::string page;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), page);
  // Unlike a form sent from a foreign page, which gets 403, this refusal is an ordinary result
  // page that leads back to the form.
  EXPECT_EQ(response.getStatus(), 200);
  EXPECT_EQ(page, Expected({Red("Registrace serveru proti terminálu ISTP-SC se nezdařila !"),
                            Red("Spárování je možné jen na počítači stanice.")},
                           Base() + "/registrace"));
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_EQ(station_.ReadFile("SetupApp.xml"), before_file);
  EXPECT_EQ(ISTPSettings().DeviceToken, "OLD-TOKEN");
}

// The headers that go along with an otherwise valid form; they alone make the request foreign.
struct TForeignFormCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Adds a log writer to the pairing fixture, because these refusals must also leave an entry in the
// error log.
class PairingFromAForeignPageTest : public PairingTest,
                                    public ::testing::WithParamInterface<TForeignFormCase> {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    // The library makes the log folders at its start.
    Poco::File(platform::NativePath(Nastaveni.Slozka.ServerLogPath)).createDirectories();
    // The file name is appended directly, so ServerLogPath has to end with a separator.
    log_writer_ = std::make_unique<TFileUtils>(Nastaveni.Slozka.ServerLogPath + "server.log");
    // The global is a plain pointer that the server's code logs through; the fixture stays the
    // owner.
    FileUtils = log_writer_.get();
  }
  void TearDown() override {
    // The writer dies with the fixture, so the global pointer is cleared here and does not outlive
    // it.
    FileUtils = nullptr;
    PairingTest::TearDown();
  }

  std::unique_ptr<TFileUtils> log_writer_;
};

// Token and port would pair successfully without the headers, so the 403 can come from nothing
// else.
TEST_P(PairingFromAForeignPageTest, IsRefusedLoggedAndChangesNothing) {
  const std::string before_file = station_.ReadFile("SetupApp.xml");
  const TISTPSetup before = ISTPSettings();
  const TAnswer answer = Pair("\"FORGED\"", TerminalPort(), GetParam().headers);
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "Požadavek odeslaný z cizí stránky byl odmítnut.");
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_EQ(station_.ReadFile("SetupApp.xml"), before_file);
  EXPECT_TRUE(SameSettings(ISTPSettings(), before));
  // The log is converted to UTF-8 and its time stamps are removed, so that it can be compared with
  // a fixed text.
  const std::string log =
      testsupport::WithoutTimeStamps(platform::AnsiToUtf8(station_.ReadFile("Log/-Chyby-.log")));
  // The entry names the method, the path and, on a second line, the client's address. If it is
  // missing, the whole log is printed.
  EXPECT_NE(log.find("Odmítnut požadavek z cizí stránky: POST /registraceISTP\r\n"
                     " - adresa klienta: 127.0.0.1\r\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairingFromAForeignPageTest,
    ::testing::Values(
        TForeignFormCase{"OriginAndReferer",
                         {{"Origin", "http://evil.example"}, {"Referer", "http://evil.example/x"}}},
        TForeignFormCase{"OriginOnly", {{"Origin", "http://evil.example"}}},
        TForeignFormCase{"RefererOnly", {{"Referer", "http://evil.example/x"}}},
        // A sandboxed page or a redirect hides its origin.
        TForeignFormCase{"NullOrigin", {{"Origin", "null"}}},
        // Another program of this computer, on another port.
        TForeignFormCase{"OtherPortOfThisComputer", {{"Origin", "http://127.0.0.1:1"}}},
        TForeignFormCase{"Https", {{"Origin", "https://evil.example"}}}),
    [](const auto& info) { return info.param.name; });

// The counterpart of the foreign pages: with the headers of the server's own form the pairing must
// go through.
TEST_F(PairingTest, FormOfThePairingPageItselfPairs) {
  // The browser posts the form of the page it shows, whether it opened the page by this
  // computer's address or by "localhost".
  for (const std::string& page_base : {Base(), "http://localhost:" + std::to_string(Port())}) {
    // Puts the old token back in each round; otherwise the second round would find the new token
    // left by the first and prove nothing.
    SetISTPSettings({"http", "localhost", 44003, "SKOLENI", "", "OLD-TOKEN"});
    const TAnswer answer = Pair("\"1A2B3C4D-NEW-40213\"", TerminalPort(),
                                {{"Origin", page_base}, {"Referer", page_base + "/registrace"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("proběhla úspěšně"), std::string::npos) << answer.body;
    EXPECT_EQ(ISTPSettings().DeviceToken, "1A2B3C4D-NEW-40213");
  }
  EXPECT_EQ(Registrations(), 2u);
}

// Fixes the order of the steps: the terminal has already accepted the registration when the save
// fails, and the new token must not come into force without being saved.
TEST_F(PairingTest, SuccessWhoseSaveFailsIsAnErrorAndChangesNothing) {
  station_.WriteFile("SetupApp.xml", "<konfigurace><ISTP-SC>");  // cannot be read back
  const TAnswer answer = Pair("\"NEW\"", TerminalPort());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.find("úspěšně"), std::string::npos);
  EXPECT_EQ(Registrations(), 1u);
  EXPECT_EQ(station_.ReadFile("SetupApp.xml"), "<konfigurace><ISTP-SC>");
  EXPECT_EQ(ISTPSettings().DeviceToken, "OLD-TOKEN");
}

// Text that is no number, the empty one included, falls back to port 44001 and changes SCType from
// "SKOLENI" to "PROD".
TEST_F(PairingTest, PortThatIsNotANumberMeansTheProductionTerminal) {
  TSubstituteTerminal production;
  // The port is fixed and may be taken by another program; the catch turns that into a message
  // that says what the test needs.
  try {
    production.Start(44001);
  } catch (const Poco::Exception& error) {
    FAIL() << "port 44001 of 127.0.0.1 must be free: a port that is not a number pairs with the "
              "production terminal's port 44001, where this test's terminal has to listen ("
           << error.displayText() << ")";
  }
  for (const char* port : {"", "abc"}) {
    EXPECT_NE(Pair("\"NEW\"", port).body.find("úspěšně"), std::string::npos);
    EXPECT_EQ(ISTPSettings().Port, 44001);
    EXPECT_EQ(ISTPSettings().SCType, "PROD");
  }
  // One request for each of the two texts, so both pairings really reached the terminal on 44001.
  EXPECT_EQ(production.Requests().size(), 2u);
}

// One thread reads and parses the file without pause while 200 pairings rewrite it. A read that
// caught a partly written file would fail to parse and be counted as broken.
TEST_F(PairingTest, ReadersNeverSeeAHalfWrittenFile) {
  // Atomic, because both threads use these values without a lock.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!done) {
      try {
        const std::string bytes = station_.ReadFile("SetupApp.xml");
        // The text is thrown away; all that matters is whether parsing throws.
        Tree(bytes, false);
      } catch (const std::exception&) {
        ++broken;
      }
      ++reads;
    }
  });
  // Each round sends a different token, so finding TOKEN-199 at the end shows that the last save
  // is the one in the file.
  for (int i = 0; i < 200; ++i) {
    ASSERT_NE(Pair("\"TOKEN-" + std::to_string(i) + "\"", TerminalPort()).body.find("úspěšně"),
              std::string::npos);
  }
  // Has to be set before join(), which would otherwise wait for a loop that does not end.
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  // Without a single read, zero broken ones would mean nothing.
  EXPECT_GT(reads, 0);
  EXPECT_NE(station_.ReadFile("SetupApp.xml").find("<deviceToken>TOKEN-199</deviceToken>"),
            std::string::npos);
}

}  // namespace
}  // namespace admintest
