// Exchanges over real HTTP on 127.0.0.1 against the substitute terminal: what the server sends,
// how answers are read, and how failed exchanges end.
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "config/uNastaveni.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "tests/istp/ISTPPrinters.h"
#include "tests/support/TestStation.h"
#include "tools/uSubstituteTerminal.h"

namespace {

constexpr char kTechnician[] = "CZ-T-1234-567890-123456";
// Besides being sent as inspectionCode, this is the key under which tests store a script, so the
// terminal gives that script's answers to requests with this code.
constexpr char kInspection[] = "CZ-1234-24-05-0001";

// Each test has a terminal of its own, and with it a request list that starts empty. The settings,
// in contrast, are shared by the whole process, which is why they are set and reset around each
// test.
class ISTPExchangeTest : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port. The terminal must therefore be started before the
  // settings are made, as Port() has the real number only after that.
  void SetUp() override {
    terminal_.Start(0);
    SetISTPSettings({"http", "127.0.0.1", terminal_.Port(), "", "", "tok-1"});
  }
  // Puts default settings back, so that a later test in this process does not send to the port of
  // a terminal that is gone.
  void TearDown() override { SetISTPSettings(TISTPSetup{}); }

  /// Posts a start of `code` and returns the reply.
  TISTPReply Start(const std::string& code, const TISTPCall& call = kISTPInspectionStart) {
    Poco::JSON::Object json = NewISTPRequest();
    BuildStartRequest(json, kTechnician, code);
    return ISTPExchange(call, GetISTPAddress(), json);
  }

  // Returns the request if there was exactly one. A repeated or an extra request fails the test
  // here. EXPECT does not stop the function, so the empty case returns a blank request, since
  // front() on an empty vector is undefined.
  TTerminalRequest OnlyRequest() {
    const std::vector<TTerminalRequest> requests = terminal_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? TTerminalRequest{} : requests.front();
  }

  TSubstituteTerminal terminal_;
};

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct TCodeCase {
  const char* name;
  std::string code;
  std::string json_code;  // as escaped in the body
};

class ISTPCodesAsReceivedTest : public ISTPExchangeTest,
                                public testing::WithParamInterface<TCodeCase> {};

TEST_P(ISTPCodesAsReceivedTest, StartSendsEnvelopeAndCodeAsReceivedInAnsi) {
  const TCodeCase& c = GetParam();
  TTerminalScript script;
  // The mark differs for each code, so the right one can come back only if the terminal looked up
  // this very code.
  script.Inspection.Mark = "for " + c.code;
  terminal_.SetScript(c.code, script);

  Poco::JSON::Object json = NewISTPRequest();
  // The Start helper is not used here because the comparison of the body needs the request ID,
  // which BuildStartRequest returns.
  const std::string request_id = BuildStartRequest(json, kTechnician, c.code);
  const TISTPReply reply = ISTPExchange(kISTPInspectionStart, GetISTPAddress(), json);

  const TTerminalRequest sent = OnlyRequest();
  EXPECT_EQ(sent.Method, "POST");
  EXPECT_EQ(sent.Path, "/api/inspection/start");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // Nothing but what HTTP itself needs: the token in the body is the only identification.
  std::set<std::string> names;
  for (const auto& header : sent.Headers) names.insert(header.first);
  // The set is compared as a whole, so a header added by the client or the HTTP library fails the
  // test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"Connection", "Content-Length", "Content-Type", "Host"}));
  // The comparison covers every byte, including the order of the members, and the expected text is
  // converted to the ANSI code page as a whole. The token is "tok-1" in the settings and "{tok-1}"
  // in the body: the braces are added when the request is built.
  EXPECT_EQ(sent.Body,
            platform::Utf8ToAnsi(R"({"inspectionCode":")" + c.json_code + R"(","userCode":")" +
                                 kTechnician + R"(","reguestID":")" + request_id +
                                 R"(","deviceToken":"{tok-1}","gps":[]})"));
  ASSERT_EQ(reply.Status, 200);
  // The terminal found the script of the code, so the code arrived intact.
  EXPECT_EQ(ParseStartResponse(reply.Body).Mark, "for " + c.code);
}

