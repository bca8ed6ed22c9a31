// Request bodies, the envelope, the base address, Base64 of files and the settings snapshot.
#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/uNastaveni.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace {

/// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits.
bool IsRequestId(const std::string& text) {
  // A '#' marks a place for one hexadecimal digit; braces and hyphens must match themselves.
  const std::string form = "{########-####-####-####-############}";
  // The lengths must agree before the loop, which indexes text by positions of form.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = text[i];
    // Lower-case a to f is refused, so an identifier formatted in lower case fails the test.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (form[i] == '#' ? !hex : c != form[i]) return false;
  }
  return true;
}

// Without an indent argument stringify adds no line breaks or blanks, so the text can be compared
// character by character. The expected texts also rely on the object from NewISTPRequest keeping
// the order in which members were set.
std::string Compact(const Poco::JSON::Object& json) {
  std::ostringstream text;
  json.stringify(text);
  return text.str();
}

/// The body text with its request identifier replaced by "ID".
std::string WithoutRequestId(std::string text) {
  // The member name is spelled with a "g" in the bodies, and the search has to match that spelling
  // together with the opening quote of the value.
  const std::string name = R"("reguestID":")";
  const std::size_t begin = text.find(name);
  // A body without the identifier comes back unchanged, so the comparison fails and shows the
  // whole body.
  if (begin == std::string::npos) return text;
  const std::size_t value = begin + name.size();
  // The value ends at the next quote, which is enough because an identifier holds just digits,
  // letters A to F, hyphens and braces.
  return text.replace(value, text.find('"', value) - value, "ID");
}

// The ISTP settings are shared by the whole process, so each test starts from known ones and
// leaves cleared ones behind. The token "tok-1" set here is the one the expected bodies contain.
class ISTPRequestsTest : public testing::Test {
 protected:
  void SetUp() override { SetISTPSettings({"http", "127.0.0.1", 44003, "SKOLENI", "", "tok-1"}); }
  void TearDown() override { SetISTPSettings(TISTPSetup{}); }

  // Supplies the files for the tests. The photo written as drive_c/Temp/photo.jpg is the one the
  // request builder opens as C:\Temp\photo.jpg.
  testsupport::TTestStation station_;
};

TEST_F(ISTPRequestsTest, AddressIsProtocolHostAndDecimalPort) {
  const struct {
    TISTPSetup settings;
    const char* expected;
  } cases[] = {
      {{"http", "127.0.0.1", 44003, "", "", ""}, "http://127.0.0.1:44003"},
      {{"https", "istp.local", 1, "", "", ""}, "https://istp.local:1"},
      {{"http", "", 0, "", "", ""}, "http://:0"},
  };
  for (const auto& c : cases) {
    SetISTPSettings(c.settings);
    EXPECT_EQ(GetISTPAddress(), c.expected);
  }
}

// The length of 38 is 32 digits, four hyphens and two braces. Two calls in a row must differ,
// since an identifier names one request.
TEST_F(ISTPRequestsTest, RequestIdIsBracedUpperCaseGuid) {
  const std::string first = NewRequestID();
  const std::string second = NewRequestID();
  EXPECT_EQ(first.size(), 38u);
  EXPECT_TRUE(IsRequestId(first)) << first;
  EXPECT_TRUE(IsRequestId(second)) << second;
  EXPECT_NE(first, second);
}

// An empty token still gives the member "deviceToken" with the value "{}"; it is not left out. The
// member "first" is set beforehand to show that the envelope is appended after the members already
// there.
TEST_F(ISTPRequestsTest, EnvelopeCarriesRequestIdTokenInBracesAndEmptyGps) {
  for (const char* token : {"tok-1", ""}) {
    SetISTPSettings({"http", "127.0.0.1", 44003, "", "", token});
    Poco::JSON::Object json = NewISTPRequest();
    json.set("first", "1");
    // The returned identifier has to be the one written into the body, so it is used to build the
    // expected text.
    const std::string request_id = AddRequestEnvelope(json);
    EXPECT_TRUE(IsRequestId(request_id)) << request_id;
    EXPECT_EQ(Compact(json), R"({"first":"1","reguestID":")" + request_id +
                                 R"(","deviceToken":"{)" + token + R"(}","gps":[]})");
  }
}

