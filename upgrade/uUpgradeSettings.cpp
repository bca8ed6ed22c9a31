// The tool's rules for the configuration: the database section only, without defaults, and
// without log lines; the files themselves are read by the server's own reader.
#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include "config/uSetupFile.h"
#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "upgrade/uUpgradeEngine.h"

namespace upgrade {

namespace {

void CopyDatabaze(const TDatabazeSetup& databaze, TToolSettings& settings) {
  settings.FBClient = databaze.FBClient;
  settings.Host = databaze.Host;
  settings.Port = databaze.Port;
  settings.UserName = databaze.UserName;
  settings.Password = databaze.Password;
  settings.Adresar = databaze.Adresar;
  settings.Soubor = databaze.Soubor;
  settings.Protocol = databaze.Protocol;
}

std::string ErrorText(const std::exception& error) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
  return error.what();
}

/// Reads one file's database section into `settings`; false (with the reason) when the file
/// cannot be read, or when `required` and it has no such section.
bool ReadDatabaze(const std::string& path, TSetupFileKind kind, bool required,
                  TToolSettings& settings, std::string& reason) {
  TSetupDocument setup;
  try {
    setup = ReadSetupDocument(path);
  } catch (const std::exception& error) {
    reason = path + ": " + ErrorText(error);
    return false;
  }
  const Poco::XML::Element* section =
      setup.document->documentElement()->getChildElement("databaze");
  if (section == nullptr) {
    if (required) reason = path + ": no \"databaze\" section";
    return !required;
  }
  TDatabazeSetup databaze;  // the tool has no defaults: a key that is not there stays empty
  ReadDatabazeSection(*section, kind, databaze);
  CopyDatabaze(databaze, settings);
  return true;
}

int ReadSettingsFiles(TToolSettings& settings, std::string& reason) {
  const std::string setup_path = platform::NativePath(settings.AppPath + kSetupFileName);
  const std::string legacy_path = platform::NativePath(settings.AppPath + kLegacySetupFileName);
  if (Poco::File(setup_path).exists()) {
    return ReadDatabaze(setup_path, TSetupFileKind::SetupApp, true, settings, reason) ? 0 : 1;
  }
  if (Poco::File(legacy_path).exists()) {
    // The legacy file counts as read even without a database section: the connection fails.
    return ReadDatabaze(legacy_path, TSetupFileKind::Legacy, false, settings, reason) ? 2 : 1;
  }
  reason = "neither " + setup_path + " nor " + legacy_path + " exists";
  return 1;
}

}  // namespace

int LoadSettings(TToolSettings& settings, std::string* reason) {
  TToolSettings fresh;
  fresh.AppPath = settings.AppPath;
  settings = fresh;
  std::string why;
  int result = 1;
  try {
    result = ReadSettingsFiles(settings, why);
  } catch (const std::exception& error) {
    // A folder or file that cannot be examined or parsed: no usable configuration.
    settings = fresh;
    why = ErrorText(error);
  }
  if (reason != nullptr) *reason = result == 1 ? why : "";
  return result;
}

bool ConnectDB(TFirebird& firebird, const TToolSettings& settings, std::string* reason) {
  std::string why;
  try {
    // The configured protocol decides how the database is reached, so it must be in slot 0
    // before the service check asks about that way.
    if (!settings.Protocol.empty()) firebird.SetProtocol(settings.Protocol);
    if (!firebird.IsServiceRunning()) {
      why = "the Firebird service is not running";
    } else {
      firebird.SetFBLibrary(settings.FBClient);
      const int code = firebird.OpenDatabase(
          settings.Host, static_cast<std::uint16_t>(settings.Port),
          settings.Adresar + settings.Soubor, settings.UserName, settings.Password);
      if (code == 0) {
        if (reason != nullptr) reason->clear();
        return true;
      }
      why = "the database cannot be opened (" + std::to_string(code) + "): " + firebird.LastErr();
    }
  } catch (const std::exception& error) {
    why = ErrorText(error);
  }
  if (reason != nullptr) *reason = why;
  return false;
}

}  // namespace upgrade
