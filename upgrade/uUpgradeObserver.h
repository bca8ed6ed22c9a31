// What a migration run reports as it goes: to the window or the batch mode that shows it
// (TUpgradeObserver), and to the benchmark and the tests that watch it from inside
// (TUpgradeTrace). The engine and the run both speak to them, so they stand apart from both.
#pragma once

#include <string>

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
  /// A statement of the step shown last failed; `error` is its error's text. The window shows
  /// the first one in its error box instead.
  virtual void StepFailed(const std::string& /*error*/) {}
};

/// Shows nothing, for callers that need only the run's result.
class TQuietObserver final : public TUpgradeObserver {
 public:
  void StageStatus(TStage, bool) override {}
  void ProgressStart(int) override {}
  void ProgressStep(const std::string&, int) override {}
};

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

}  // namespace upgrade
