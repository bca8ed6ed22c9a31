// The migration engine of Schemalift, without any user interface: reads the database section of
// the configuration, connects, and brings the schema to the versions the programs expect. The
// window and the batch mode drive it and show what it reports.
#pragma once

#include <string>

class TFirebird;

namespace upgrade {

/// The five stages the run reports, in order.
enum class TStage {
  NacteniKonfigurace = 1,
  PripojeniDatabaze = 2,
  ZjisteniVerzeDB = 3,
  AktualizaceDatabaze = 4,
  ZapisZmenDB = 5,
};

/// Receives what the run shows, on the thread that runs it.
class TUpgradeObserver {
 public:
  virtual ~TUpgradeObserver() = default;
  /// A stage's status: true shows "OK" (green), false "CHYBA !" (red).
  virtual void StageStatus(TStage stage, bool ok) = 0;
  /// The progress bar's new maximum (the step budget, which may be 0 or negative); position 0.
  virtual void ProgressStart(int maximum) = 0;
  /// One progress step: a non-empty text replaces the step text (an empty one keeps it); the
  /// bar's position becomes `position` (it may pass the maximum).
  virtual void ProgressStep(const std::string& text, int position) = 0;
};

/// The tool's settings: the database section only, without defaults.
struct TToolSettings {
  std::string AppPath;  // native folder of the program, trailing "/"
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
int LoadSettings(TToolSettings& settings);

/// Opens slot 0 of `firebird` with the settings; true when the database is open.
bool ConnectDB(TFirebird& firebird, const TToolSettings& settings);

/// How a run ended.
struct TUpgradeResult {
  bool ok = false;    // the counters stand at 30/15/2
  std::string error;  // an error that ended the run early, for the error box; else empty
};

/// File beside the tool (in AppPath) holding the password digest of the account that DBVer 10
/// creates: one line of 32 upper-case hexadecimal characters, supplied at deployment.
inline constexpr const char* kPasswordDigestFile = "Schemalift.key";

/// Watches a run from inside, for the benchmark and the tests; called on the running thread.
/// An exception thrown by a member ends the run as an error of the chain being run would.
class TUpgradeTrace {
 public:
  virtual ~TUpgradeTrace() = default;
  /// A statement about to run, its values written in as literals so that isql can run it again.
  /// Statements that the database module runs for the counters and row numbers are given as
  /// the module runs them.
  virtual void Statement(const std::string& sql) = 0;
  /// A block of a chain ("DBVer", "UctenkyDBVer", "ServerDBVer") begins, or ends (ok: its
  /// counter was raised). A block whose error leaves the run does not end.
  virtual void BlockStart(const std::string& counter, int from, int to) = 0;
  virtual void BlockEnd(const std::string& counter, int from, int to, bool ok) = 0;
};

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
