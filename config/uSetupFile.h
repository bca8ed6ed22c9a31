// Reading the configuration files: "SetupApp.xml" and the older "Tavrix Setup.xml". The server's
// settings module and Schemalift both read them through here, so a station's file means the same
// to both programs.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <optional>
#include <string>

#include "config/uNastaveni.h"

inline constexpr const char* kSetupFileName = "SetupApp.xml";
inline constexpr const char* kLegacySetupFileName = "Tavrix Setup.xml";

/// A parsed configuration file and how it is to be written back.
struct TSetupDocument {
  Poco::AutoPtr<Poco::XML::Document> document;
  std::string declaration;  // the XML declaration as read (UTF-8); empty when there was none
  bool utf8 = true;         // UTF-8 with byte-order mark, else the ANSI code page
};

/// Whether an XML declaration's encoding attribute names UTF-8 (any letter case).
bool DeclaresUtf8(const std::string& declaration);

/// Reads and parses a file (native path). A byte-order mark or a declared UTF-8 encoding makes
/// it UTF-8; any other file is in the ANSI code page. Text of white space only is dropped (the
/// writer indents anew). Throws Poco::Exception when the file cannot be read or is not
/// well-formed XML.
TSetupDocument ReadSetupDocument(const std::string& native_path);

/// The text of the section's key element. A key counts only when its element exists and the
/// text is not empty.
std::string KeyText(const Poco::XML::Element& section, const std::string& key);

/// Sets `field` to the key's text when the key counts.
void ReadText(const Poco::XML::Element& section, const std::string& key, std::string& field);

/// The key's number (decimal, no thousands separator), `default_value` when its text is not a
/// number, nothing when the key does not count.
std::optional<int> KeyNumber(const Poco::XML::Element& section, const std::string& key,
                             int default_value);

/// Sets `field` to the key's number when the key counts.
void ReadInt(const Poco::XML::Element& section, const std::string& key, int default_value,
             int& field);

/// Which file a section comes from.
enum class TSetupFileKind { SetupApp, Legacy };

/// Reads the "databaze" section over `databaze`: keys that count replace fields, the others
/// leave them. The older file has no "interval" or "dbPath"; its "dbName" is a full path, split
/// into folder (with its separator) and file name.
void ReadDatabazeSection(const Poco::XML::Element& section, TSetupFileKind kind,
                         TDatabazeSetup& databaze);
