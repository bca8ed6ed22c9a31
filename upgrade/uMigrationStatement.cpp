/*
 * Builds and runs the SQL of the upgrade steps. Free functions turn comma-separated lists into
 * ALTER TABLE and CREATE TABLE text, and a statement with its values into readable SQL for the
 * trace. TMigrationSql sends statements to the database: Load records the text, puts it into the
 * query and binds the values, then Exec runs it or Select walks its rows. Per-row statements use a
 * second query and share one transaction, which the first row begins and CommitRows or
 * RollbackRows ends. Both queries are shared, so one selection or row statement must end before
 * the next of its kind starts.
 */
#include "upgrade/uMigrationStatement.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/String.h>

#include <cstdlib>

#include "db/dm_Firebird.h"
#include "db/uFBParams.h"
#include "db/uFBQuery.h"
#include "upgrade/uUpgradeObserver.h"

namespace upgrade {

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

std::string Literal(const TValue& value) {
  struct TFormat {
    std::string operator()(std::int32_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return QuotedLiteral(v); }
    std::string operator()(const TDateValue& v) const {
      return QuotedLiteral(Poco::DateTimeFormatter::format(v.value, "%Y-%m-%d"));
    }
    std::string operator()(const TTimeValue& v) const {
      return QuotedLiteral(Poco::DateTimeFormatter::format(v.value, "%H:%M:%S"));
    }
  };
  return std::visit(TFormat{}, value);
}

void Bind(TFBQuery& query, const TBind& bind) {
  TFBParam& param = query.ParamByName(bind.name);
  struct TSet {
    TFBParam& param;
    void operator()(std::int32_t v) const { param.SetInteger(v); }
    void operator()(const std::string& v) const { param.SetString(v); }
    void operator()(const TDateValue& v) const { param.SetDate(v.value); }
    void operator()(const TTimeValue& v) const { param.SetTime(v.value); }
  };
  std::visit(TSet{param}, bind.value);
}

/// Closes a selection's cursor however the reading ends.
class TCursor {
 public:
  explicit TCursor(TFBQuery& query) : query_(query) { query_.Open(); }
  ~TCursor() { query_.Close(); }
  TCursor(const TCursor&) = delete;
  TCursor& operator=(const TCursor&) = delete;

 private:
  TFBQuery& query_;
};

}  // namespace

// The end of the list is treated as one more comma, so the last item needs no code of its own. A
// comma counts only at depth 0: "A DECIMAL(5, 2), B INTEGER" gives two items, not three. Empty
// items are dropped. Parentheses must balance, since an item ends only when the depth is back at
// 0.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c != ',' || depth != 0) continue;
    const std::string_view item = Trimmed(list.substr(start, i - start));
    if (!item.empty()) items.emplace_back(item);
    start = i + 1;
  }
  return items;
}

std::string AlterTableSql(const std::string& table, const TAlterClauses& clauses) {
  std::vector<std::string> parts;
  for (const std::string& column : SplitList(clauses.add)) parts.push_back("ADD " + column);
  for (const std::string& change : SplitList(clauses.types)) {
    // Only the first blank splits: "CODE VARCHAR(30)" becomes "ALTER CODE TYPE VARCHAR(30)". Each
    // item therefore needs a name, a blank and a type.
    const auto blank = change.find(' ');
    parts.push_back("ALTER " + change.substr(0, blank) + " TYPE " + change.substr(blank + 1));
  }
  int position = clauses.position;
  for (const std::string& column : SplitList(clauses.order)) {
    parts.push_back("ALTER " + column + " POSITION " + std::to_string(position++));
  }
  if (!clauses.constraint.empty()) parts.push_back("ADD CONSTRAINT " + clauses.constraint);
  return "ALTER TABLE " + table + "\n  " + Joined(parts, ",\n  ");
}

std::string CreateTableSql(const std::string& table, const std::string& columns) {
  return "CREATE TABLE " + table + " (\n  " + Joined(SplitList(columns), ",\n  ") +
         ",\n  CONSTRAINT PK_" + Poco::toUpper(table) + " PRIMARY KEY (ID))";
}

// TranslateNamedParams turns the names into question marks, and each marker finds its name through
// `positions`. Quoted text is copied untouched, so a question mark inside it is not taken for a
// marker. A name without a value shows as NULL; of two values for one name the last is shown.
std::string WithValues(const std::string& sql, const TBinds& binds) {
  const TFBParsedSQL parsed = TranslateNamedParams(sql);
  std::string text;
  std::size_t marker = 0;
  char quote = 0;
  for (char c : parsed.sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?' && marker < parsed.positions.size()) {
      const std::string& name = parsed.names[parsed.positions[marker++]];
      std::string literal = "NULL";
      for (const TBind& bind : binds) {
        if (SameName(bind.name, name)) literal = Literal(bind.value);
      }
      text += literal;
      continue;
    }
    text += c;
  }
  return text;
}

TMigrationSql::TMigrationSql(TFirebird& firebird, TUpgradeTrace* trace)
    : firebird_(firebird), trace_(trace) {}

// Defined here because the header only forward-declares the lease and transaction types that the
// unique_ptr members must delete.
TMigrationSql::~TMigrationSql() = default;

