// The shared text helpers: UTF-8 checks and repair, the XML escape and HTML page text.
#include <gtest/gtest.h>

#include <string>

#include "config/uText.h"

namespace {

// The tables here fix how the text helpers treat valid, broken and special characters. Each UTF-8
// row gives one text to the check, the repair and the stricter XML check, so the three cannot
// drift apart unnoticed. The constant is what the repair puts in place of a bad byte.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct TUtf8Case {
  const char* name;
  std::string text;
  bool valid;
  std::string repaired;  // ValidUtf8
  // Stricter than valid: tab, line feed, 7F and the noncharacter U+FFFE are valid UTF-8 but give
  // false here.
  bool xml_text;
};

class Utf8Test : public ::testing::TestWithParam<TUtf8Case> {};

TEST_P(Utf8Test, ValidityRepairAndXmlTextAgree) {
  const TUtf8Case& c = GetParam();
  EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  EXPECT_EQ(ValidUtf8(c.text), c.repaired);
  // Repair must leave nothing that needs repair again.
  EXPECT_TRUE(IsValidUtf8(ValidUtf8(c.text)));
  EXPECT_EQ(IsXmlText(c.text), c.xml_text);
}

// Each bad byte is replaced by itself, not each broken character: the cut E2 82 gives two
// replacements and the surrogate ED A0 80 three.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(
        TUtf8Case{"Empty", "", true, "", true},
        TUtf8Case{"Czech", "Žluťoučký kůň", true, "Žluťoučký kůň", true},
        TUtf8Case{"FourBytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", true},
        TUtf8Case{"ReplacementCharacter", kReplacement, true, kReplacement, true},
        TUtf8Case{"StrayContinuation", "a\x80z", false, "a" + kReplacement + "z", false},
        // The byte behind a bad lead byte begins a character of its own.
        TUtf8Case{"BadSecondByte", "\xC3(", false, kReplacement + "(", false},
        TUtf8Case{"CutAtTheEnd", "ab\xE2\x82", false, "ab" + kReplacement + kReplacement, false},
        TUtf8Case{"Overlong", "\xC0\xAF", false, kReplacement + kReplacement, false},
        TUtf8Case{"Surrogate", "\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement,
                  false},
        TUtf8Case{"Tab", "a\tb", true, "a\tb", false},
        TUtf8Case{"LineFeed", "a\nb", true, "a\nb", false},
        TUtf8Case{"Delete", "a\x7F", true, "a\x7F", false},
        TUtf8Case{"NonCharacter", "\xEF\xBF\xBE", true, "\xEF\xBF\xBE", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlEscape, EscapesQuotesOnlyWhenAsked) {
  const std::string text = "a&b<c>\"d'";
  EXPECT_EQ(XmlEscape(text), "a&amp;b&lt;c&gt;&quot;d&#39;");
  // Without quotes the result suits element text but not an attribute value; "&", "<" and ">" are
  // escaped either way.
  EXPECT_EQ(XmlEscape(text, false), "a&amp;b&lt;c&gt;\"d'");
  EXPECT_EQ(XmlEscape("Žluťoučký"), "Žluťoučký");
}

// Unlike XmlEscape this leaves "&" and quotes as they are, so an entity already in the text stays
// one. A carriage return also passes, and only the line feed gives a break.
TEST(TextToHtml, ReplacesMarkupBlanksAndLineFeedsOnly) {
  const struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"a<b> c\n", "a&lt;b&gt;&nbsp;c<br/>"},
      {"Žluťoučký", "Žluťoučký"},
      {"&\"'\r\t", "&\"'\r\t"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToHtml(c.text), c.html) << c.text;
}

}  // namespace