// The codes reach from regular ones to text that needs escaping. In PathCharacters each backslash
// is doubled and each quote gets a backslash, while the slash stays as it is: ..\..\x/"q" becomes
// ..\\..\\x/\"q\". The empty code is sent as well and not rejected beforehand.
INSTANTIATE_TEST_SUITE_P(
    Codes, ISTPCodesAsReceivedTest,
    testing::Values(TCodeCase{"Inspection", kInspection, kInspection},
                    TCodeCase{"ShortForm", "S1234-24-05-0001", "S1234-24-05-0001"},
                    TCodeCase{"PathCharacters", R"(..\..\x/"q")", R"(..\\..\\x/\"q\")"},
                    TCodeCase{"NonAscii", "Kód ř", "Kód ř"}, TCodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ISTPExchangeTest, BodyIsInTheAnsiCodePage) {
  Start("Kód ř");
  const std::string body = OnlyRequest().Body;
  // In Windows-1250 ó is the byte F3 and ř the byte F8. The literal is split after F3 because the
  // following d is a hexadecimal digit and would otherwise be read as part of the escape.
  EXPECT_NE(body.find("K\xF3"
                      "d \xF8"),
            std::string::npos);
  // C5 99 is ř in UTF-8; finding it would mean that the body went out unconverted.
  EXPECT_EQ(body.find("\xC5\x99"), std::string::npos);
}

// One call with the function that fills its request and what the terminal must then have seen.
// first_pair is the start of the body, which pins the member that has to come first.
struct TCallCase {
  const char* name;
  const TISTPCall& call;
  // A std::function, because the builders take different arguments; each lambda binds its own and
  // leaves only the JSON object open.
  std::function<void(Poco::JSON::Object&)> build;
  const char* method;
  const char* path;
  const char* first_pair;
};

TEST_F(ISTPExchangeTest, EveryCallGoesToItsPathWithItsMethodAndIsAnswered) {
  testsupport::TTestStation station;
  // Three bytes are enough here, as this test looks at the path, the method and the answer and not
  // at the content of the photo.
  station.WriteFile("photo.jpg", "\xFF\xD8\xFF");
  const std::string photo = station.PathOf("photo.jpg");
  const TCallCase cases[] = {
      {"start", kISTPInspectionStart,
       [](auto& json) { BuildStartRequest(json, kTechnician, kInspection); }, "POST",
       "/api/inspection/start", R"({"inspectionCode":")"},
      {"measurement information", kISTPMeasurementInfo,
       [](auto& json) { BuildMeasurementInfoRequest(json, kInspection); }, "POST",
       "/api/inspection/measurement/info", R"({"inspectionCode":")"},
      {"close", kISTPInspectionClose,
       [](auto& json) { BuildCloseRequest(json, kTechnician, kInspection); }, "POST",
       "/api/inspection/close", R"({"inspectionCode":")"},
      {"photo", kISTPPhoto, [&](auto& json) { BuildPhotoRequest(json, kInspection, "PB", photo); },
       "POST", "/api/inspection/photo", R"({"inspectionCode":")"},
      {"photo deletion", kISTPDeletePhoto,
       [](auto& json) { BuildDeletePhotoRequest(json, kInspection, "PB"); }, "DELETE",
       "/api/inspection/photo", R"({"inspectionCode":")"},
      {"measurement upload", kISTPMeasurement,
       [](auto& json) { BuildMeasurementRequest(json, kInspection, kTechnician, "PD94"); }, "POST",
       "/api/inspection/measurement", R"({"inspectionCode":")"},
      {"device registration", kISTPRegistration, [](auto& json) { BuildRegistrationRequest(json); },
       "POST", "/api/device/registration", R"({"appName":"Tavrix Server")"},
  };
  for (const TCallCase& c : cases) {
    // The terminal collects requests over the whole test, so without clearing them OnlyRequest
    // would find two in the second round.
    terminal_.ClearRequests();
    Poco::JSON::Object json = NewISTPRequest();
    c.build(json);
    const TISTPReply reply = ISTPExchange(c.call, GetISTPAddress(), json);
    const TTerminalRequest sent = OnlyRequest();
    EXPECT_EQ(sent.Method, c.method) << c.name;
    EXPECT_EQ(sent.Path, c.path) << c.name;
    // Depends on the JSON object keeping the order in which members were set; sorted members would
    // start the registration body with another name if one came before appName.
    EXPECT_TRUE(sent.Body.starts_with(c.first_pair)) << c.name << ": " << sent.Body;
    EXPECT_EQ(reply.Status, 200) << c.name;
    // An unscripted terminal answers every one of these calls with success, which GetISTPAnswer
    // turns into the pair "100" and "OK".
    EXPECT_EQ(GetISTPAnswer(ParseBaseResponse(reply.Body)), (ROutput{"100", "OK"})) << c.name;
  }
}

TEST_F(ISTPExchangeTest, PhotoFromMemorySendsTheBytesOfThePhotoFromItsFile) {
  testsupport::TTestStation station;
  // Sizes around the ends of a Base64 group, a line and a piece encoded at once, and a photo.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{57}, std::size_t{58},
        std::size_t{57 * 1024 - 1}, std::size_t{57 * 1024}, std::size_t{57 * 1024 + 1},
        std::size_t{2 * 1024 * 1024 + 5}}) {
    std::string photo(size, '\0');
    // As 131 is odd, the pattern passes through all 256 byte values, zero included, before it
    // repeats. It starts 7, 138, 13, so a byte lost or moved at a seam changes the encoded text.
    for (std::size_t i = 0; i < size; ++i) photo[i] = static_cast<char>((i * 131 + 7) % 256);
    station.WriteFile("photo.jpg", photo);
    terminal_.ClearRequests();
    Poco::JSON::Object from_file = NewISTPRequest();
    BuildPhotoRequest(from_file, kInspection, "PB", station.PathOf("photo.jpg"));
    Poco::JSON::Object from_memory = NewISTPRequest();
    // Without a file name the request is built without the photo's bytes; they are handed to
    // ISTPExchange as its last argument instead.
    BuildPhotoRequest(from_memory, kInspection, "PB");
    // Each request gets an ID of its own, which would make the two bodies differ even with equal
    // photos.
    from_memory.set("reguestID", from_file.getValue<std::string>("reguestID"));

    ISTPExchange(kISTPPhoto, GetISTPAddress(), from_file);
    const TISTPReply reply = ISTPExchange(kISTPPhoto, GetISTPAddress(), from_memory, photo);
    const std::vector<TTerminalRequest> sent = terminal_.Requests();
    ASSERT_EQ(sent.size(), 2u) << size;
    EXPECT_EQ(sent[1].Body, sent[0].Body) << size;
    // The body made from memory must announce its full encoded length, equal to the size of the
    // body built from the file.
    EXPECT_EQ(sent[1].Header("Content-Length"), std::to_string(sent[0].Body.size())) << size;
    EXPECT_EQ(reply.Status, 200) << size;
  }
}

