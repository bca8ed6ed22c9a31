// The inspection log of a start, byte for byte, and what the server sent to the terminal.
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "tests/start/StartTestSupport.h"

namespace starttest {
namespace {

/// Whether `text` is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits.
bool IsGuid(const std::string& text) {
  // A dot stands for one hexadecimal digit, and the other characters must match exactly. The form
  // is 38 characters long with its braces, the number the envelope test counts with.
  const std::string form = "{........-....-....-....-............}";
  // Checked first, so that the loop may index both strings with the same counter.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // At a dot the character has to be a digit or A to F. Elsewhere it has to equal the form, so a
    // lower-case letter fails in either place.
    if (form[i] == '.' ? !hex : c != form[i]) return false;
  }
  return true;
}

// The first list is taken by value and extended as a copy, so the caller's header lines stay as
// they were.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

/// The header and terminal lines of a start up to the end of the exchange.
std::vector<std::string> HeaderAndExchange(const std::string& title_dashes,
                                           const std::string& title, const std::string& technik,
                                           const std::string& protokol,
                                           const std::string& address) {
  // The position of the lines matters: the refusal test replaces element 7, the line with the kind
  // of start. The dashes are passed in next to the title because their number follows the title's
  // width. The version 13 is the one these tests send by default.
  return {"",
          title_dashes,
          title,
          title_dashes,
          " - verze mobilní aplikace: 13",
          " - přijatý kód technika  : " + technik,
          " - přijatý kód prohlídky : " + protokol,
          " - typ zahájené prohlídky: ON-LINE",
          " - prohlídka již zahájena: NE",
          "",
          " Terminál ISTP-SC ",
          "------------------",
          " - adresa terminálu     : " + address,
          " požadavek zahájení prohlídky",
          " - čas na odpověď ISTP  : 10 sec.",
          " - příkaz do termniálu  : " + address + "/api/inspection/start",
          " - návratový kód ISTP   : 200",
          " ukončení komunikace s ISTP"};
}

/// The text of a log line in UTF-8, without its time stamp.
std::string LineText(const std::string& log, std::size_t line) {
  // Lines are counted from 0 and end in CR LF, hence the step of two characters behind each break.
  // The log has to contain the line asked for.
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) start = log.find("\r\n", start) + 2;
  // The text starts 20 characters into the line, after the 19 of "dd.mm.yyyy hh:mm:ss" and one
  // separator. The conversion to UTF-8 comes last, so the positions are those of the log's own
  // bytes.
  return platform::AnsiToUtf8(log.substr(start + 20, log.find("\r\n", start) - start - 20));
}

/// The local time of a log line's time stamp.
Poco::DateTime LineTime(const std::string& log, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) start = log.find("\r\n", start) + 2;
  // The parser insists on returning a time zone. The stamp has none, so the value is ignored and
  // the result stays in local time.
  int time_zone = 0;
  return Poco::DateTimeParser::parse("%d.%m.%Y %H:%M:%S", log.substr(start, 19), time_zone);
}

