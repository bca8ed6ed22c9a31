#include "comm/uCISDocument.h"

namespace {

/// Text without the characters that XML 1.0 forbids (control characters but tab and line ends,
/// U+FFFE, U+FFFF); the text is UTF-8.
std::string XmlSafe(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    safe += text[i];
  }
  return safe;
}

/// Escapes text for an attribute value (quotes and line ends too, so they survive parsing) or
/// for element content.
std::string Escaped(const std::string& text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (const char c : XmlSafe(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\r':
        out += attribute ? "&#xD;" : "\r";
        break;
      case '\n':
        out += attribute ? "&#xA;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#x9;" : "\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

TCISDocumentWriter::TCISDocumentWriter() {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
}

void TCISDocumentWriter::Start(const char* name, TAttributes attributes) {
  Open(name, attributes);
  out_ += ">\r\n";
  ++depth_;
}

void TCISDocumentWriter::End(const char* name) {
  --depth_;
  Indent();
  out_ += "</";
  out_ += name;
  out_ += ">\r\n";
}

void TCISDocumentWriter::Leaf(const char* name, TAttributes attributes, const std::string& text) {
  Open(name, attributes);
  const std::string escaped = Escaped(text, false);
  if (escaped.empty()) {
    out_ += "/>\r\n";
    return;
  }
  out_ += ">" + escaped + "</" + name + ">\r\n";
}

void TCISDocumentWriter::Indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

void TCISDocumentWriter::Open(const char* name, TAttributes attributes) {
  Indent();
  out_ += "<";
  out_ += name;
  for (const auto& [key, value] : attributes) {
    out_ += " ";
    out_ += key;
    out_ += "=\"" + Escaped(value, true) + "\"";
  }
}