struct TBodyCase {
  const char* name;
  std::function<std::string(Poco::JSON::Object&)> build;  // returns the request id, if any
  std::string expected;
  // False for the builders whose lambda returns an empty string; there is then no identifier to
  // look for in the body.
  bool returns_request_id;
};

// Compares whole bodies, so a renamed, missing or reordered member fails. The photo bytes FF D8 FF
// are 24 bits, read in groups of six as 63, 61, 35 and 63, which gives "/9j/". Photo types go out
// in lower case: "Vin1" becomes "vin1" and "PB" becomes "pb".
TEST_F(ISTPRequestsTest, BuildOperationsWritePairsInOrder) {
  station_.WriteFile("drive_c/Temp/photo.jpg", "\xFF\xD8\xFF");
  const std::string envelope = R"("reguestID":"ID","deviceToken":"{tok-1}","gps":[]})";
  // Taken from the platform layer, as the value depends on the machine that runs the test.
  const std::string os = platform::OperatingSystemName();
  const TBodyCase cases[] = {
      {"start",
       [](auto& json) {
         return BuildStartRequest(json, "CZ-T-1234-567890-123456", "S1234-24-05-0001");
       },
       R"({"inspectionCode":"S1234-24-05-0001","userCode":"CZ-T-1234-567890-123456",)" + envelope,
       true},
      {"close",
       [](auto& json) {
         BuildCloseRequest(json, "1234567890123456", "CZ-1234-24-05-0001");
         return std::string();
       },
       R"({"inspectionCode":"CZ-1234-24-05-0001","userCode":"1234567890123456",)" + envelope,
       false},
      {"measurement information",
       [](auto& json) { return BuildMeasurementInfoRequest(json, "CZ-001234-24-05-0001"); },
       R"({"inspectionCode":"CZ-001234-24-05-0001",)" + envelope, true},
      {"photo",
       [](auto& json) {
         return BuildPhotoRequest(json, "CZ-1234-24-05-0001", "Vin1", "C:\\Temp\\photo.jpg");
       },
       R"({"inspectionCode":"CZ-1234-24-05-0001","base64":"/9j/","photoType":"vin1",)" + envelope,
       true},
      {"photo deletion",
       [](auto& json) { return BuildDeletePhotoRequest(json, "CZ-1234-24-05-0001", "PB"); },
       R"({"inspectionCode":"CZ-1234-24-05-0001","photoType":"pb",)" + envelope, true},
      {"measurement upload",
       [](auto& json) {
         // The content is passed in already encoded and must not be encoded again. Its line break
         // appears in the JSON as the escape \r\n, which is why the expected raw string holds
         // backslashes.
         return BuildMeasurementRequest(json, "CZ-001234-24-05-0001", "CZ-M-001234-567890",
                                        "PD94\r\nbWw=");
       },
       R"({"inspectionCode":"CZ-001234-24-05-0001","userCode":"CZ-M-001234-567890",)"
       R"("base64":"PD94\r\nbWw=","measurementType":"emmission",)" +
           envelope,
       true},
      {"device registration",
       [](auto& json) {
         BuildRegistrationRequest(json);
         return std::string();
       },
       R"({"appName":"Tavrix Server","appManufacturer":"Velmont","platform":"Windows",)"
       R"("versionOS":")" +
           os + R"(","deviceType":"PC",)" + envelope,
       false},
  };
  for (const TBodyCase& c : cases) {
    // Each case needs a fresh object, otherwise members of the previous body would remain in it.
    Poco::JSON::Object json = NewISTPRequest();
    const std::string request_id = c.build(json);
    const std::string text = Compact(json);
    EXPECT_EQ(WithoutRequestId(text), c.expected) << c.name;
    // The comparison above hides the identifier, so the returned one is looked up in the
    // unmodified text.
    if (c.returns_request_id) {
      EXPECT_NE(text.find(R"("reguestID":")" + request_id + "\""), std::string::npos) << c.name;
    }
  }
}

