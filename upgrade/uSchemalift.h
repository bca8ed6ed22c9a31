// The main window of Schemalift: runs the database upgrade one second after it appears, shows
// the five stages and the progress of the migration steps, closes itself one second after a
// success and reports a failure in an error box.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "upgrade/uUpgradeEngine.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace schemalift {

/// The caption of a stage, as the window shows it beside the stage's status.
const char* StageCaption(upgrade::TStage stage);
/// The text of a stage's status: "OK" or "CHYBA !".
const char* StatusText(bool ok);

}  // namespace schemalift

/// The window. Controls carry their names as object names (Label1, lblNacteniKonfigurace,
/// ProgressBar, tmrStart, ...). The whole run happens on the GUI thread inside tmrStart's
/// handler; the window repaints its step label and bar at every step so the user sees it move.
class TfrmMain : public QWidget, private upgrade::TUpgradeObserver {
  Q_OBJECT

 public:
  /// Creates the controls with their design values, the database module, and sets the program
  /// folder as the place of the configuration.
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

 protected:
  void showEvent(QShowEvent* event) override;
  /// Refused while the run is in progress, so the database module is never freed under it.
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void FormShow();
  void tmrStartTimer();
  void tmrCloseTimer();

  void StageStatus(upgrade::TStage stage, bool ok) override;
  void ProgressStart(int maximum) override;
  void ProgressStep(const std::string& text, int position) override;

  QLabel* Label1 = nullptr;
  std::array<QLabel*, 5> status_labels_{};
  QProgressBar* ProgressBar = nullptr;
  QLabel* lblPrubehAktualizace = nullptr;
  QTimer* tmrStart = nullptr;
  QTimer* tmrClose = nullptr;

  bool DBResult = false;
  std::string error_;  // the error that ended the run early, shown in the error box
  bool running_ = false;
  QElapsedTimer since_events_;  // time since pending events were last let through
  std::unique_ptr<TFirebird> firebird_;
  upgrade::TToolSettings settings_;
};
