// Shared parts of the migration tests: an observer and a trace that keep what a run showed, and
// a fixture with slot 0 on a copy of a station database at a chosen version.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/dm_Firebird.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestStation.h"
#include "upgrade/uUpgradeEngine.h"

namespace upgradetest {

/// A valid key file's content: 32 upper-case hexadecimal characters.
inline constexpr const char* kDigest = "0123456789ABCDEF0123456789ABCDEF";

/// What a run showed, in order.
struct TShown {
  enum class TKind { Stage, Start, Step, Failure };
  TKind kind;
  upgrade::TStage stage = upgrade::TStage::NacteniKonfigurace;
  bool ok = false;
  std::string text;
  int value = 0;  // maximum of Start, position of Step
};

class TRecordingObserver : public upgrade::TUpgradeObserver {
 public:
  void StageStatus(upgrade::TStage stage, bool ok) override;
  void ProgressStart(int maximum) override;
  void ProgressStep(const std::string& text, int position) override;
  void StepFailed(const std::string& error) override;

  std::vector<TShown> shown;
  /// The stage statuses in order, as "1:OK", "2:CHYBA".
  std::vector<std::string> Stages() const;
  /// The non-empty step texts in order.
  std::vector<std::string> StepTexts() const;
  /// The failures' texts in order.
  std::vector<std::string> Failures() const;
  /// How many steps (with or without text) were shown.
  int StepCount() const;
  /// The last step shown; nullopt when there was none.
  std::optional<TShown> LastStep() const;
  /// The first maximum the bar was given; nullopt when it was never started.
  std::optional<int> Budget() const;
};

/// Thrown by TStopTrace where it stops a run.
struct TStopped : std::runtime_error {
  TStopped() : std::runtime_error("stopped by the test") {}
};

/// Keeps the statements and finished blocks of a run; stops the run when a chosen block
/// begins, so that the database stays at that block's version.
class TStopTrace : public upgrade::TUpgradeTrace {
 public:
  TStopTrace() = default;
  TStopTrace(std::string counter, int from) : stop_(std::make_pair(std::move(counter), from)) {}

  void Statement(const std::string& sql) override { statements.push_back(sql); }
  void BlockStart(const std::string& counter, int from, int to) override;
  void BlockEnd(const std::string& counter, int from, int to, bool ok) override;

  std::vector<std::string> statements;
  std::vector<std::string> blocks;  // "DBVer 0-2 OK", "ServerDBVer 0-1 CHYBA"
  /// How many recorded statements contain `part`.
  int CountStatements(const std::string& part) const;

 private:
  std::optional<std::pair<std::string, int>> stop_;
};

using testsupport::ClientLibrary;

/// Database files shared by the tests of one process: the base schema with the demo data, and
/// that database migrated to 30/15/2. Made at first use; never opened in place.
const std::string& BaseTemplate();
const std::string& MigratedTemplate();

/// A station folder with a valid key file, and slot 0 of a TFirebird of its own on a copy of a
/// station database in that folder.
class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Copies the file into the station folder and opens slot 0 on the copy.
  void UseCopyOf(const std::string& native_path);
  void UseBase() { UseCopyOf(BaseTemplate()); }
  void UseMigrated() { UseCopyOf(MigratedTemplate()); }
  /// The base migrated up to the start of the block `from` of `counter`, and no further.
  void UseBaseStoppedAt(const std::string& counter, int from);
  /// Closes slot 0 and opens it again on the same file (a new TFirebird).
  void Reopen();

  upgrade::TUpgradeResult Run(upgrade::TUpgradeTrace* trace = nullptr);

  void Exec(const std::string& sql);
  int Integer(const std::string& sql);
  std::string Text(const std::string& sql);
  /// The rows of a selection, each row's fields as text joined by "|".
  std::vector<std::string> Rows(const std::string& sql);
  /// A table's column names in their order.
  std::vector<std::string> Columns(const std::string& table);
  /// A stored counter; nullopt when its row is missing.
  std::optional<int> StoredCounter(const std::string& key);
  void StoreCounter(const std::string& key, int value);

  testsupport::TTestStation station_;
  std::string database_;
  std::unique_ptr<TFirebird> firebird_;
  TRecordingObserver observer_;
};

}  // namespace upgradetest
