/*
 * Turns outside text into HTML, URL query values and integers. Both HTML functions repair the
 * encoding with ValidUtf8 before they escape. FormInteger turns unreadable text into 0, while
 * RequiredInteger turns a false from TryInteger into an exception.
 */
#include "web/uWebText.h"

#include <Poco/NumberParser.h>

#include <cctype>
#include <limits>
#include <stdexcept>

#include "config/uText.h"

std::string PageText(const std::string& AText) { return TextToHtml(ValidUtf8(AText)); }

std::string HtmlValue(const std::string& AText) { return XmlEscape(ValidUtf8(AText)); }

std::string QueryValue(const std::string& AText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      encoded += c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      // Encoding goes byte by byte, so "ě" becomes "%C4%9B" and a blank "%20".
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

int FormInteger(const std::string& AText) {
  int value = 0;
  return Poco::NumberParser::tryParse(AText, value) ? value : 0;
}

bool TryInteger(const std::string& AText, std::int32_t& AValue) {
  std::size_t at = 0;
  const bool negative = !AText.empty() && AText[0] == '-';
  if (!AText.empty() && (AText[0] == '-' || AText[0] == '+')) at = 1;
  if (at == AText.size()) return false;
  // The digits are gathered without their sign, and the negative range reaches one further:
  // "-2147483648" is accepted, "2147483648" is not.
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
               : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (; at < AText.size(); ++at) {
    const auto byte = static_cast<unsigned char>(AText[at]);
    if (std::isdigit(byte) == 0) return false;
    value = value * 10 + (byte - '0');
    // Checked after each digit, so that even a very long number cannot overflow the 64-bit value.
    if (value > limit) return false;
  }
  AValue = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

std::int32_t RequiredInteger(const std::string& AText) {
  std::int32_t value = 0;
  if (!TryInteger(AText, value)) {
    throw std::invalid_argument("'" + ValidUtf8(AText) + "' není platné celé číslo");
  }
  return value;
}
