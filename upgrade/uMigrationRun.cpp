/*
 * Raises the database's version counters by working through chains of blocks. RunChain compares
 * each block's start version with the counter held in memory, runs the block's steps, commits its
 * rows and only then stores the new counter. Guarded errors end in one failure flag, which holds
 * back later blocks. Counters start at 0, so SetCounter has to load the stored versions before a
 * chain runs.
 */
#include "upgrade/uMigrationRun.h"

#include "db/uSchema.h"

namespace upgrade {

const char* CounterKey(TCounter counter) {
  switch (counter) {
    case TCounter::DBVer:
      return schema::UserSetting::kDBVer;
    case TCounter::UctenkyDBVer:
      return schema::UserSetting::kUctenkyDBVer;
    case TCounter::ServerDBVer:
      break;
  }
  return schema::UserSetting::kServerDBVer;
}

TMigrationRun::TMigrationRun(TFirebird& firebird, TUpgradeObserver& observer, std::string app_path,
                             TUpgradeTrace* trace)
    : observer_(observer), trace_(trace), sql_(firebird, trace), app_path_(std::move(app_path)) {}

void TMigrationRun::StoreCounter(TCounter counter, int value) {
  SetCounter(counter, value);
  sql_.SetUserSetting(CounterKey(counter), value);
}

void TMigrationRun::Fail(const std::string& message) {
  failed_ = true;
  // An empty message sets the flag silently and leaves room for a later error text to be kept.
  if (message.empty()) return;
  observer_.StepFailed(message);
  // The first error is the cause; later ones follow from it.
  if (message_.empty()) message_ = message;
}

// Does not look at the flag first, so callers decide whether a statement may still run after a
// failure.
bool TMigrationRun::Guarded(const std::function<void()>& statement) {
  try {
    statement();
    return true;
  } catch (const std::exception& error) {
    Fail(error.what());
    return false;
  }
}

void TMigrationRun::ProgressStart(int maximum) {
  bar_ = TBar{0, maximum};
  observer_.ProgressStart(maximum);
}

void TMigrationRun::ProgressStep(const std::string& text) {
  ++bar_.position;
  observer_.ProgressStep(text, bar_.position);
}

TMigrationRun::TBar TMigrationRun::LoopBar(int rows) {
  const TBar kept = bar_;
  ProgressStart(rows);
  return kept;
}

void TMigrationRun::AdvanceBar(int steps) {
  bar_.position += steps;
  observer_.ProgressStep("", bar_.position);
}

// ProgressStart resets the position, so it is put back afterwards. A bar at 7 of 40 that LoopBar
// turned into 0 of 500 returns to 7 of 40.
void TMigrationRun::RestoreBar(const TBar& bar) {
  ProgressStart(bar.maximum);
  bar_.position = bar.position;
  observer_.ProgressStep("", bar_.position);
}

TAction Statement(std::string sql, TBinds binds) {
  return [sql = std::move(sql), binds = std::move(binds)](TMigrationRun& run) {
    run.Guarded([&] { run.Sql().Exec(sql, binds); });
  };
}

TAction UnguardedStatement(std::string sql, TBinds binds) {
  return [sql = std::move(sql), binds = std::move(binds)](TMigrationRun& run) {
    // An exception here passes through RunStep and RunChain: the flag stays as it was, TRowsGuard
    // rolls back and the counter is not stored.
    run.Sql().Exec(sql, binds);
  };
}

TAction Alter(std::string table, TAlterClauses clauses) {
  return Statement(AlterTableSql(table, clauses));
}

TAction Create(std::string table, std::string columns) {
  return Statement(CreateTableSql(table, columns));
}

namespace {

void RunStep(TMigrationRun& run, const TStep& step, bool block_guarded) {
  const TStepKind kind = block_guarded ? step.kind : TStepKind::Unguarded;
  if (kind == TStepKind::Guarded && run.Failed()) return;
  run.ProgressStep(step.text);
  for (std::size_t i = 0; i < step.actions.size(); ++i) {
    const bool needs_clear_flag = i > 0 || kind == TStepKind::AlwaysAdvances;
    if (needs_clear_flag && run.Failed()) return;
    step.actions[i](run);
  }
}

/// Rolls back the rows of a block that an error leaves.
class TRowsGuard {
 public:
  explicit TRowsGuard(TMigrationSql& sql) : sql_(sql) {}
  // Runs after a successful commit too, so RollbackRows must cope with nothing left to undo.
  ~TRowsGuard() { sql_.RollbackRows(); }
  TRowsGuard(const TRowsGuard&) = delete;
  TRowsGuard& operator=(const TRowsGuard&) = delete;

 private:
  TMigrationSql& sql_;
};

}  // namespace

void RunChain(TMigrationRun& run, const TChain& chain) {
  const std::string key = CounterKey(chain.counter);
  for (const TBlock& block : chain.blocks) {
    // The counter is read again for each block, so at 3 the blocks 3 to 4 and 4 to 5 both run in
    // one pass, provided they are listed in ascending order.
    if (run.Failed() || run.Counter(chain.counter) != block.from) continue;
    if (run.Trace() != nullptr) run.Trace()->BlockStart(key, block.from, block.to);
    const TRowsGuard rows(run.Sql());
    for (const TStep& step : block.steps) RunStep(run, step, block.guarded);
    // A failed block keeps none of its rows, so that a later run redoes them from the start.
    const bool ok = !run.Failed() && run.Guarded([&] { run.Sql().CommitRows(); });
    if (ok) {
      // An exception here leaves the counter unwritten although the rows are committed.
      if (block.on_success) block.on_success(run);
      run.StoreCounter(chain.counter, block.to);
    }
    if (run.Trace() != nullptr) run.Trace()->BlockEnd(key, block.from, block.to, ok);
  }
}

// With blocks from 1, 2 and 3 weighing 5, 10 and 20, counter 2 gives 30 and counter 4 gives 0.
int ChainBudget(const TChain& chain, int counter) {
  int budget = 0;
  for (const TBlock& block : chain.blocks) {
    if (counter <= block.from) budget += block.weight;
  }
  return budget;
}

}  // namespace upgrade
