// Schemalift: brings the station's database to the schema the programs expect. Without
// arguments it runs in its window; with --batch it runs without a window (no display needed),
// prints each stage status and each step text as a line and tells the outcome in its exit status.
#include <QApplication>
#include <cstring>
#include <iostream>

#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "upgrade/uSchemalift.h"
#include "upgrade/uUpgradeEngine.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: Schemalift [--batch]\n"
    "  without arguments  upgrade the database in a window\n"
    "  --batch            upgrade without a window: print each stage and step as a line;\n"
    "                     exit status 0 on success, 1 on failure\n";

/// Prints what the run reports, one line per stage status and per step text.
class TConsoleObserver final : public upgrade::TUpgradeObserver {
 public:
  void StageStatus(upgrade::TStage stage, bool ok) override {
    std::cout << schemalift::StageCaption(stage) << ": " << schemalift::StatusText(ok) << std::endl;
  }
  void ProgressStart(int) override {}
  void ProgressStep(const std::string& text, int) override {
    if (!text.empty()) std::cout << text << std::endl;
  }
  void StepFailed(const std::string& error) override {
    std::cout << "  " << schemalift::StatusText(false) << " " << error << std::endl;
  }
};

int RunBatch() {
  TFirebird firebird;
  upgrade::TToolSettings settings;
  settings.AppPath = platform::StationFolder();
  TConsoleObserver observer;
  const upgrade::TUpgradeResult result = upgrade::RunUpgrade(firebird, settings, observer);
  if (result.ok) return 0;
  std::cerr << "Chyba aktualizace, kontaktujte autora aplikace." << std::endl;
  if (!result.error.empty()) std::cerr << result.error << std::endl;
  return kExitFailure;
}

int RunWindow(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TfrmMain form;
  form.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 1) return RunWindow(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--batch") == 0) return RunBatch();
  std::cerr << kUsage;
  return kExitUsage;
}
