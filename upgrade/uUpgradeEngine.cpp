/*
 * Runs the upgrade from loading the settings to the final verdict, reporting each stage to the
 * observer. RunUpgrade loads the settings, connects, and hands over to UpgradeDB, which reads
 * three version counters into a TMigrationRun, sizes the progress bar from them and runs the
 * inspection chain, the receipts chain and the server steps in that order. The run object carries
 * counters and failure state between these steps, and success is judged from the counters at the
 * end.
 */
#include "upgrade/uUpgradeEngine.h"

#include <Poco/NumberParser.h>

#include "db/dm_Firebird.h"
#include "db/uSchema.h"
#include "upgrade/uMigrationRun.h"

namespace upgrade {

namespace {

/// Row of the write test: the highest id, clear of every real user.
constexpr int kWriteTestId = 2147483647;

// A setting that does not parse as a number counts as version 0; value is reset because a failed
// parse may have changed it.
void ReadCounters(TMigrationRun& run) {
  for (TCounter counter : {TCounter::DBVer, TCounter::UctenkyDBVer, TCounter::ServerDBVer}) {
    int value = 0;
    if (!Poco::NumberParser::tryParse(run.Sql().GetUserSetting(CounterKey(counter)), value)) {
      value = 0;
    }
    run.SetCounter(counter, value);
  }
}

/// Whether USER_ takes the server's columns already: then ServerDBVer counts as 1 (in memory).
void WriteTest(TMigrationRun& run) {
  if (run.Counter(TCounter::ServerDBVer) != 0) return;
  try {
    run.Sql().Exec("INSERT INTO USER_\n(id, stkMechanicCode) VALUES (:id, :stkMechanicCode)",
                   {{"id", kWriteTestId}, {"stkMechanicCode", std::string("TEST ZAPISU")}});
  } catch (const std::exception&) {
    // A refused insert is an answer, not an error: the counter stays at 0 and the run goes on.
    return;
  }
  run.SetCounter(TCounter::ServerDBVer, 1);
  // Outside the try block, so a failed delete travels up to RunUpgrade and ends the run.
  run.Sql().Exec("DELETE FROM USER_ WHERE id=:id", {{"id", kWriteTestId}});
}

// Needs the counters as WriteTest leaves them. With a server counter above 0 and nothing left in
// any budget the sum is -1, which the window turns into a range of 0 to 1.
int ProgressBudget(const TMigrationRun& run) {
  const int server = run.Counter(TCounter::ServerDBVer);
  return (server > 0 ? -1 : 0) + ChainBudget(InspectionChain(), run.Counter(TCounter::DBVer)) +
         ChainBudget(ReceiptsChain(), run.Counter(TCounter::UctenkyDBVer)) + ServerBudget(server);
}

void RunChains(TMigrationRun& run) {
  // The DBVer chain's frame: an error outside the statement guards ends this chain only.
  try {
    RunChain(run, InspectionChain());
  } catch (const std::exception& error) {
    run.Fail(error.what());
  } catch (...) {
    run.Fail();
  }
  if (run.Failed()) return;
  // No frame guards the receipts chain or the server steps: an exception from them leaves
  // UpgradeDB and is caught in RunUpgrade.
  RunChain(run, ReceiptsChain());
  if (run.Failed()) return;
  RunServerSteps(run);
}

}  // namespace

TUpgradeResult UpgradeDB(TFirebird& firebird, TUpgradeObserver& observer,
                         const std::string& app_path, TUpgradeTrace* trace) {
  TMigrationRun run(firebird, observer, app_path, trace);
  ReadCounters(run);
  WriteTest(run);
  run.ProgressStart(ProgressBudget(run));
  RunChains(run);

  TUpgradeResult result;
  // All three counters must equal their targets exactly, so one that is higher than its target
  // also counts as a failure.
  result.ok = run.Counter(TCounter::DBVer) == schema::UserSetting::kDBVerTarget &&
              run.Counter(TCounter::UctenkyDBVer) == schema::UserSetting::kUctenkyDBVerTarget &&
              run.Counter(TCounter::ServerDBVer) == schema::UserSetting::kServerDBVerTarget;
  observer.StageStatus(TStage::AktualizaceDatabaze, result.ok);
  // Reported only on success; after a failure this stage's label stays blank.
  if (result.ok) observer.StageStatus(TStage::ZapisZmenDB, true);
  result.error = run.Message();
  return result;
}

TUpgradeResult RunUpgrade(TFirebird& firebird, TToolSettings& settings,
                          TUpgradeObserver& observer) {
  TUpgradeResult failed;
  // The return value 1 means failure here, unlike ConnectDB, which returns true on success.
  if (LoadSettings(settings, &failed.reason) == 1) {
    observer.StageStatus(TStage::NacteniKonfigurace, false);
    return failed;
  }
  observer.StageStatus(TStage::NacteniKonfigurace, true);
  if (!ConnectDB(firebird, settings, &failed.reason)) {
    observer.StageStatus(TStage::PripojeniDatabaze, false);
    return failed;
  }
  observer.StageStatus(TStage::PripojeniDatabaze, true);
  observer.StageStatus(TStage::ZjisteniVerzeDB, true);
  // An error that no guard catches ends the run here as a failure, its text for the error box.
  try {
    return UpgradeDB(firebird, observer, settings.AppPath);
  } catch (const std::exception& error) {
    observer.StageStatus(TStage::AktualizaceDatabaze, false);
    return {false, error.what(), ""};
  } catch (...) {
    observer.StageStatus(TStage::AktualizaceDatabaze, false);
    return {false, "Neznámá chyba při aktualizaci databáze.", ""};
  }
}

}  // namespace upgrade
