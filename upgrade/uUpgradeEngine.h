// The migration engine of Schemalift, without any user interface: reads the database section of
// the configuration, connects, and brings the schema to the versions the programs expect. The
// window and the batch mode drive it and show what it reports.
#pragma once

#include <string>

#include "upgrade/uUpgradeObserver.h"

class TFirebird;

namespace upgrade {

/// The tool's settings: the database section only, without defaults.
struct TToolSettings {
  std::string AppPath;  // native station folder (the program's by default), trailing "/"
  std::string FBClient;
  std::string Host;
  int Port = 0;
  std::string UserName;
  std::string Password;
  std::string Adresar;
  std::string Soubor;
  std::string Protocol;  // "protokol": one beginning with "firebirdd" opens the file directly
};

/// 0: read from "SetupApp.xml"; 1: no usable configuration; 2: read from the legacy file.
/// With 1, `reason` (when given) says why; else it is cleared.
int LoadSettings(TToolSettings& settings, std::string* reason = nullptr);

/// Opens slot 0 of `firebird` with the settings; true when the database is open. When it is
/// not, `reason` (when given) says why; else it is cleared.
bool ConnectDB(TFirebird& firebird, const TToolSettings& settings, std::string* reason = nullptr);

/// How a run ended.
struct TUpgradeResult {
  bool ok = false;    // the counters stand at 30/15/2
  std::string error;  // an error that ended the run early, for the error box; else empty
  // Why the settings or the connection failed (their stage shows the failure; the error box
  // and the batch mode keep their fixed text); else empty.
  std::string reason;
};

/// File in the station folder (AppPath) holding the password digest of the account that DBVer 10
/// creates: one line of 32 upper-case hexadecimal characters, supplied at deployment.
inline constexpr const char* kPasswordDigestFile = "Schemalift.key";

/// The migration runner on the open slot 0 of `firebird`: reads the counters, makes the write
/// test, starts the bar, runs the three chains and reports stages 4 and 5. The key file is read
/// from `app_path` (native, trailing "/"). An error that no guard catches (an unguarded
/// statement of the receipts chain, a failed counter read) throws; RunUpgrade catches it.
TUpgradeResult UpgradeDB(TFirebird& firebird, TUpgradeObserver& observer,
                         const std::string& app_path, TUpgradeTrace* trace = nullptr);

/// The whole run after the window appears: settings, connection, version read and every pending
/// migration step, reported to `observer`. Never throws.
TUpgradeResult RunUpgrade(TFirebird& firebird, TToolSettings& settings, TUpgradeObserver& observer);

}  // namespace upgrade
