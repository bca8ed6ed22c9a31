// Scanned codes: ParseCode on both sides, the old procedures' reading and the old month rule.
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "istp/uISTP.h"

// Checks how scanned codes are split into kind, station, year, month and mode. ParseCode takes the
// side the code was scanned for, picks the form by its length in characters and then checks the
// form. ReadOldCode goes by the length in bytes alone and leaves the number conversion to its
// accessors, strict or falling back to zero. The two also treat months differently, so their
// tables must not be merged. This printer stands outside the unnamed namespace so that GoogleTest
// finds it through the type of its argument.
void PrintTo(const RNactenyKod& kod, std::ostream* out) {
  *out << "{Valid " << kod.Valid << ", Kod \"" << kod.Kod << "\", Druh " << kod.Druh
       << ", DruhProhlidky " << kod.DruhProhlidky << ", IsOffline " << kod.IsOffline << ", Rok "
       << kod.Rok << ", Mesic " << kod.Mesic << ", Stanice \"" << kod.Stanice << "\"}";
}

namespace {

// The fields after valid have cleared defaults, so a row for a refused or unknown code ends early
// and thereby demands that no station, date or mode is filled in.
struct TCodeCase {
  const char* name;
  TParseKind kind;
  std::string code;
  bool valid;
  int druh = 0;
  const char* stanice = "";
  int rok = 0;
  int mesic = 0;
  int druh_prohlidky = 0;
  bool is_offline = false;
};

RNactenyKod Expected(const TCodeCase& c) {
  RNactenyKod kod;
  // The scanned text is expected back unchanged even when the code is not valid.
  kod.Kod = c.code;
  kod.Valid = c.valid;
  kod.Druh = c.druh;
  kod.Stanice = c.stanice;
  kod.Rok = c.rok;
  kod.Mesic = c.mesic;
  kod.DruhProhlidky = c.druh_prohlidky;
  kod.IsOffline = c.is_offline;
  return kod;
}

constexpr TParseKind kTech = TParseKind::Technician;
constexpr TParseKind kInsp = TParseKind::Inspection;
// "ř" in UTF-8: one character, two bytes.
const std::string kR = "\xC5\x99";

class ParseCodeTest : public testing::TestWithParam<TCodeCase> {};

TEST_P(ParseCodeTest, GivesValidityKindStationDateAndModeOfTheCode) {
  const TCodeCase& c = GetParam();
  // Comparing the whole record also catches parts that were filled before a later check refused
  // the code.
  EXPECT_EQ(ParseCode(c.kind, c.code), Expected(c));
}

// The length selects the form: 16 digits or 19 characters in four groups give kind 6, 23
// characters a technician, 18 a mechanic. A code of such a length with wrong content is not valid,
// while another length up to 30 characters is valid with kind 0. So valid alone does not mean
// recognised, as the path of 17 characters shows. The name of each row becomes part of the test
// name and must be unique within the suite, with letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    TechnicianSide, ParseCodeTest,
    testing::Values(
        TCodeCase{"SixteenDigitsIsUserCode", kTech, "1234567890123456", true, 6},
        TCodeCase{"SixteenWithLetterNotValid", kTech, "123456789012345a", false},
        TCodeCase{"FourGroupsIsUserCode", kTech, "1234-5678-9012-3456", true, 6},
        TCodeCase{"FourGroupsWrongSeparatorNotValid", kTech, "1234-5678-9012_3456", false},
        TCodeCase{"TechnicianCode", kTech, "CZ-T-1234-567890-123456", true, 3, "1234"},
        TCodeCase{"TwentyThreeNotCzTNotValid", kTech, "CZ-X-1234-567890-123456", false},
        TCodeCase{"LowerCaseCzTNotValid", kTech, "cz-t-1234-567890-123456", false},
        TCodeCase{"TechnicianWithSlashNotValid", kTech, "CZ-T-12/4-567890-123456", false},
        TCodeCase{"MechanicOfStkStation", kTech, "CZ-M-001234-567890", true, 4, "001234"},
        TCodeCase{"MechanicOfEmissionStation", kTech, "CZ-M-121234-567890", true, 5, "121234"},
        TCodeCase{"MechanicWithBackslashNotValid", kTech, "CZ-M-00123\\-567890", false},
        TCodeCase{"TenCharactersUnknown", kTech, "0123456789", true},
        TCodeCase{"EmptyUnknown", kTech, "", true},
        TCodeCase{"PathOfUnknownLength", kTech, "../../../etc/pass", true},
        TCodeCase{"InspectionCodeOfMechanicLengthNotValid", kTech, "CZ-1234-24-05-0001", false},
        // Lengths count characters, not bytes.
        TCodeCase{"SixteenCharactersWithNonAsciiNotValid", kTech, kR + "234567890123456", false},
        TCodeCase{"SeventeenCharactersWithNonAsciiUnknown", kTech, kR + "2345678901234567", true},
        // The database columns hold 30 characters.
        TCodeCase{"ThirtyCharactersUnknown", kTech, std::string(30, '7'), true},
        TCodeCase{"ThirtyOneCharactersNotValid", kTech, std::string(31, '7'), false},
        TCodeCase{"ThirtyCharactersOfSixtyBytesUnknown", kTech,
                  [] {
                    // Thirty characters of two bytes each make 60 bytes, which would exceed the
                    // limit if bytes were counted.
                    std::string code;
                    for (int i = 0; i < 30; ++i) code += kR;
                    return code;
                  }(),
                  true},
        TCodeCase{"SixteenWithInvalidUtf8NotValid", kTech,
                  "\xFF"
                  "234567890123456",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Months from 71 lose 70 and give mode 2, and months from 51 to 70 lose 50 and give mode 1: 75
// becomes 5, 63 becomes 13 and 99 becomes 29, with no upper check. IsOffline is set for kind 3;
// measurement codes keep it false even in mode 1 or 2. A trailing blank is not trimmed and makes
// the length unknown. The last row has 18 + 13 = 31 characters, one over the limit.
INSTANTIATE_TEST_SUITE_P(
    InspectionSide, ParseCodeTest,
    testing::Values(
        TCodeCase{"OnlineInspection", kInsp, "CZ-1234-24-05-0001", true, 3, "1234", 24, 5, 0},
        TCodeCase{"OfflineInspection", kInsp, "CZ-1234-24-55-0001", true, 3, "1234", 24, 5, 1,
                  true},
        TCodeCase{"OfflineThroughIstpInspection", kInsp, "CZ-1234-23-75-0001", true, 3, "1234", 23,
                  5, 2, true},
        TCodeCase{"MonthWithoutUpperBound", kInsp, "CZ-1234-24-63-0001", true, 3, "1234", 24, 13, 1,
                  true},
        TCodeCase{"MonthAboveBothOffsets", kInsp, "CZ-1234-24-99-0001", true, 3, "1234", 24, 29, 2,
                  true},
        TCodeCase{"MonthZero", kInsp, "CZ-1234-24-00-0001", true, 3, "1234", 24, 0, 0},
        TCodeCase{"ShortSForm", kInsp, "S1234-24-05-0001", true, 3, "1234", 24, 5, 0},
        TCodeCase{"ShortSFormOffline", kInsp, "S1234-24-75-0001", true, 3, "1234", 24, 5, 2, true},
        TCodeCase{"ShortLowerSUnknown", kInsp, "s1234-24-05-0001", true},
        TCodeCase{"ShortSFormWithLetterNotValid", kInsp, "S1234-24-05-000x", false},
        TCodeCase{"MeasurementAtStk", kInsp, "CZ-001234-24-05-0001", true, 4, "001234", 24, 5, 0},
        TCodeCase{"MeasurementAtEmissionStation", kInsp, "CZ-121234-24-05-0001", true, 5, "121234",
                  24, 5, 0},
        TCodeCase{"OfflineMeasurementKeepsIsOfflineFalse", kInsp, "CZ-121234-24-55-0001", true, 5,
                  "121234", 24, 5, 1},
        TCodeCase{"MeasurementThroughIstp", kInsp, "CZ-001234-24-75-0001", true, 4, "001234", 24, 5,
                  2},
        TCodeCase{"InspectionWithSlashNotValid", kInsp, "CZ-1234-24-05-00/1", false},
        TCodeCase{"InspectionWithBackslashNotValid", kInsp, "CZ-12\\4-24-05-0001", false},
        TCodeCase{"MeasurementWithDotsNotValid", kInsp, "CZ-../../-24-05-0001", false},
        TCodeCase{"InspectionWithNonAsciiNotValid", kInsp, "CZ-1234-24-05-000" + kR, false},
        TCodeCase{"TrailingBlankUnknown", kInsp, "CZ-1234-24-05-0001 ", true},
        TCodeCase{"EmptyUnknown", kInsp, "", true},
        TCodeCase{"TechnicianCodeUnknownHere", kInsp, "CZ-T-1234-567890-123456", true},
        TCodeCase{"LongerThanItsColumnNotValid", kInsp, "CZ-1234-24-05-0001" + std::string(13, '0'),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TOldCodeCase {
  std::string code;
  int druh;
  const char* stanice;
  // Year and month are also compared as the raw two characters, before an offset is removed or a
  // conversion falls back to zero.
  const char* rok_text;
  const char* mesic_text;
  int rok;    // RokOrZero
  int mesic;  // MesicOrZero
  int druh_prohlidky;
};

// A two-byte letter at the end completes 18 bytes, so a code of 17 characters is still read as an
// inspection. Month 63 stays 63 with the online mode, where ParseCode gives 13 and mode 1.
TEST(ReadOldCode, ReadsThePartsByTheLengthInBytesAlone) {
  const TOldCodeCase cases[] = {
      {"CZ-1234-24-05-0001", kTechnicalInspection, "1234", "24", "05", 24, 5, kModeOnline},
      {"CZ-1234-24-55-0001", kTechnicalInspection, "1234", "24", "55", 24, 5, kModeOffline},
      // The old month rule has an upper bound.
      {"CZ-1234-24-63-0001", kTechnicalInspection, "1234", "24", "63", 24, 63, kModeOnline},
      {"CZ-001234-23-75-0001", kStkEmission, "001234", "23", "75", 23, 5, kModeOfflineThroughIstp},
      {"CZ-121234-24-05-0001", kEmission, "121234", "24", "05", 24, 5, kModeOnline},
      // The form is not checked; a part that is not a number reads as 0, a signed one as itself.
      {"XY/1234/ab/05/0001", kTechnicalInspection, "1234", "ab", "05", 0, 5, kModeOnline},
      {"CZ-1234-24--5-0001", kTechnicalInspection, "1234", "24", "-5", 24, -5, kModeOnline},
      // Bytes count, and the short form is not known.
      {"CZ-1234-24-05-00" + kR, kTechnicalInspection, "1234", "24", "05", 24, 5, kModeOnline},
      {"S1234-24-05-0001", kUnknownCode, "", "", "", 0, 0, kModeOnline},
      {"", kUnknownCode, "", "", "", 0, 0, kModeOnline},
  };
  for (const TOldCodeCase& c : cases) {
    const ROldKod kod = ReadOldCode(c.code);
    EXPECT_EQ(kod.Druh, c.druh) << c.code;
    EXPECT_EQ(kod.Stanice, c.stanice) << c.code;
    EXPECT_EQ(kod.RokText, c.rok_text) << c.code;
    EXPECT_EQ(kod.MesicText, c.mesic_text) << c.code;
    EXPECT_EQ(kod.RokOrZero(), c.rok) << c.code;
    EXPECT_EQ(kod.MesicOrZero(), c.mesic) << c.code;
    EXPECT_EQ(kod.DruhProhlidky(), c.druh_prohlidky) << c.code;
  }
}

// Rok and Mesic throw where RokOrZero and MesicOrZero would give 0, so a caller has to choose how
// a damaged code is treated. The strict month also removes the offset: 72 gives 2.
TEST(ReadOldCode, StrictPartsThrowWhenTheyAreNotNumbers) {
  const ROldKod kod = ReadOldCode("CZ-1234-2x-7y-0001");
  EXPECT_THROW(kod.Rok(), Poco::SyntaxException);
  EXPECT_THROW(kod.Mesic(), Poco::SyntaxException);
  EXPECT_EQ(ReadOldCode("CZ-1234-24-72-0001").Mesic(), 2);
}

struct TMonthCase {
  int month;
  int decoded;
  int mode;
};

// An offset is removed just when a month from 1 to 12 remains: 51 to 62 give mode 1 and 71 to 82
// mode 2. Other values, such as 50, 63, 70 and 83, stay as they are with mode 0.
TEST(DecodeMonthType, RemovesOnlyOffsetsOfRealMonths) {
  const TMonthCase cases[] = {
      {0, 0, 0},   {5, 5, 0},   {12, 12, 0}, {50, 50, 0}, {51, 1, 1},  {62, 12, 1},
      {63, 63, 0}, {70, 70, 0}, {71, 1, 2},  {82, 12, 2}, {83, 83, 0}, {-1, -1, 0},
  };
  for (const TMonthCase& c : cases) {
    // The function changes its argument in place, so it gets a copy and the constant table row
    // keeps the original month for the failure message.
    int month = c.month;
    EXPECT_EQ(DecodeMonthType(month), c.mode) << c.month;
    EXPECT_EQ(month, c.decoded) << c.month;
  }
}

}  // namespace
