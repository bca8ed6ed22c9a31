// One run of the migration runner: its counters, its failure flag, the progress bar, and the
// chains of blocks and steps that it works through.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "upgrade/uMigrationStatement.h"
#include "upgrade/uUpgradeObserver.h"

namespace upgrade {

/// The three version counters, in the order their chains run.
enum class TCounter { DBVer, UctenkyDBVer, ServerDBVer };

/// Key of a counter in UserSetting.
const char* CounterKey(TCounter counter);

/// State of one run. Single-threaded.
class TMigrationRun {
 public:
  TMigrationRun(TFirebird& firebird, TUpgradeObserver& observer, std::string app_path,
                TUpgradeTrace* trace);
  TMigrationRun(const TMigrationRun&) = delete;
  TMigrationRun& operator=(const TMigrationRun&) = delete;

  TMigrationSql& Sql() { return sql_; }
  TUpgradeTrace* Trace() const { return trace_; }
  /// Native folder of the tool, trailing "/".
  const std::string& AppPath() const { return app_path_; }

  /// A counter as the run holds it in memory.
  int Counter(TCounter counter) const { return counters_[Index(counter)]; }
  void SetCounter(TCounter counter, int value) { counters_[Index(counter)] = value; }
  /// Sets the counter in memory and writes it at once with SetUserSetting (errors throw).
  void StoreCounter(TCounter counter, int value);

  /// The failure flag: never cleared during a run.
  bool Failed() const { return failed_; }
  /// Sets the flag; a non-empty message is reported to the observer, and the first one is kept
  /// for the error box.
  void Fail(const std::string& message = "");
  const std::string& Message() const { return message_; }

  /// Runs one statement under a per-statement guard: an error sets the flag with its text (Fail).
  /// True when it ran without error.
  bool Guarded(const std::function<void()>& statement);

  /// The bar: a new maximum with position 0; one step (an empty text keeps the step text).
  void ProgressStart(int maximum);
  void ProgressStep(const std::string& text);

  /// The bar's figures, kept while a loop shows its rows on the bar.
  struct TBar {
    int position = 0;
    int maximum = 0;
  };
  /// Remembers the bar, then sets position 0 and the maximum `rows`.
  TBar LoopBar(int rows);
  /// Moves the bar on by `steps` without changing the text.
  void AdvanceBar(int steps);
  void RestoreBar(const TBar& bar);

 private:
  static std::size_t Index(TCounter counter) { return static_cast<std::size_t>(counter); }

  TUpgradeObserver& observer_;
  TUpgradeTrace* trace_;
  TMigrationSql sql_;
  std::string app_path_;
  std::array<int, 3> counters_{};
  bool failed_ = false;
  std::string message_;
  TBar bar_;
};

/// What a step does: a statement, a loop, a routine.
using TAction = std::function<void(TMigrationRun&)>;

/// How a step behaves when the flag is already set.
enum class TStepKind {
  Guarded,         // skipped, and the bar does not move
  AlwaysAdvances,  // the bar moves; its statements run only while the flag is clear
  Unguarded,       // the bar moves and its first statement runs
};

/// One step: shown by ProgressStep, then its actions; every action after the first runs only
/// while the flag is clear.
struct TStep {
  std::string text{};  // empty for a step without text
  std::vector<TAction> actions{};
  TStepKind kind = TStepKind::Guarded;
};

/// The block that upgrades version `from` to `to`; it runs when the counter equals `from`.
struct TBlock {
  int from = 0;
  int to = 0;
  int weight = 0;  // its share of the progress budget, added while the counter is <= from
  std::vector<TStep> steps{};
  bool guarded = true;   // false: every step is attempted after a failure (as Unguarded)
  TAction on_success{};  // runs before the counter is written
};

/// The blocks of one counter, in order.
struct TChain {
  TCounter counter;
  std::vector<TBlock> blocks;
};

/// The insert of an access level, with the parameters id, userLevel, levelCode and sme.
inline constexpr const char* kInsertUserLevel =
    "INSERT INTO UserLevel (id, userLevel, levelCode, sme) VALUES (:id, :userLevel, :levelCode, "
    ":sme)";

/// A statement whose error sets the flag.
TAction Statement(std::string sql, TBinds binds = {});
/// A statement whose error leaves the chain (no guard).
TAction UnguardedStatement(std::string sql, TBinds binds = {});
TAction Alter(std::string table, TAlterClauses clauses);
TAction Create(std::string table, std::string columns);

/// Runs every block of the chain whose turn comes; errors outside the guards throw.
void RunChain(TMigrationRun& run, const TChain& chain);
/// The weights of the blocks still ahead of `counter`.
int ChainBudget(const TChain& chain, int counter);

/// The chains: inspection tables (DBVer), receipt tables (UctenkyDBVer).
const TChain& InspectionChain();
const TChain& ReceiptsChain();
/// The two server steps (ServerDBVer) and their weights.
void RunServerSteps(TMigrationRun& run);
int ServerBudget(int counter);

}  // namespace upgrade