TEST_F(StartTest, InspectionLogHoldsEveryStepOfAStartAndOfARepeatedStart) {
  // The default script answers whatever code the start sends.
  terminal_.SetDefaultScript(InspectionScript());
  ASSERT_EQ(Start(kUnknownTechnician, kInspection).body, "100/OK/NEW/ŠKODA - OCTAVIA/5A2 3456");
  // The id is new in each request and appears again in the log, so it has to be taken from the
  // message the terminal received.
  const std::string request_id =
      JsonMember(TerminalRequests("/api/inspection/start").at(0).Body, "reguestID");
  TFBQuery query(firebird_->Connection());
  // Needs no condition, because the start above wrote the only job.
  query.SQL.Add("SELECT beginDate FROM Jobs");
  query.Open();
  // Has to be read before the UPDATE below replaces it, since the log lines of the first start
  // show the original time.
  const std::string begin =
      Poco::DateTimeFormatter::format(query.Field(0).AsDateTime(), "%d.%m.%Y %H:%M:%S");
  query.Close();
  // The early day and month show that the repeated start logs its date without leading zeros, as
  // 6.5.2024, but keeps them in the time. The three photo marks make exactly the PB, TCH and TP4
  // lines read ANO, so a mark logged on the wrong line would be noticed.
  Exec("UPDATE Jobs SET beginDate='2024-05-06 07:08:09', pb=1, tch=1, tp4=1");
  ASSERT_EQ(Start(kSvoboda, kInspection).body,
            "903/Prohlídku již zahájil technik \r\rNový Technik");

  const std::string log = InspectionLog(kInspection, "2024\\05");
  const std::vector<std::string> header =
      HeaderAndExchange("------------------------------", " Zahájení technické prohlídky ",
                        kUnknownTechnician, kInspection, terminal_.Address());
  // The first start creates the technician and gets "NEW" in its answer, yet the name line of its
  // log stays empty. The begin time is the one read from the job.
  std::vector<std::string> expected =
      Concat(header, {"", "Zápis nového technika do DB", "---------------------------",
                      " - čárový kód technika  : " + std::string(kUnknownTechnician), "",
                      "Odpověď ISTP na zahájení prohlídky", "----------------------------------",
                      " - kód zahájení prohlídky: 100", " - popis kódu prohlídky  : OK",
                      " - ID komunikace s ISTP  : " + request_id, " - jméno technika        : ",
                      " - kód technika          : " + std::string(kUnknownTechnician),
                      " - min. doba prohlídky   : 20 min.", " - registrační značka    : 5A2 3456",
                      " - značka a typ vozidla  : ŠKODA - OCTAVIA",
                      " - čas zahájení prohlídky: " + begin, " - požadovány fotografie : ANO", ""});
  EXPECT_TRUE(IsGuid(request_id)) << request_id;

  // The duration is counted up to the moment of the line.
  const std::size_t duration_line = expected.size() + 10;
  // Takes the line's own stamp as the end of the duration, as the test cannot know when the server
  // wrote it.
  const Poco::Timespan since_begin =
      LineTime(log, duration_line) - Poco::DateTime(2024, 5, 6, 7, 8, 9);
  const std::string duration = LineText(log, duration_line);
  // %H counts the hours from 00 to 23, so whole days drop out of the text. For a stamp of 10:00:00
  // the expected duration is 02:51:51, whatever the day.
  const std::string upper =
      " - doba trvání prohlídky : " + Poco::DateTimeFormatter::format(since_begin, "%H:%M:%S");
  // The server may take the duration just before the second changes and the stamp just after. In
  // the example above 02:51:50 is therefore accepted too.
  const std::string lower =
      " - doba trvání prohlídky : " +
      Poco::DateTimeFormatter::format(since_begin - Poco::Timespan(1, 0), "%H:%M:%S");
  EXPECT_TRUE(duration == upper || duration == lower) << duration;

  // The duration was checked above, so the logged text itself is put into the list and the whole
  // log can be compared in one go. This block has no terminal section, because the repeated start
  // is refused from the job.
  expected = Concat(expected, {"",
                               "------------------------------",
                               " Zahájení technické prohlídky ",
                               "------------------------------",
                               " - verze mobilní aplikace: 13",
                               " - přijatý kód technika  : " + std::string(kSvoboda),
                               " - přijatý kód prohlídky : " + std::string(kInspection),
                               " - typ zahájené prohlídky: ON-LINE",
                               " - prohlídka již zahájena: ANO",
                               " - čas zahájení prohlídky: 6.5.2024 07:08:09",
                               duration,
                               " - jméno technika        : Nový Technik",
                               " - reg. značka vozidla   : 5A2 3456",
                               " - značka a typ vozidla  : ŠKODA - OCTAVIA",
                               "",
                               "Úspěšně odeslané fotografie na server",
                               "-------------------------------------",
                               " - předoboční pohled (PB): ANO",
                               " - zadooboční pohled (ZB): NE",
                               " - VIN nebo 1.část (VIN1): NE",
                               " - výrobní štítek (SV)   : NE",
                               " - tachometr (TCH)       : ANO",
                               " - pomocný VIN (VINP)    : NE",
                               " - 2. část VIN (VIN2)    : NE",
                               " - 3. část VIN (VIN3)    : NE",
                               " - TP/ORV 1. část (TP1)  : NE",
                               " - TP/ORV 2. část (TP2)  : NE",
                               " - TP/ORV 3. část (TP3)  : NE",
                               " - TP/ORV 4. část (TP4)  : ANO"});
  ExpectLogLines(log, expected);
}

TEST_F(StartTest, RefusalIsLoggedAfterTheExchange) {
  TTerminalScript script = InspectionScript();
  // Code and text are passed on unchanged: they form the body "305/..." and return in the last two
  // lines of the log.
  script.Answers[TTerminalCall::InspectionStart] = Refusal("305", "Technik nemá ukončenou");
  terminal_.SetDefaultScript(script);
  ASSERT_EQ(Start(kNovak, "CZ-3201-24-75-0001").body, "305/Technik nemá ukončenou");

  std::vector<std::string> expected =
      HeaderAndExchange("------------------------------", " Zahájení technické prohlídky ", kNovak,
                        "CZ-3201-24-75-0001", terminal_.Address());
  // The shared header assumes an on-line start. Month 75 is 5 plus 70, which the log names as an
  // off-line start through ISTP-SC.
  expected[7] = " - typ zahájené prohlídky: OFF-LINE (ISTP-SC)";
  // The log lies in the folder of the plain month, 05, although the code says 75.
  ExpectLogLines(
      InspectionLog("CZ-3201-24-75-0001", "2024\\05"),
      Concat(expected, {"", "Chyba zahájení prohlídky v IS-TP", "--------------------------------",
                        " - kód chyby z ISTP-SC  : 305",
                        " - text chyby z ISTP-SC : Technik nemá ukončenou"}));
}