void TMigrationSql::CommitRows() {
  if (!rows_) return;
  // Both members are emptied before Commit, so a commit that throws leaves no finished transaction
  // behind for the next block. The locals are destroyed in reverse order: the transaction goes
  // before the lease whose attachment it uses.
  const std::unique_ptr<TFBLease> lease = std::move(rows_lease_);
  const std::unique_ptr<TFBTransaction> rows = std::move(rows_);
  rows->Commit();
}

void TMigrationSql::RollbackRows() noexcept {
  rows_.reset();
  rows_lease_.reset();
}

void TMigrationSql::Record(const std::string& sql, const TBinds& binds) {
  if (trace_ != nullptr) trace_->Statement(WithValues(sql, binds));
}

void TMigrationSql::Load(TFBQuery& query, const std::string& sql, const TBinds& binds) {
  // Recorded first, so the trace also holds a statement that then fails.
  Record(sql, binds);
  if (query.Active()) query.Close();
  query.SQL.Clear();
  query.SQL.Add(sql);
  for (const TBind& bind : binds) Bind(query, bind);
}

void TMigrationSql::Exec(const std::string& sql, const TBinds& binds) {
  TFBQuery& query = firebird_.Query();
  Load(query, sql, binds);
  query.ExecSQL();
}

// `on_row` must not call Exec or start another selection: both load the same query, which closes
// this cursor.
void TMigrationSql::Select(const std::string& sql, const TBinds& binds,
                           const std::function<void(const TFBQuery&)>& on_row) {
  TFBQuery& query = firebird_.Query();
  Load(query, sql, binds);
  TCursor cursor(query);
  for (; !query.Eof(); query.Next()) on_row(query);
}

int TMigrationSql::SelectInteger(const std::string& sql, const std::string& field,
                                 const TBinds& binds) {
  std::optional<int> value;
  Select(sql, binds, [&](const TFBQuery& query) {
    if (!value) value = query.FieldByName(field).AsInteger();
  });
  return value.value_or(0);
}

std::vector<std::pair<int, int>> TMigrationSql::SelectPairs(const std::string& sql,
                                                            const std::string& first,
                                                            const std::string& second) {
  std::vector<std::pair<int, int>> rows;
  Select(sql, {}, [&](const TFBQuery& query) {
    rows.emplace_back(query.FieldByName(first).AsInteger(), query.FieldByName(second).AsInteger());
  });
  return rows;
}

std::string TMigrationSql::GetUserSetting(const std::string& key) {
  Record("SELECT * FROM UserSetting WHERE promenna=:promenna", {{"promenna", key}});
  const std::string value = firebird_.GetUserSetting(key, "");
  if (!value.empty()) stored_keys_.insert(key);
  return value;
}

// The write itself is done by the database module; `stored_keys_` only decides which statement the
// trace shows. A key neither read with a value nor set before is shown as INSERT, its next setting
// as UPDATE.
void TMigrationSql::SetUserSetting(const std::string& key, int value) {
  const TBinds binds{{"promenna", key}, {"hodnota", std::to_string(value)}};
  Record("SELECT * FROM UserSetting WHERE promenna=:promenna", binds);
  Record(stored_keys_.contains(key)
             ? "UPDATE UserSetting SET hodnota=:hodnota WHERE promenna=:promenna"
             : "INSERT INTO UserSetting (promenna, hodnota) VALUES (:promenna, :hodnota)",
         binds);
  firebird_.SetUserSetting(key, value);
  stored_keys_.insert(key);
}

int TMigrationSql::GetNextID(const std::string& table, int min_id) {
  Record("SELECT MAX(id) AS idx FROM " + table, {});
  return firebird_.GetNextID(table, min_id);
}

int TMigrationSql::EngineMajorVersion() {
  if (!engine_major_) {
    std::string version;
    Select("SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') AS verze FROM rdb$database", {},
           [&](const TFBQuery& query) { version = query.FieldByName("verze").AsString(); });
    // atoi stops at the first character that is not a digit: "3.0.10" gives 3, and an empty answer
    // gives 0.
    engine_major_ = std::atoi(version.c_str());
  }
  return *engine_major_;
}

// Prepares on the one temporary query, so two of these objects must not live at the same time.
TMigrationSql::TRowStatement::TRowStatement(TMigrationSql& sql, std::string text)
    : sql_(sql), text_(std::move(text)) {
  TFBQuery& query = sql_.firebird_.TmpQuery();
  query.SQL.Clear();
  query.SQL.Add(text_);
  query.Prepare();
}

// Leaves the row transaction open; CommitRows or RollbackRows ends it.
TMigrationSql::TRowStatement::~TRowStatement() { sql_.firebird_.TmpQuery().Unprepare(); }

void TMigrationSql::TRowStatement::Exec(const TBinds& binds) {
  TFBQuery& query = sql_.firebird_.TmpQuery();
  sql_.Record(text_, binds);
  for (const TBind& bind : binds) Bind(query, bind);
  // Row by row in one transaction: a commit per row would cost more than the row itself.
  if (!sql_.rows_) {
    // The statement's own attachment: this thread's leases of the slot share it.
    sql_.rows_lease_ = std::make_unique<TFBLease>(query.Connection().Acquire());
    sql_.rows_ = std::make_unique<TFBTransaction>(sql_.rows_lease_->Attachment(),
                                                  TFBTransactionKind::kWrite);
  }
  query.ExecSQL(*sql_.rows_);
}

}  // namespace upgrade