TEST_F(ISTPExchangeTest, CallTableHasTheTimeOutsOfEachCall) {
  // The rows hold literal values on purpose, so a changed time-out in the call table shows up
  // here. The two photo calls differ in the read time-out alone, 10000 against 0, and the two
  // measurement information calls do so the other way round.
  const struct {
    const TISTPCall& call;
    const char* method;
    const char* path;
    int connect;
    int read;
  } cases[] = {
      {kISTPInspectionStart, "POST", "/api/inspection/start", 10000, 10000},
      {kISTPMeasurementInfo, "POST", "/api/inspection/measurement/info", 10000, 0},
      {kISTPMeasurementInfoOld, "POST", "/api/inspection/measurement/info", 10000, 10000},
      {kISTPInspectionClose, "POST", "/api/inspection/close", 10000, 0},
      {kISTPPhoto, "POST", "/api/inspection/photo", 10000, 10000},
      {kISTPPhotoOld, "POST", "/api/inspection/photo", 10000, 0},
      {kISTPDeletePhoto, "DELETE", "/api/inspection/photo", 10000, 0},
      {kISTPMeasurement, "POST", "/api/inspection/measurement", 20000, 20000},
      {kISTPRegistration, "POST", "/api/device/registration", 10000, 0},
  };
  for (const auto& c : cases) {
    // Method and Path are C strings, so EXPECT_STREQ is needed to compare the text and not the
    // pointers.
    EXPECT_STREQ(c.call.Method, c.method) << c.path;
    EXPECT_STREQ(c.call.Path, c.path);
    EXPECT_EQ(c.call.ConnectTimeout, c.connect) << c.path;
    EXPECT_EQ(c.call.ReadTimeout, c.read) << c.path;
  }
  EXPECT_GE(kISTPDefaultReadTimeout, 60000);
}