TEST_F(StartTest, MeasurementLogHoldsTheMeasurementData) {
  TTerminalScript script = MeasurementScript();
  // The log is expected to show only "Řízený" for this value, so the text is not copied as it
  // came.
  script.Measurement.EmisniSystem = "Řízený bez OBD";
  terminal_.SetDefaultScript(script);
  ASSERT_EQ(Start(kNovak, kMeasurement).body, "100/OK/Dvořák Karel/ŠKODA - OCTAVIA/2SC4567");

  // The code sent is that of a technician, and the header must show it as received. The mechanic
  // further down comes from the terminal's measurement data.
  const std::vector<std::string> header =
      HeaderAndExchange("-----------------------", " Zahájení měření emisí ", kNovak, kMeasurement,
                        terminal_.Address());
  // The mechanic's number differs from the code in the header, which proves its source. The date
  // of first registration is written without leading zeros, as 15.3.2018.
  ExpectLogLines(InspectionLog(kMeasurement, "2024\\05"),
                 Concat(header, {"",
                                 "Odpověď ISTP na zahájení prohlídky",
                                 "----------------------------------",
                                 " - požadovány fotografie : NE",
                                 " - požadováva XML data   : ANO",
                                 " - jméno mechanika       : Dvořák Karel",
                                 " - číslo mechanika       : CZ-M-123456-000003",
                                 " - číslo protokolu       : EP-2024-000123",
                                 " - druh měření           : Pravidelné měření",
                                 " - emisní systém         : Řízený",
                                 " - palivo základní       : BA",
                                 " - palivo alternativní   : ---",
                                 " Vozidlo:",
                                 "  - druh vozidla         : Osobní automobil",
                                 "  - kategorie vozidla    : M1",
                                 "  - značka vozidla       : ŠKODA",
                                 "  - typ (model) vozidla  : OCTAVIA",
                                 "  - rok výroby vozidla   : 2018",
                                 "  - datum 1. registrace  : 15.3.2018",
                                 "  - typ motoru vozidla   : CHPA",
                                 "  - registrační značka   : 2SC4567"}));
}

TEST_F(StartTest, MeasurementAtStkStationHasItsOwnTitle) {
  terminal_.SetDefaultScript(MeasurementScript());
  ASSERT_EQ(Start(kNovak, kStkMeasurement).status, 200);
  const std::string log = InspectionLog(kStkMeasurement, "2024\\05");
  EXPECT_EQ(LineText(log, 1), "-----------------------------------");
  EXPECT_EQ(LineText(log, 2), " Zahájení měření emisí v rámci STK ");
  EXPECT_EQ(LineText(log, 3), "-----------------------------------");
}

TEST_F(StartTest, TerminalGetsTheCodesAsReceivedInTheEnvelope) {
  terminal_.SetDefaultScript(MeasurementScript());
  const std::string technik = "Žluťoučký kůň";  // no known form: the measurement still starts
  ASSERT_EQ(Start(technik, kMeasurement).body, "100/OK/Dvořák Karel/ŠKODA - OCTAVIA/2SC4567");

  const std::vector<TTerminalRequest> requests = terminal_.Requests();
  // The start comes first and the measurement data second. The loop below relies on this order and
  // on there being two requests.
  ASSERT_EQ(requests.size(), 2u);
  // The common end of both messages, from the quote that closes the id to the last brace.
  const std::string envelope = R"(","deviceToken":"{0F1E2D3C}","gps":[]})";
  // Each entry holds the message up to the opening quote of the id, which cannot be known
  // beforehand. The technician code is expected in ANSI bytes, not in UTF-8 and not escaped. The
  // second message carries no userCode.
  const struct {
    const char* path;
    std::string before_id;
  } sent[] = {
      {"/api/inspection/start", R"({"inspectionCode":")" + std::string(kMeasurement) +
                                    R"(","userCode":")" + platform::Utf8ToAnsi(technik) +
                                    R"(","reguestID":")"},
      {"/api/inspection/measurement/info",
       R"({"inspectionCode":")" + std::string(kMeasurement) + R"(","reguestID":")"},
  };
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    const TTerminalRequest& request = requests[i];
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Path, sent[i].path);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    const std::string& body = request.Body;
    // With start, id and end checked separately, the exact length rules out anything in between;
    // 38 is the id with its braces. The assertion also keeps the substr calls below within the
    // text.
    ASSERT_EQ(body.size(), sent[i].before_id.size() + 38 + envelope.size()) << body;
    EXPECT_EQ(body.substr(0, sent[i].before_id.size()), sent[i].before_id);
    EXPECT_TRUE(IsGuid(body.substr(sent[i].before_id.size(), 38))) << body;
    EXPECT_EQ(body.substr(body.size() - envelope.size()), envelope);
  }
  // Each request gets an id of its own, even when both belong to the same start.
  EXPECT_NE(JsonMember(requests[0].Body, "reguestID"), JsonMember(requests[1].Body, "reguestID"));
}

}  // namespace
}  // namespace starttest
