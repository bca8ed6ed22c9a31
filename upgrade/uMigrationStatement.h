// Statements of the migration steps: their text, their values, and how they run on the shared
// queries of the database module's slot 0.
#pragma once

#include <Poco/DateTime.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class TFirebird;
class TFBQuery;
class TFBLease;
class TFBTransaction;

namespace upgrade {

class TUpgradeTrace;

/// Date and time-of-day values of parameters (only their date or time part counts).
struct TDateValue {
  Poco::DateTime value;
};
struct TTimeValue {
  Poco::DateTime value;
};

/// A value bound to a named parameter; text is UTF-8.
using TValue = std::variant<std::int32_t, std::string, TDateValue, TTimeValue>;
struct TBind {
  std::string name;
  TValue value;
};
using TBinds = std::vector<TBind>;

/// The clauses of one ALTER TABLE statement, in the order they are written: one ADD per column
/// definition, one ALTER ... TYPE per "column type" pair, one ALTER ... POSITION per column of
/// `order` (the first at `position`), then ADD CONSTRAINT. Lists are comma-separated; commas
/// inside parentheses, as in DECIMAL(5, 2), do not separate.
struct TAlterClauses {
  std::string add{};
  std::string types{};
  int position = 0;
  std::string order{};
  std::string constraint{};
};

/// The items of a comma-separated list, without surrounding blanks.
std::vector<std::string> SplitList(std::string_view list);
std::string AlterTableSql(const std::string& table, const TAlterClauses& clauses);
/// CREATE TABLE with the columns in order and the primary key PK_<TABLE> on ID.
std::string CreateTableSql(const std::string& table, const std::string& columns);
/// The statement with each named parameter replaced by its value as an SQL literal.
std::string WithValues(const std::string& sql, const TBinds& binds);

/// Runs the statements of a run on slot 0: single statements on the module's general query,
/// each committed on its own, per-row statements on its temporary query inside the block's row
/// transaction. Errors throw (EFBError); every statement is told to the trace, when there is
/// one, before it runs. Single-threaded.
class TMigrationSql {
 public:
  TMigrationSql(TFirebird& firebird, TUpgradeTrace* trace);
  ~TMigrationSql();
  TMigrationSql(const TMigrationSql&) = delete;
  TMigrationSql& operator=(const TMigrationSql&) = delete;

  void Exec(const std::string& sql, const TBinds& binds = {});
  /// The integer of `field` in the first row of a selection (0 for NULL or no row).
  int SelectInteger(const std::string& sql, const std::string& field, const TBinds& binds = {});
  /// Two integer fields of every row of a selection, in the order the rows come.
  std::vector<std::pair<int, int>> SelectPairs(const std::string& sql, const std::string& first,
                                               const std::string& second);

  /// Counters and row numbers, through the database module.
  std::string GetUserSetting(const std::string& key);
  void SetUserSetting(const std::string& key, int value);
  int GetNextID(const std::string& table, int min_id);

  /// Major version of the engine that serves slot 0 (2 for 2.5, 3 for 3.0, ...), asked once.
  int EngineMajorVersion();

  /// The block's row transaction, begun by the first row a TRowStatement runs: committed at the
  /// block's end (errors throw, and it is then rolled back), or rolled back when the block
  /// fails, so that a block's rows change all together or not at all. Without rows both do
  /// nothing.
  void CommitRows();
  void RollbackRows() noexcept;

  /// A statement run once per row on the temporary query, prepared once for all rows, inside
  /// the row transaction; the temporary query is closed again when the object goes.
  class TRowStatement {
   public:
    TRowStatement(TMigrationSql& sql, std::string text);
    ~TRowStatement();
    TRowStatement(const TRowStatement&) = delete;
    TRowStatement& operator=(const TRowStatement&) = delete;
    void Exec(const TBinds& binds);

   private:
    TMigrationSql& sql_;
    std::string text_;
  };

 private:
  void Load(TFBQuery& query, const std::string& sql, const TBinds& binds);
  void Select(const std::string& sql, const TBinds& binds,
              const std::function<void(const TFBQuery&)>& on_row);
  void Record(const std::string& sql, const TBinds& binds);

  TFirebird& firebird_;
  TUpgradeTrace* trace_;
  std::set<std::string> stored_keys_;  // counters known to have a row, for the trace
  std::optional<int> engine_major_;
  std::unique_ptr<TFBLease> rows_lease_;  // the attachment of the row transaction
  std::unique_ptr<TFBTransaction> rows_;
};

}  // namespace upgrade
