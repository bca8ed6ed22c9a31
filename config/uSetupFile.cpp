/*
 * Turns a configuration file into a UTF-8 DOM document and copies keys from its sections into
 * settings fields. ReadSetupDocument settles the encoding first, from the byte-order mark or the
 * declaration, and only then parses; it keeps both facts for writing the file back. The key
 * readers build on KeyText, where a missing element and an empty one look alike, so such keys
 * leave the field's earlier value in place.
 */
#include "config/uSetupFile.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>

#include <fstream>
#include <sstream>

#include "platform/uPlatform.h"

using Poco::XML::Element;
using Poco::XML::Node;

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

bool IsText(const Node* node) {
  return node->nodeType() == Node::TEXT_NODE || node->nodeType() == Node::CDATA_SECTION_NODE;
}

void DropWhitespaceText(Node* parent) {
  Node* child = parent->firstChild();
  while (child != nullptr) {
    // The next sibling is taken first, because removing the child unlinks it from the list. CDATA
    // of white space only is kept.
    Node* next = child->nextSibling();
    if (child->nodeType() == Node::TEXT_NODE &&
        child->nodeValue().find_first_not_of(" \t\r\n") == std::string::npos) {
      parent->removeChild(child);
    } else {
      DropWhitespaceText(child);
    }
    child = next;
  }
}

}  // namespace

bool DeclaresUtf8(const std::string& declaration) {
  auto pos = declaration.find("encoding");
  if (pos == std::string::npos) return false;
  pos = declaration.find_first_not_of(" \t\r\n=", pos + 8);
  if (pos == std::string::npos || (declaration[pos] != '"' && declaration[pos] != '\'')) {
    return false;
  }
  // The value must close with the same quote character that opened it.
  const auto end = declaration.find(declaration[pos], pos + 1);
  return end != std::string::npos &&
         Poco::icompare(declaration.substr(pos + 1, end - pos - 1), "utf-8") == 0;
}

TSetupDocument ReadSetupDocument(const std::string& native_path) {
  std::ifstream file(native_path, std::ios::binary);
  if (!file) throw Poco::OpenFileException(native_path);
  std::ostringstream raw;
  raw << file.rdbuf();
  std::string content = raw.str();

  TSetupDocument result;
  const bool bom = content.starts_with(kBom);
  // With the mark's three bytes gone, the declaration test below finds "<?xml" at the very start.
  if (bom) content.erase(0, 3);
  if (content.starts_with("<?xml")) {
    const auto end = content.find("?>");
    if (end != std::string::npos) result.declaration = content.substr(0, end + 2);
  }
  result.utf8 = bom || DeclaresUtf8(result.declaration);
  if (!result.utf8) content = platform::AnsiToUtf8(content);

  Poco::XML::DOMParser parser;
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
  parser.setEncoding("UTF-8");  // the text is UTF-8 now, whatever the declaration says
  result.document = parser.parseString(content);
  if (result.document->documentElement() == nullptr) {
    throw Poco::DataFormatException("no root element", native_path);
  }
  DropWhitespaceText(result.document);
  return result;
}

std::string KeyText(const Element& section, const std::string& key) {
  const Element* element = section.getChildElement(key);
  std::string text;
  if (element == nullptr) return text;
  // Joins the direct text and CDATA children, so "a" followed by a CDATA "b" gives "ab"; text
  // inside nested elements is not included.
  for (const Node* child = element->firstChild(); child; child = child->nextSibling()) {
    if (IsText(child)) text += child->nodeValue();
  }
  return text;
}

void ReadText(const Element& section, const std::string& key, std::string& field) {
  const std::string text = KeyText(section, key);
  if (!text.empty()) field = text;
}

std::optional<int> KeyNumber(const Element& section, const std::string& key, int default_value) {
  const std::string text = KeyText(section, key);
  if (text.empty()) return std::nullopt;
  int value = 0;
  // The '\0' turns off the thousands separator, which is a comma by default: "3,050" therefore
  // gives default_value and not 3050.
  return Poco::NumberParser::tryParse(text, value, '\0') ? value : default_value;
}

void ReadInt(const Element& section, const std::string& key, int default_value, int& field) {
  if (const auto number = KeyNumber(section, key, default_value)) field = *number;
}

void ReadDatabazeSection(const Element& section, TSetupFileKind kind, TDatabazeSetup& databaze) {
  ReadText(section, "fbClient", databaze.FBClient);
  if (kind == TSetupFileKind::SetupApp) ReadInt(section, "interval", 10, databaze.Interval);
  ReadText(section, "host", databaze.Host);
  ReadInt(section, "port", 3050, databaze.Port);
  ReadText(section, "uzivatel", databaze.UserName);
  ReadText(section, "heslo", databaze.Password);
  ReadText(section, "znakovaSada", databaze.Charset);
  ReadText(section, "protokol", databaze.Protocol);
  if (kind == TSetupFileKind::SetupApp) {
    ReadText(section, "dbPath", databaze.Adresar);
    ReadText(section, "dbName", databaze.Soubor);
    return;
  }
  const std::string db_name = KeyText(section, "dbName");
  if (db_name.empty()) return;
  // "C:\Data\a.fdb" splits into "C:\Data\" and "a.fdb". A bare "a.fdb" has no separator, so the
  // folder is set to empty even if it held a value before.
  const auto split = db_name.find_last_of("\\/:");
  databaze.Adresar = split == std::string::npos ? "" : db_name.substr(0, split + 1);
  databaze.Soubor = split == std::string::npos ? db_name : db_name.substr(split + 1);
}
