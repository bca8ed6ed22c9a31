// The tool's own reading of the database section of the configuration, and its connection.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "upgrade/uUpgradeEngine.h"

namespace upgrade {

namespace {

using Poco::XML::Element;
using Poco::XML::Node;

constexpr const char* kSetupFile = "SetupApp.xml";
constexpr const char* kLegacyFile = "Tavrix Setup.xml";
constexpr const char* kBom = "\xEF\xBB\xBF";

bool DeclaresUtf8(const std::string& content) {
  if (!content.starts_with("<?xml")) return false;
  const std::string declaration = Poco::toLower(content.substr(0, content.find("?>")));
  return declaration.find("utf-8") != std::string::npos;
}

/// The file as a document; nothing when it cannot be read or is not well-formed. A file with a
/// byte-order mark or declared UTF-8 is UTF-8, any other is in the ANSI code page.
std::optional<Poco::AutoPtr<Poco::XML::Document>> ReadDocument(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream raw;
  raw << file.rdbuf();
  std::string content = raw.str();
  if (content.starts_with(kBom)) {
    content.erase(0, 3);
  } else if (!DeclaresUtf8(content)) {
    content = platform::AnsiToUtf8(content);
  }
  try {
    Poco::XML::DOMParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    parser.setEncoding("UTF-8");
    Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(content);
    if (document->documentElement() == nullptr) return std::nullopt;
    return document;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// The key's text; a key counts only when its element exists and the text is not empty.
std::string KeyText(const Element& section, const std::string& key) {
  std::string text;
  if (const Element* element = section.getChildElement(key)) {
    for (const Node* child = element->firstChild(); child; child = child->nextSibling()) {
      if (child->nodeType() == Node::TEXT_NODE || child->nodeType() == Node::CDATA_SECTION_NODE) {
        text += child->nodeValue();
      }
    }
  }
  return text;
}

void ReadText(const Element& section, const std::string& key, std::string& field) {
  const std::string text = KeyText(section, key);
  if (!text.empty()) field = text;
}

/// The keys both files share; "interval" and "znakovaSada" have no effect on the tool.
void ReadCommonKeys(const Element& databaze, TToolSettings& settings) {
  ReadText(databaze, "fbClient", settings.FBClient);
  ReadText(databaze, "host", settings.Host);
  if (const std::string port = KeyText(databaze, "port"); !port.empty()) {
    if (!Poco::NumberParser::tryParse(port, settings.Port)) settings.Port = 3050;
  }
  ReadText(databaze, "uzivatel", settings.UserName);
  ReadText(databaze, "heslo", settings.Password);
  ReadText(databaze, "protokol", settings.Protocol);
}

/// The legacy file's dbName is a full path: folder (with its separator) and file name.
void ReadLegacyDbName(const Element& databaze, TToolSettings& settings) {
  const std::string db_name = KeyText(databaze, "dbName");
  if (db_name.empty()) return;
  const auto split = db_name.find_last_of("\\/:");
  settings.Adresar = split == std::string::npos ? "" : db_name.substr(0, split + 1);
  settings.Soubor = split == std::string::npos ? db_name : db_name.substr(split + 1);
}

/// Reads the files in `settings.AppPath` into the other fields, which are empty before.
int ReadSettingsFiles(TToolSettings& settings) {
  const std::string setup_path = platform::NativePath(settings.AppPath + kSetupFile);
  const std::string legacy_path = platform::NativePath(settings.AppPath + kLegacyFile);
  if (Poco::File(setup_path).exists()) {
    const auto document = ReadDocument(setup_path);
    if (!document) return 1;
    const Element* databaze = (*document)->documentElement()->getChildElement("databaze");
    if (databaze == nullptr) return 1;
    ReadCommonKeys(*databaze, settings);
    ReadText(*databaze, "dbPath", settings.Adresar);
    ReadText(*databaze, "dbName", settings.Soubor);
    return 0;
  }
  if (Poco::File(legacy_path).exists()) {
    const auto document = ReadDocument(legacy_path);
    if (!document) return 1;
    if (const Element* databaze = (*document)->documentElement()->getChildElement("databaze")) {
      ReadCommonKeys(*databaze, settings);
      ReadLegacyDbName(*databaze, settings);
    }
    return 2;
  }
  return 1;
}

}  // namespace

int LoadSettings(TToolSettings& settings) {
  TToolSettings fresh;
  fresh.AppPath = settings.AppPath;
  settings = fresh;
  try {
    return ReadSettingsFiles(settings);
  } catch (const std::exception&) {
    return 1;  // a folder or file that cannot be examined: no usable configuration
  }
}

bool ConnectDB(TFirebird& firebird, const TToolSettings& settings) {
  try {
    // The configured protocol decides how the database is reached, so it must be in slot 0
    // before the service check asks about that way.
    if (!settings.Protocol.empty()) firebird.SetProtocol(settings.Protocol);
    if (!firebird.IsServiceRunning()) return false;
    firebird.SetFBLibrary(settings.FBClient);
    return firebird.OpenDatabase(settings.Host, static_cast<std::uint16_t>(settings.Port),
                                 settings.Adresar + settings.Soubor, settings.UserName,
                                 settings.Password) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace upgrade
