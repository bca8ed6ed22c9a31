// The settings module: defaults, reading and writing "SetupApp.xml", the server log's name.
#pragma once

#include <string>
#include <vector>

/// Fills Nastaveni from "SetupApp.xml" in Nastaveni.Slozka.AppPath (or the older
/// "Tavrix Setup.xml") and writes the file back section by section. Reads and writes log to the
/// calling thread's current log file.
class TAppSetting {
 public:
  TAppSetting() = default;
  TAppSetting(const TAppSetting&) = delete;
  TAppSetting& operator=(const TAppSetting&) = delete;

  /// Sets every default of the settings record (folders excepted).
  void InitSettings();
  /// 0: all six sections found; 1: no usable configuration (missing or unreadable file, or a
  /// required section missing); 2: the file is to be saved anew (legacy file read, or a later
  /// section missing).
  int LoadSettings();
  /// Writes one section ("DATABAZE", "ISTP-SC", "SERVER", "LADENI", "AKTUALIZACE", "APPINFO",
  /// any letter case) or "ALL" into "SetupApp.xml". Throws Poco::Exception when the file cannot
  /// be read or written; the settings record is never changed.
  void SaveSettings(const std::string& ASection);
  /// The server log of today; creates its year and month folders.
  std::string GetAppLogFileName();
};

/// One key of a configuration file: the element `key` in the section element `section`.
struct TSetupKey {
  std::string section;
  std::string key;
  std::string value;
};

/// Sets single keys of an existing configuration file (native path) as SaveSettings writes
/// them: a missing key or section is appended with its comments; every other element, comment
/// and the file's encoding stay. Throws Poco::Exception when the file cannot be read, parsed or
/// written.
void WriteSetupKeys(const std::string& native_path, const std::vector<TSetupKey>& keys);
/// The text of a key of a configuration file, empty when it is missing; throws as above.
std::string ReadSetupKey(const std::string& native_path, const std::string& section,
                         const std::string& key);

/// The process-wide settings module; exists from library load to unload.
extern TAppSetting* AppSetting;
