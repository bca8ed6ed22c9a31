/*
 * Checks, repairs and escapes text byte by byte without keeping any state. Utf8LengthAt alone
 * decides what counts as a character, and both checks and the repair advance by the length it
 * returns, so they agree on every input. The two escapers skip that validation: in UTF-8 the bytes
 * of a multi-byte character are all 0x80 or above, so none can be mistaken for the ASCII
 * characters they replace.
 */
#include "config/uText.h"

#include <Poco/UTF8Encoding.h>

namespace {

/// The length of the legal UTF-8 character that begins at byte AAt of AText; 0 when none does.
int Utf8LengthAt(const std::string& AText, std::size_t AAt) {
  const Poco::UTF8Encoding utf8;
  const auto* bytes = reinterpret_cast<const unsigned char*>(AText.data()) + AAt;
  const int left = static_cast<int>(AText.size() - AAt);
  const int length = utf8.sequenceLength(bytes, left);
  // The length must be compared with what is left before isLegal reads the bytes. A text ending in
  // E2 82 announces three bytes with two left, and gives 0.
  return length >= 1 && length <= left && Poco::UTF8Encoding::isLegal(bytes, length) ? length : 0;
}

}  // namespace

bool IsValidUtf8(const std::string& AText) {
  for (std::size_t at = 0; at < AText.size();) {
    const int length = Utf8LengthAt(AText, at);
    if (length == 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

std::string ValidUtf8(const std::string& AText) {
  static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string result;
  result.reserve(AText.size());
  for (std::size_t at = 0; at < AText.size();) {
    const int length = Utf8LengthAt(AText, at);
    if (length == 0) {
      result += kReplacement;
      // Skipping one byte, not the announced length, gives the next byte its own chance: "A" E2 82
      // becomes "A" and two replacements.
      ++at;
    } else {
      result.append(AText, at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    }
  }
  return result;
}

bool IsXmlText(const std::string& AText) {
  const Poco::UTF8Encoding utf8;
  for (std::size_t at = 0; at < AText.size();) {
    const int length = Utf8LengthAt(AText, at);
    if (length == 0) return false;
    const int character =
        utf8.queryConvert(reinterpret_cast<const unsigned char*>(AText.data()) + at, length);
    // Tab, line feed and carriage return lie below 0x20 and are refused too.
    if (character < 0x20 || character == 0x7F || character == 0xFFFE || character == 0xFFFF) {
      return false;
    }
    at += static_cast<std::size_t>(length);
  }
  return true;
}

std::string XmlEscape(const std::string& AText, bool AQuotes) {
  std::string escaped;
  escaped.reserve(AText.size());
  // Input is read once, so an entity just written is not escaped again; a second call would turn
  // "&lt;" into "&amp;lt;".
  for (const char c : AText) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += AQuotes ? "&quot;" : "\"";
        break;
      case '\'':
        escaped += AQuotes ? "&#39;" : "'";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string TextToHtml(const std::string& AText) {
  std::string html;
  html.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case ' ':
        html += "&nbsp;";
        break;
      case '\n':
        html += "<br/>";
        break;
      default:
        html += c;
    }
  }
  return html;
}
