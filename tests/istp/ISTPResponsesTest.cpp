// Reading ISTP-SC answers: the result part, the typed answers, missing and mistyped members.
#include <gtest/gtest.h>

#include <string>

#include "config/uCommon.h"
#include "istp/uISTP.h"
#include "tests/istp/ISTPPrinters.h"

namespace {

// Checks how answer texts become typed records. Each test assembles JSON from a result part and
// optional further members, parses it and compares the whole record, so a field filled by mistake
// also fails. Three outcomes are kept apart: an answer without a usable result gives a cleared
// record, a missing required array throws TISTPError, and other missing or mistyped members leave
// cleared values. The information part is required and read just when the result reports success.
const char kSuccess[] = R"("result":{"isSuccess":true,"outputs":[]})";
const char kRefused[] =
    R"("result":{"isSuccess":false,"outputs":[{"code":"NumericCode","message":"305"}]})";

// Adds just the outer braces, so members placed after the result part must bring their own leading
// comma.
std::string Answer(const std::string& members) { return "{" + members + "}"; }

struct TBaseCase {
  const char* name;
  std::string text;
  // The positional values in the cases stand for ItemOutputs, Outputs and IsSuccess, in this
  // order.
  RBaseResponse expected;
};

// Text that is not a JSON object, or whose isSuccess is absent or not Boolean, gives a cleared
// record without an exception. A plain failure with no outputs gives the same record, so a caller
// cannot tell the two apart from it.
TEST(ParseBaseResponse, ReadsSuccessAndOutputsOrStaysCleared) {
  const TBaseCase cases[] = {
      {"not JSON", "<html>Server Error</html>", {}},
      {"empty text", "", {}},
      {"JSON array", "[1,2]", {}},
      {"JSON number", "42", {}},
      {"no isSuccess", R"({"result":{"outputs":[]}})", {}},
      {"isSuccess not Boolean", R"({"result":{"isSuccess":"true","outputs":[]}})", {}},
      {"result not an object", R"({"result":"ok"})", {}},
      {"failure", R"({"result":{"isSuccess":false,"outputs":[]}})", {}},
      {"success", Answer(kSuccess), {{}, {}, true}},
      {"outputs in answer order",
       R"({"result":{"isSuccess":false,"outputs":[{"code":"NumericCode","message":"305"},)"
       R"({"code":"UserMessage","message":"P\u0159\u00edli\u0161 brzy"}]}})",
       {{}, {{"NumericCode", "305"}, {"UserMessage", "Příliš brzy"}}, false}},
      {"missing and non-text members give empty texts",
       R"({"result":{"isSuccess":true,"outputs":[{"code":5,"message":null},{},"x",)"
       R"({"message":"m"},[1]]}})",
       {{}, {{"", ""}, {"", ""}, {"", ""}, {"", "m"}, {"", ""}}, true}},
  };
  // In the last case entries that are not objects, such as "x" and [1], still give an output with
  // empty texts, so five entries stay five and keep their positions.
  for (const TBaseCase& c : cases) EXPECT_EQ(ParseBaseResponse(c.text), c.expected) << c.name;
}

struct TMissingArrayCase {
  const char* name;
  std::string text;
  const char* path;
  // The parsers return different types, so the small functions below drop the result and give them
  // one common signature.
  void (*parse)(const std::string&);
};

void Base(const std::string& text) { ParseBaseResponse(text); }
void Start(const std::string& text) { ParseStartResponse(text); }
void Measurement(const std::string& text) { ParseMeasurementInfoResponse(text); }
void Registration(const std::string& text) { ParseRegistrationResponse(text); }

// Once isSuccess is Boolean, the outputs array is required for success and failure alike. The
// photo and instrument arrays are required after a success, even when the whole information object
// is absent. The instruments are looked up as "mericiPristoroje"; under any other spelling they
// count as missing.
TEST(ParseResponses, MissingRequiredArrayThrowsNamingItsPath) {
  const TMissingArrayCase cases[] = {
      {"success without outputs", R"({"result":{"isSuccess":true}})", "result.outputs", Base},
      {"failure without outputs", R"({"result":{"isSuccess":false}})", "result.outputs", Base},
      {"outputs not an array", R"({"result":{"isSuccess":true,"outputs":{}}})", "result.outputs",
       Start},
      {"registration without outputs", R"({"result":{"isSuccess":false}})", "result.outputs",
       Registration},
      {"start without photos", Answer(std::string(kSuccess) + R"(,"inspectionInfo":{})"),
       "inspectionInfo.photos", Start},
      {"start without information", Answer(kSuccess), "inspectionInfo.photos", Start},
      {"photos not an array",
       Answer(std::string(kSuccess) + R"(,"inspectionInfo":{"photos":"PB"})"),
       "inspectionInfo.photos", Start},
      {"measurement without instruments",
       Answer(std::string(kSuccess) + R"(,"smeInspectionInfo":{"cisloProtokolu":"1"})"),
       "smeInspectionInfo.mericiPristoroje", Measurement},
      {"instruments under another spelling",
       Answer(std::string(kSuccess) + R"(,"smeInspectionInfo":{"mericiPristroje":[]})"),
       "smeInspectionInfo.mericiPristoroje", Measurement},
  };
  for (const TMissingArrayCase& c : cases) {
    // The error is caught by hand because its message has to be examined. An exception of another
    // type leaves the loop and fails the test.
    try {
      c.parse(c.text);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TISTPError& error) {
      // The quotes around the path make sure that the complete path is named and not just a part
      // of a longer one.
      EXPECT_NE(error.message().find(std::string("\"") + c.path + "\""), std::string::npos)
          << c.name << ": " << error.displayText();
    }
  }
}

// A refused answer carries no photos or instruments. The parsers must return the outputs, so that
// the reason 305 reaches the caller, instead of throwing for the missing arrays.
TEST(ParseResponses, RefusedAnswerNeedsNoInformation) {
  const std::string refused = Answer(kRefused);
  RStartResponse start;
  start.Result = {{}, {{"NumericCode", "305"}}, false};
  EXPECT_EQ(ParseStartResponse(refused), start);
  RMeasurementInfoResponse info;
  info.Result = start.Result;
  EXPECT_EQ(ParseMeasurementInfoResponse(refused), info);
  RRegistrationResponse registration;
  registration.Result = start.Result;
  EXPECT_EQ(ParseRegistrationResponse(refused), registration);
}

TEST(ParseStartResponse, ReadsInspectionInformation) {
  const std::string text = Answer(std::string(kSuccess) +
                                  R"(,"inspectionInfo":{)"
                                  R"("registrationPlate":"5A2 3456","mark":"\u0160KODA",)"
                                  R"("markType":"OCTAVIA","minDurationMillis":1200000,"photos":[)"
                                  R"({"type":"PB","name":"P\u0159edobo\u010dn\u00ed",)"
                                  R"("isRequired":true},{"type":"TCH"}]})");
  RStartResponse expected{
      "5A2 3456",    "ŠKODA", "OCTAVIA", 1200000, {{"PB", "Předoboční", true}, {"TCH", "", false}},
      {{}, {}, true}};
  EXPECT_EQ(ParseStartResponse(text), expected);
}

TEST(ParseStartResponse, MistypedMembersKeepClearedValues) {
  // The values are a text, a fraction, a number beyond 32 bits, a Boolean, a null and an object.
  // None may be converted or cut to fit; the duration keeps its cleared value.
  const char* durations[] = {R"("600000")", "1.5", "5000000000", "true", "null", "{}"};
  for (const char* duration : durations) {
    const std::string text = Answer(std::string(kSuccess) +
                                    R"(,"inspectionInfo":{)"
                                    R"("registrationPlate":12,"mark":false,"markType":[],)"
                                    R"("minDurationMillis":)" +
                                    duration + R"(,"photos":[{"isRequired":"yes"}]})");
    RStartResponse expected;
    // A photo whose one member is mistyped still gives an entry, so the number of photos matches
    // the answer.
    expected.Photos = {{"", "", false}};
    expected.Result.IsSuccess = true;
    EXPECT_EQ(ParseStartResponse(text), expected) << duration;
  }
}

// Here the information is present although the result is a refusal. It must not be read, so a
// caller gets no plate or photos for an inspection that was not started.
TEST(ParseStartResponse, RefusedAnswerIgnoresInformation) {
  const std::string text = Answer(std::string(kRefused) +
                                  R"(,"inspectionInfo":{"registrationPlate":"X","photos":[{}]})");
  const RStartResponse start = ParseStartResponse(text);
  EXPECT_EQ(start.RegistrationPlate, "");
  EXPECT_TRUE(start.Photos.empty());
}

// Starts with a comma because it is appended to the result part. Both flags are false, the
// opposite of their cleared values, so the test notices when they are not read.
const char kMeasurementInfo[] =
    R"(,"smeInspectionInfo":{"isXmlRequired":false,"cisloProtokolu":"CZ-001234-24-05-0001",)"
    R"("cisloMechanika":"CZ-M-003210-000417","jmenoMechanika":"Dvo\u0159\u00e1k Petr",)"
    R"("druhMereni":"Pravideln\u00e9","emisniSystem":"\u0158\u00edzen\u00fd s OBD",)"
    R"("palivoZakladni":"BA","palivoAlternativni":"LPG","vozidlo":{"vin":"TMBJG7NE5J0123456",)"
    R"("registracniZnacka":"5A2 3456","tovarniZnacka":"\u0160KODA","typVozidla":"OCTAVIA",)"
    R"("druhVozidla":"OSOBN\u00cd AUTOMOBIL","kategorieVozidla":"M1","typMotoru":"CJZ",)"
    R"("cisloMotoru":"A41278","rokVyroby":2018,"datumPrvniRegistrace":"2018-03-15T00:00:00"},)"
    R"("mericiPristoroje":[{"vyrobce":"Emitron","typ":"EA 400","verze":"3.2.1"},{}],)"
    R"("isPhotoRequired":false})";

TEST(ParseMeasurementInfoResponse, ReadsEveryMember) {
  RMeasurementInfoResponse expected;
  expected.IsXmlRequired = false;
  expected.CisloProtokolu = "CZ-001234-24-05-0001";
  expected.CisloMechanika = "CZ-M-003210-000417";
  expected.JmenoMechanika = "Dvořák Petr";
  expected.DruhMereni = "Pravidelné";
  expected.EmisniSystem = "Řízený s OBD";
  expected.PalivoZakladni = "BA";
  expected.PalivoAlternativni = "LPG";
  // The values are positional and must follow the field order of the vehicle record; many
  // neighbours are texts, so swapped ones would still compile.
  expected.Vozidlo = {"TMBJG7NE5J0123456",
                      "5A2 3456",
                      "ŠKODA",
                      "OCTAVIA",
                      "OSOBNÍ AUTOMOBIL",
                      "M1",
                      "CJZ",
                      "A41278",
                      2018,
                      Poco::DateTime(2018, 3, 15)};
  // The empty object in the answer gives a second instrument with empty texts; it is not skipped.
  expected.MericiPristroje = {{"Emitron", "EA 400", "3.2.1"}, {"", "", ""}};
  expected.IsPhotoRequired = false;
  expected.Result.IsSuccess = true;
  // One operand has to be a std::string, since two character arrays cannot be joined with a plus
  // sign.
  EXPECT_EQ(ParseMeasurementInfoResponse(Answer(kSuccess + std::string(kMeasurementInfo))),
            expected);
}

// The instrument array is given because it is required; the remaining members are absent.
TEST(ParseMeasurementInfoResponse, AbsentMembersKeepClearedValues) {
  const RMeasurementInfoResponse info = ParseMeasurementInfoResponse(
      Answer(std::string(kSuccess) + R"(,"smeInspectionInfo":{"mericiPristoroje":[]})"));
  RMeasurementInfoResponse expected;
  expected.Result.IsSuccess = true;
  EXPECT_EQ(info, expected);
  // Both flags are true when cleared, so an answer that omits them means that the XML and the
  // photo are required.
  EXPECT_TRUE(info.IsXmlRequired);
  EXPECT_TRUE(info.IsPhotoRequired);
  EXPECT_EQ(info.Vozidlo.DatumPrvniRegistrace, Poco::DateTime(1900, 1, 1));
}

struct TDateCase {
  // Raw JSON put into the answer as it stands, so a text case brings its own quotes and a number
  // or null has none.
  const char* json_value;
  Poco::DateTime expected;
};

// Two fallbacks are kept apart: a text that cannot be converted gives MinDateTime(), while a value
// that is not a text leaves the cleared date of 1 January 1900. In the first case the half second
// and the offset are dropped without conversion, so 10:20:30.5+01:00 is read as 10:20:30 and not
// as 09:20:30.
TEST(ParseMeasurementInfoResponse, ConvertsRegistrationDateOrGivesMinDateTime) {
  const TDateCase cases[] = {
      {R"("2018-03-15T10:20:30.5+01:00")", Poco::DateTime(2018, 3, 15, 10, 20, 30)},
      {R"("15.03.2018")", Poco::DateTime(2018, 3, 15)},
      {R"("")", MinDateTime()},
      {R"("nikdy")", MinDateTime()},
      {R"("2018-13-45T00:00:00")", MinDateTime()},
      {R"("2018-xx-15T00:00:00")", MinDateTime()},
      {"20180315", Poco::DateTime(1900, 1, 1)},
      {"null", Poco::DateTime(1900, 1, 1)},
  };
  for (const TDateCase& c : cases) {
    const std::string text = Answer(std::string(kSuccess) +
                                    R"(,"smeInspectionInfo":{"mericiPristoroje":[],)"
                                    R"("vozidlo":{"datumPrvniRegistrace":)" +
                                    c.json_value + "}}");
    EXPECT_EQ(ParseMeasurementInfoResponse(text).Vozidlo.DatumPrvniRegistrace, c.expected)
        << c.json_value;
  }
}

// The port is sent as a number while the record holds it as a text, so it stays empty; numbers are
// not turned into texts.
TEST(ParseRegistrationResponse, ReadsTextsOnly) {
  const std::string text =
      Answer(std::string(kSuccess) +
             R"(,"registration":{"environment":"SKOLENI","station":"3210","scheme":"http",)"
             R"("host":"127.0.0.1","port":44003,"deviceToken":"AB12"})");
  const RRegistrationResponse expected{"SKOLENI", "3210", "http",        "127.0.0.1",
                                       "",        "AB12", {{}, {}, true}};
  EXPECT_EQ(ParseRegistrationResponse(text), expected);
}

}  // namespace
