// What handlers read from a request and how their answers go out, over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/web/WebTestSupport.h"
#include "web/uWebLogs.h"

namespace webtest {
namespace {

/// A route whose handler answers `echo` of the request.
TWebActionItem EchoAction(std::function<std::string(const TWebRequest&)> echo) {
  // The handler runs later, when a request arrives, so it captures its own copy of echo; a
  // reference to the parameter would dangle by then.
  return {"testEcho", "/testEcho", TMethodType::Any,
          [echo](TWebModule2&, const TWebActionItem&, TWebRequest& request, TWebResponse& response,
                 bool&) {
            // Set before the content, because the text is encoded for the content type in force at
            // that moment.
            response.SetContentType("text/plain;charset=UTF-8");
            response.SetContent(echo(request));
          }};
}

/// What the echo route answers to `body` posted as `content_type`.
std::string PostToEcho(std::uint16_t port, const std::string& content_type,
                       const std::string& body) {
  // The test must have installed the EchoAction route before this call. Only the body is returned,
  // so an error answer shows up as a body that differs from the expected text.
  TRequestPlan plan;
  plan.method = "POST";
  plan.path = "/testEcho";
  plan.content_type = content_type;
  plan.body = body;
  return Exchange(port, plan).body;
}

using RequestTest = TWebServerTest;

TEST_F(RequestTest, HeaderFieldsAreFoundInAnyLetterCaseAndMissingOnesAreEmpty) {
  TWebModule2::SetTestActions({EchoAction([](const TWebRequest& request) {
    // The names asked for differ in letter case from those sent. No verzeApp is sent, so the
    // expected text ends right after the second "|".
    return request.GetFieldByName("TECHNIK") + "|" + request.GetFieldByName("protokol") + "|" +
           request.GetFieldByName("verzeApp");
  })});
  TRequestPlan plan;
  plan.method = "POST";
  plan.path = "/testEcho";
  plan.headers = {{"technik", "T-123"}, {"Protokol", "CZ-3306-24-05-0001"}};
  EXPECT_EQ(Exchange(Port(), plan).body, "T-123|CZ-3306-24-05-0001|");
}

TEST_F(RequestTest, ClientAddressOfAnIPv4ClientIsInIPv4Form) {
  TWebModule2::SetTestActions(
      {EchoAction([](const TWebRequest& request) { return request.RemoteAddr(); })});
  EXPECT_EQ(Get(Port(), "/testEcho").body, "127.0.0.1");
}

struct TFormCase {
  std::string name;
  std::string content_type;
  std::string body;
  std::string fields;  // name=value pairs as decoded, joined by ";"
};

class FormFieldsTest : public TWebServerTest, public ::testing::WithParamInterface<TFormCase> {};

TEST_P(FormFieldsTest, OnlyUrlEncodedBodiesCarryFormFields) {
  TWebModule2::SetTestActions({EchoAction([](const TWebRequest& request) {
    std::string fields;
    // Every pair ends in ";", the last one too, and a request without fields gives an empty
    // string.
    for (const auto& [name, value] : request.ContentFields()) fields += name + "=" + value + ";";
    return fields;
  })});
  EXPECT_EQ(PostToEcho(Port(), GetParam().content_type, GetParam().body), GetParam().fields);
}

// Splitting comes before decoding: "a%26b=c%3Dd" is one field named "a&b" with the value "c=d",
// and "+" becomes a space. In LooseParts the empty parts between "&" vanish, "flag" gets an empty
// value, the broken escapes "%zz" and "%4" stay as written, and "%9A" is read as windows-1250,
// giving "š".
INSTANTIATE_TEST_SUITE_P(
    Bodies, FormFieldsTest,
    ::testing::Values(TFormCase{"Decoded", "application/x-www-form-urlencoded",
                                "xml=1&technik=Jan+Nov%C3%A1k&a%26b=c%3Dd",
                                "xml=1;technik=Jan Novák;a&b=c=d;"},
                      TFormCase{"LooseParts",
                                "Application/X-WWW-Form-Urlencoded; charset=windows-1250",
                                "&flag&bad=%zz%4&x=%9A&", "flag=;bad=%zz%4;x=š;"},
                      TFormCase{"OtherContentType", "text/plain", "xml=1", ""},
                      TFormCase{"NoBody", "application/x-www-form-urlencoded", "", ""}),
    [](const auto& info) { return info.param.name; });

// The query's "xml=1" must not show up as a form field: the count is 0 and nothing follows the
// "|".
TEST_F(RequestTest, GetRequestCarriesNoFormFieldsNorContent) {
  TWebModule2::SetTestActions({EchoAction([](const TWebRequest& request) {
    return std::to_string(request.ContentFields().size()) + "|" + request.Content();
  })});
  EXPECT_EQ(Get(Port(), "/testEcho?xml=1").body, "0|");
}

struct TCharsetCase {
  std::string name;
  std::string content_type;
  std::string body;
  std::string content;  // UTF-8
};

class ContentCharsetTest : public TWebServerTest,
                           public ::testing::WithParamInterface<TCharsetCase> {};

TEST_P(ContentCharsetTest, BodyIsReadInTheDeclaredCharset) {
  TWebModule2::SetTestActions(
      {EchoAction([](const TWebRequest& request) { return request.Content(); })});
  EXPECT_EQ(PostToEcho(Port(), GetParam().content_type, GetParam().body), GetParam().content);
}

// In InvalidUtf8 the byte C3 opens a two-byte sequence that 28 cannot continue, and the pair
// becomes a single "?". A charset that is absent, unknown or unreadable falls back to ANSI, here
// windows-1250: 9A and E8 give "šč", as in the row that declares it.
INSTANTIATE_TEST_SUITE_P(
    Charsets, ContentCharsetTest,
    ::testing::Values(
        TCharsetCase{"Utf8", "text/plain; charset=utf-8", "\xC5\xA1koda", "škoda"},
        TCharsetCase{"Utf8Quoted", "text/plain; charset=\"UTF-8\"", "\xC5\xA1", "š"},
        TCharsetCase{"InvalidUtf8", "text/plain; charset=utf-8", "a\xC3\x28z", "a?z"},
        TCharsetCase{"Windows1250", "application/json;charset=windows-1250", "\x9A\xE8", "šč"},
        TCharsetCase{"Iso88592", "text/plain; charset=ISO-8859-2", "\xB9\xE8", "šč"},
        TCharsetCase{"NoneIsAnsi", "", "\x9A\xE8", "šč"},
        TCharsetCase{"UnknownIsAnsi", "text/plain; charset=x-no-such", "\x9A\xE8", "šč"},
        TCharsetCase{"MalformedTypeIsAnsi", ";;;=charset", "\x9A", "š"}),
    [](const auto& info) { return info.param.name; });

struct TEncodingCase {
  std::string name;
  std::string content_type;
  std::string bytes;
};

class ResponseEncodingTest : public TWebServerTest,
                             public ::testing::WithParamInterface<TEncodingCase> {};

TEST_P(ResponseEncodingTest, TextIsEncodedForTheContentTypeInForceWhenSet) {
  // A local copy for the lambda to capture by value, so the handler does not depend on the test's
  // parameter.
  const std::string content_type = GetParam().content_type;
  TWebModule2::SetTestActions({{"testText", "/testText", TMethodType::Any,
                                [content_type](TWebModule2&, const TWebActionItem&, TWebRequest&,
                                               TWebResponse& response, bool&) {
                                  response.SetContentType(content_type);
                                  response.SetContent("šč");
                                  // Changes the header that goes out but not the content already
                                  // encoded: with windows-1250 in force before, the client still
                                  // gets the bytes 9A E8, now under "text/plain".
                                  response.SetContentType("text/plain");
                                }}});
  const TAnswer answer = Get(Port(), "/testText");
  EXPECT_EQ(answer.content_type, "text/plain");
  EXPECT_EQ(answer.body, GetParam().bytes);
}

// A missing or unknown charset means UTF-8 here, the opposite of request bodies, where it means
// ANSI.
INSTANTIATE_TEST_SUITE_P(
    Types, ResponseEncodingTest,
    ::testing::Values(TEncodingCase{"Utf8", "text/html;charset=UTF-8", "\xC5\xA1\xC4\x8D"},
                      TEncodingCase{"Plain", "text/html", "\xC5\xA1\xC4\x8D"},
                      TEncodingCase{"Windows1250", "text/html;charset=windows-1250", "\x9A\xE8"},
                      TEncodingCase{"Unknown", "text/html;charset=x-none", "\xC5\xA1\xC4\x8D"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RequestTest, ContentStreamIsSentWithItsLength) {
  TWebModule2::SetTestActions(
      {{"testPhoto", "/testPhoto", TMethodType::Get,
        [](TWebModule2&, const TWebActionItem&, TWebRequest&, TWebResponse& response, bool&) {
          response.SetContentType("image/jpeg");
          // The length is explicit because the data holds a zero byte: 2 + 5 + 1 + 5 + 2 = 15. The
          // stream is handed over as a unique_ptr, so the handler keeps nothing that must outlive
          // it.
          response.SetContentStream(std::make_unique<std::istringstream>(
              std::string("\xFF\xD8photo\0bytes\xFF\xD9", 15)));
        }}});
  const TAnswer answer = Get(Port(), "/testPhoto");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "image/jpeg");
  // The header is compared as text. Together with the body check it shows that the zero byte
  // neither ends the content nor shortens the announced length.
  EXPECT_EQ(answer.content_length, "15");
  EXPECT_EQ(answer.body, std::string("\xFF\xD8photo\0bytes\xFF\xD9", 15));
}

TEST_F(RequestTest, UnsafeHeaderValuesArriveAsSentAndAreRefusedAsFileNames) {
  TWebModule2::SetTestActions({EchoAction([](const TWebRequest& request) {
    // The handler has to make this check itself, since such values reach it unchanged.
    return IsSafeFileNamePart(request.GetFieldByName("protokol")) ? "safe" : "unsafe";
  })});
  const std::vector<std::pair<std::string, std::string>> values = {{"CZ-3306-24-05-0001", "safe"},
                                                                   {"../../etc/passwd", "unsafe"},
                                                                   {"..\\..\\x", "unsafe"},
                                                                   {"C:\\OFF_LINE\\x", "unsafe"},
                                                                   {"a\xC3\x28z", "unsafe"}};
  for (const auto& [value, expected] : values) {
    TRequestPlan plan;
    plan.path = "/testEcho";
    plan.headers = {{"protokol", value}};
    const TAnswer answer = Exchange(Port(), plan);
    // Status 200 for the refused values too: the request is dispatched normally, and just the
    // handler's verdict differs. The last value is refused for its broken UTF-8, not for a
    // separator.
    EXPECT_EQ(answer.status, 200) << value;
    EXPECT_EQ(answer.body, expected) << value;
  }
  // Control characters never reach a handler in a header: the parser refuses the request.
  TRequestPlan control;
  control.path = "/testEcho";
  control.headers = {{"protokol", "a\x01z"}};
  EXPECT_EQ(Exchange(Port(), control).status, 400);
}

}  // namespace
}  // namespace webtest