TEST_F(ISTPExchangeTest, DemoScriptAnswersAreReadBackWhole) {
  const TTerminalScript demo = DemoScript();
  terminal_.SetDefaultScript(demo);

  RStartResponse start = demo.Inspection;
  // The data is expected as scripted, but the result is replaced: an accepted answer is read back
  // with the success flag set and its other two parts empty.
  start.Result = {{}, {}, true};
  EXPECT_EQ(ParseStartResponse(Start(kInspection).Body), start);

  Poco::JSON::Object info_json = NewISTPRequest();
  BuildMeasurementInfoRequest(info_json, "CZ-001234-24-05-0001");
  const TISTPReply info_reply = ISTPExchange(kISTPMeasurementInfo, GetISTPAddress(), info_json);
  RMeasurementInfoResponse info = demo.Measurement;
  // The terminal puts the requested code into the answer as the protocol number, so the expected
  // value follows the request and not the demo script.
  info.CisloProtokolu = "CZ-001234-24-05-0001";
  info.Result = {{}, {}, true};
  EXPECT_EQ(ParseMeasurementInfoResponse(info_reply.Body), info);
  // Looks at the raw text as well, because a key misspelt alike by the terminal and the parser
  // would still be read back whole. The spelling of the keys is part of the exchange and must not
  // be tidied up.
  EXPECT_NE(info_reply.Body.find(R"("smeInspectionInfo":{)"), std::string::npos);
  EXPECT_NE(info_reply.Body.find(R"("mericiPristoroje":[)"), std::string::npos);

  Poco::JSON::Object registration_json = NewISTPRequest();
  BuildRegistrationRequest(registration_json);
  RRegistrationResponse registration = demo.Registration;
  registration.Result = {{}, {}, true};
  EXPECT_EQ(ParseRegistrationResponse(
                ISTPExchange(kISTPRegistration, terminal_.Address(), registration_json).Body),
            registration);
}

// status is what the exchange must report; pair is what GetISTPAnswer must make of the answer,
// with two empty texts when there is nothing readable.
struct TFailedAnswerCase {
  const char* name;
  TTerminalAnswer answer;
  int status;
  ROutput pair;
};

TEST_F(ISTPExchangeTest, RefusedOrUnreadableAnswerGivesItsPairAndNoInformation) {
  const TFailedAnswerCase cases[] = {
      {"refusal",
       Refusal("305", "Technik nemá ukončenou předchozí prohlídku."),
       200,
       {"305", "Technik nemá ukončenou předchozí prohlídku."}},
      {"status 500", WithStatus(500), 500, {"", ""}},
      {"status 404", WithStatus(404), 404, {"", ""}},
      {"status 201", WithStatus(201), 201, {"", ""}},
      {"body not JSON", WithBody("<html><body>Chyba</body></html>"), 200, {"", ""}},
      {"empty body", WithBody(""), 200, {"", ""}},
      {"JSON array", WithBody("[]"), 200, {"", ""}},
      {"isSuccess as text",
       WithBody(R"({"result":{"isSuccess":"true","outputs":[]}})"),
       200,
       {"", ""}},
  };
  for (const TFailedAnswerCase& c : cases) {
    TTerminalScript script = DemoScript();
    // Only the answer to the start call is replaced; the inspection data of the demo script stays
    // in place behind it.
    script.Answers[TTerminalCall::InspectionStart] = c.answer;
    terminal_.SetScript(kInspection, script);
    const TISTPReply reply = Start(kInspection);
    EXPECT_EQ(reply.Status, c.status) << c.name;
    // The body is dropped for any status other than 200 in this table, even for 201, which HTTP
    // counts as success.
    if (c.status != 200) {
      EXPECT_EQ(reply.Body, "") << c.name;
    }
    // As a handler reads it: only a status-200 answer is parsed.
    const RStartResponse start =
        reply.Status == 200 ? ParseStartResponse(reply.Body) : RStartResponse{};
    // This includes the answer whose isSuccess is the text "true": only a JSON boolean counts as
    // success.
    EXPECT_FALSE(start.Result.IsSuccess) << c.name;
    EXPECT_EQ(start.RegistrationPlate, "") << c.name;
    EXPECT_EQ(GetISTPAnswer(start.Result), c.pair) << c.name;
  }
}

// omit is the dotted path of the array to leave out. The same text must turn up in the error, so
// it serves as input and as expectation.
struct TMissingArrayCase {
  const char* name;
  TTerminalCall call;
  const char* omit;
};