// Both a missing file and a folder given in place of a file must end in an exception, not in a
// request with empty content.
TEST_F(ISTPRequestsTest, PhotoOfMissingFileThrows) {
  Poco::JSON::Object json = NewISTPRequest();
  EXPECT_THROW(BuildPhotoRequest(json, "CZ-1234-24-05-0001", "PB", "C:\\Temp\\none.jpg"),
               Poco::FileException);
  EXPECT_THROW(FileToBase64(station_.Folder()), Poco::FileException);
}

// The step 7 is odd, so 256 consecutive bytes take all 256 values; the sequence begins 3, 10, 17.
// The 1000-byte case therefore also covers zero bytes and values above 127.
std::string Bytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
  return bytes;
}

// The decoder skips the CR LF pairs, so lines need not be joined first. With empty input nothing
// is copied and the result is an empty string.
std::string Decoded(const std::string& base64) {
  std::istringstream in(base64);
  Poco::Base64Decoder decoder(in);
  std::ostringstream out;
  out << decoder.rdbuf();
  return out.str();
}

TEST_F(ISTPRequestsTest, Base64LinesOf76CharactersSeparatedByCrLf) {
  // The sizes lie around the line limit: 57 bytes fill exactly 76 characters, 58 need a second
  // line, 114 fill two lines and 115 need a third.
  for (const std::size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 115u, 1000u}) {
    const std::string bytes = Bytes(size);
    station_.WriteFile("file.bin", bytes);
    const std::string base64 = FileToBase64(station_.PathOf("file.bin"));
    EXPECT_EQ(Decoded(base64), bytes) << size;
    // Each started group of three bytes gives four characters, padding included: 58 bytes make 20
    // groups and 80 characters.
    const std::size_t full_length = (size + 2) / 3 * 4;
    // Subtracting one keeps a full last line from counting as another break: 76 characters give 0
    // and 80 give 1. Zero is handled apart because the unsigned subtraction would wrap around.
    const std::size_t breaks = full_length == 0 ? 0 : (full_length - 1) / 76;
    EXPECT_EQ(base64.size(), full_length + 2 * breaks) << size;
    for (std::size_t line = 1; line <= breaks; ++line) {
      // A full line with its break takes 78 characters, so break number n starts at 78n - 2, the
      // first one at 76.
      EXPECT_EQ(base64.substr(line * 78 - 2, 2), "\r\n") << size << " line " << line;
    }
    EXPECT_FALSE(base64.ends_with("\n")) << size;
  }
  // Four bytes leave one byte in the last group, which gives the two padding signs.
  station_.WriteFile("abc.bin", "abcd");
  EXPECT_EQ(FileToBase64(station_.PathOf("abc.bin")), "YWJjZA==");
}

// One thread keeps swapping two complete settings while this one reads them. A reader must get the
// values of one setting, never a host from one and a port or token from the other.
TEST_F(ISTPRequestsTest, SettingsAreReadAllOldOrAllNew) {
  // The two settings differ in host, port and token, so a mixture of them can be recognised.
  const TISTPSetup first{"http", "10.0.0.1", 1111, "", "", "token-one"};
  const TISTPSetup second{"http", "10.0.0.2", 2222, "", "", "token-two"};
  SetISTPSettings(first);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) SetISTPSettings(i % 2 == 0 ? second : first);
    done = true;
  });
  int mixed = 0;
  // Reading stops when the writer is done, and the upper limit bounds the loop in any case.
  for (int reads = 0; reads < 200000 && !done; ++reads) {
    const std::string address = GetISTPAddress();
    // This is a second, separate read, so it may already return the other setting than the address
    // did. Each result is therefore checked on its own and the two are not compared.
    const TISTPSetup snapshot = ISTPSettings();
    if (address != "http://10.0.0.1:1111" && address != "http://10.0.0.2:2222") ++mixed;
    // The host decides which setting the snapshot claims to be; port and token must then belong to
    // the same one.
    const bool one = snapshot.Host == first.Host;
    if (snapshot.Port != (one ? first.Port : second.Port) ||
        snapshot.DeviceToken != (one ? first.DeviceToken : second.DeviceToken)) {
      ++mixed;
    }
  }
  // The thread has to be joined before its object is destroyed, otherwise the program would be
  // terminated.
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