TEST_F(ISTPExchangeTest, SuccessLackingRequiredArrayEndsWithErrorNamingThePath) {
  const TMissingArrayCase cases[] = {
      {"start without photos", TTerminalCall::InspectionStart, "inspectionInfo.photos"},
      {"start without outputs", TTerminalCall::InspectionStart, "result.outputs"},
      {"information without instruments", TTerminalCall::MeasurementInfo,
       "smeInspectionInfo.mericiPristoroje"},
      {"close without outputs", TTerminalCall::InspectionClose, "result.outputs"},
  };
  for (const TMissingArrayCase& c : cases) {
    TTerminalScript script = DemoScript();
    // The rest of the answer stays a success, so the missing array is the one thing the parser can
    // object to.
    script.Answers[c.call].Omit = {c.omit};
    terminal_.SetScript(kInspection, script);
    Poco::JSON::Object json = NewISTPRequest();
    // A start request serves for all three calls: the terminal picks the script by the inspection
    // code, and the answer by the call that was made.
    BuildStartRequest(json, kTechnician, kInspection);
    const TISTPCall& call = c.call == TTerminalCall::InspectionStart   ? kISTPInspectionStart
                            : c.call == TTerminalCall::MeasurementInfo ? kISTPMeasurementInfo
                                                                       : kISTPInspectionClose;
    const TISTPReply reply = ISTPExchange(call, GetISTPAddress(), json);
    ASSERT_EQ(reply.Status, 200) << c.name;
    // The exchange itself succeeds with status 200; the error has to come from the parser that
    // belongs to the call. One of the three conditions holds for each row.
    try {
      if (c.call == TTerminalCall::InspectionStart) ParseStartResponse(reply.Body);
      if (c.call == TTerminalCall::MeasurementInfo) ParseMeasurementInfoResponse(reply.Body);
      if (c.call == TTerminalCall::InspectionClose) ParseBaseResponse(reply.Body);
      // ADD_FAILURE does not leave the function, so the remaining rows are still tried.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TISTPError& error) {
      EXPECT_NE(error.displayText().find(c.omit), std::string::npos) << error.displayText();
    }
  }
}

TEST_F(ISTPExchangeTest, AnswerSlowerThanReadTimeOutEndsWithError) {
  TTerminalScript script;
  // The terminal waits 30 seconds and the call below allows 500 milliseconds for reading, so the
  // time-out is reached long before an answer, even on a slow machine.
  script.Answers[TTerminalCall::InspectionStart].Delay = std::chrono::seconds(30);
  terminal_.SetScript(kInspection, script);
  // A call made up for this test with the path of the real one; waiting out the 10 seconds of
  // kISTPInspectionStart would only make the test slower.
  const TISTPCall quick{"POST", "/api/inspection/start", 1000, 500};
  try {
    Start(kInspection, quick);
    ADD_FAILURE() << "no error";
  } catch (const TISTPError& error) {
    ASSERT_NE(error.nested(), nullptr);
    // The cause is kept as the nested exception, so a caller can tell a time-out from other
    // failures although both arrive as TISTPError.
    EXPECT_NE(dynamic_cast<const Poco::TimeoutException*>(error.nested()), nullptr)
        << error.displayText();
    EXPECT_NE(error.message().find(terminal_.Address() + "/api/inspection/start"),
              std::string::npos)
        << error.displayText();
  }
}

TEST_F(ISTPExchangeTest, NoTerminalEndsWithErrorNamingTheAddress) {
  // A port without a listener on this machine, which makes the system refuse the connection at
  // once.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());
  for (const std::string& address :
       {closed, std::string("https://127.0.0.1:1"), std::string("ftp://127.0.0.1:1")}) {
    Poco::JSON::Object json = NewISTPRequest();
    BuildCloseRequest(json, kTechnician, kInspection);
    try {
      ISTPExchange(kISTPInspectionClose, address, json);
      ADD_FAILURE() << address << ": no error";
    } catch (const TISTPError& error) {
      // The message starts with the complete target, address and path together, followed by a
      // colon and the cause. This holds for the unsupported ftp scheme too, so all three failures
      // arrive as the same exception type.
      EXPECT_TRUE(error.message().starts_with(address + "/api/inspection/close: "))
          << error.displayText();
      // Just the plain HTTP address has a cause that is certain, the refused connection; for the
      // other two the test checks the type and the message only.
      if (address == closed) {
        EXPECT_NE(dynamic_cast<const Poco::Net::ConnectionRefusedException*>(error.nested()),
                  nullptr)
            << error.displayText();
      }
    }
  }
}

}  // namespace
