// Part of TFirebird: the table, trigger, row-number and user-setting helpers.
#include <Poco/NumberParser.h>

#include <algorithm>
#include <cctype>

#include "db/dm_Firebird.h"

namespace {

constexpr int kInsertAttempts = 5;

// For a text of blanks alone find_last_not_of gives npos; adding 1 wraps it to 0, so the result is
// empty.
std::string TrimmedRight(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A name that may go into a statement: letters, digits, "_" and "$", beginning with a letter.
bool IsIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 31 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

// Table and column names can't be bound as parameters, so they pass through here while a statement
// is built. A refused name throws before anything runs. The result is the argument itself, not a
// copy.
const std::string& Checked(const std::string& name) {
  if (!IsIdentifier(name)) throw EFBError("\"" + name + "\" is not a plain table or column name");
  return name;
}

// The words of a text separated by `separator` (empty words kept, so that they fail a check).
std::vector<std::string> Split(const std::string& text, char separator) {
  // "a,,b" gives "a", an empty word and "b". There is always at least one word, which is why
  // callers may read words[0] without a size check.
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;) {
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  words.push_back(text.substr(start));
  return words;
}

bool IsOneOf(const std::string& word, std::initializer_list<const char*> choices) {
  const std::string upper = UpperAscii(word);
  return std::any_of(choices.begin(), choices.end(), [&](const char* c) { return upper == c; });
}

// Column names separated by commas, each optionally followed by ASC or DESC.
bool IsSortList(const std::string& sort) {
  // "name DESC, id" splits into "name DESC" and " id", and the blank after the comma is skipped.
  // Any further blank leaves an empty word, which fails the item.
  const std::vector<std::string> items = Split(sort, ',');
  return std::all_of(items.begin(), items.end(), [](const std::string& item) {
    const bool spaced = !item.empty() && item[0] == ' ';
    const std::vector<std::string> words = Split(item.substr(spaced ? 1 : 0), ' ');
    return IsIdentifier(words[0]) &&
           (words.size() == 1 || (words.size() == 2 && IsOneOf(words[1], {"ASC", "DESC"})));
  });
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// A trigger's timing clause: [ACTIVE|INACTIVE] BEFORE|AFTER event [OR event ...] [POSITION n].
bool IsTriggerTiming(const std::string& timing) {
  // "ACTIVE AFTER INSERT OR UPDATE POSITION 0" moves i over its seven words: ACTIVE to 1, AFTER to
  // 2, INSERT to 3, OR to 4, UPDATE to 5, POSITION with its number to 7. A word left over keeps i
  // below the size and fails the clause.
  const std::vector<std::string> words = Split(timing, ' ');
  std::size_t i = 0;
  if (IsOneOf(words[i], {"ACTIVE", "INACTIVE"})) ++i;
  if (i >= words.size() || !IsOneOf(words[i++], {"BEFORE", "AFTER"})) return false;
  for (;;) {
    if (i >= words.size() || !IsOneOf(words[i++], {"INSERT", "UPDATE", "DELETE"})) return false;
    if (i >= words.size() || !IsOneOf(words[i], {"OR"})) break;
    ++i;
  }
  if (i + 2 == words.size() && IsOneOf(words[i], {"POSITION"}) && IsNumber(words[i + 1])) i += 2;
  return i == words.size();
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  const std::string wanted = UpperAscii(name);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return UpperAscii(n) == wanted; });
}

// Firebird pads the names in its system tables with blanks, which would spoil later comparisons,
// so each value is trimmed on the right.
std::vector<std::string> FirstColumn(TFBQuery& query) {
  std::vector<std::string> values;
  for (query.Open(); !query.Eof(); query.Next()) {
    values.push_back(TrimmedRight(query.Field(0).AsString()));
  }
  query.Close();
  return values;
}

}  // namespace

// A null system flag counts as 0, a user's relation. RDB$RELATIONS holds views as well as tables,
// so TableExists answers true for a view's name too.
std::vector<std::string> TFirebird::RelationNames(int db_id) {
  TFBQuery query(Connection(db_id));
  query.SQL.Add("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS");
  query.SQL.Add("WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY RDB$RELATION_NAME");
  return FirstColumn(query);
}

// Looks in database 0. Firebird stores names created without quotes in upper case, so the table
// name is raised to match.
std::vector<std::string> TFirebird::TriggerNames(const std::string& table_name) {
  TFBQuery query(Connection(0));
  query.SQL.Add("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS");
  query.SQL.Add("WHERE RDB$RELATION_NAME = :relation AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
  query.SQL.Add("ORDER BY RDB$TRIGGER_NAME");
  query.ParamByName("relation").SetString(UpperAscii(table_name));
  return FirstColumn(query);
}

// Turns a failed statement into false and drops the error's text; callers record their own code.
// Connection stands outside the try block, so its errors still reach the caller.
bool TFirebird::RunStatement(int db_id, const std::vector<std::string>& lines) {
  TFBQuery query(Connection(db_id));
  for (const std::string& line : lines) query.SQL.Add(line);
  try {
    query.ExecSQL();
    return true;
  } catch (const EFBError&) {
    return false;
  }
}

bool TFirebird::TableExists(int DBID, const std::string& ATableName) {
  if (!IsDatabaseOpen(DBID)) return Record(1) == 0;
  return Contains(RelationNames(DBID), ATableName);
}
bool TFirebird::TableExists(const std::string& ATableName) { return TableExists(0, ATableName); }

int TFirebird::GetListTables(int DBID, std::vector<std::string>& ATableNames) {
  if (!IsDatabaseOpen(DBID)) return Record(1);
  ATableNames = RelationNames(DBID);
  return 0;
}
int TFirebird::GetListTables(std::vector<std::string>& ATableNames) {
  return GetListTables(0, ATableNames);
}

// ATableStructure is the column list without its parentheses. The existence check comes before the
// name check, so a table that is already there gives 0, whatever its columns are.
int TFirebird::CreateTable(int DBID, const std::string& ATableName,
                           const std::string& ATableStructure) {
  if (!IsDatabaseOpen(DBID)) return Record(1);
  if (TableExists(DBID, ATableName)) return Record(0);
  if (!IsIdentifier(ATableName)) return Record(65);
  const bool created =
      RunStatement(DBID, {"CREATE TABLE " + ATableName + " (", ATableStructure, ");"});
  return Record(created ? 0 : 65);
}
int TFirebird::CreateTable(const std::string& ATableName, const std::string& ATableStructure) {
  return CreateTable(0, ATableName, ATableStructure);
}

// ATableStructure is what follows the table's name, such as "ADD note VARCHAR(20)". Code 66 is a
// missing table, 67 a refused name or a failed statement.
int TFirebird::AlterTable(int DBID, const std::string& ATableName,
                          const std::string& ATableStructure) {
  if (!IsDatabaseOpen(DBID)) return Record(1);
  if (!TableExists(DBID, ATableName)) return Record(66);
  if (!IsIdentifier(ATableName)) return Record(67);
  const bool altered = RunStatement(DBID, {"ALTER TABLE " + ATableName, ATableStructure});
  return Record(altered ? 0 : 67);
}
int TFirebird::AlterTable(const std::string& ATableName, const std::string& ATableStructure) {
  return AlterTable(0, ATableName, ATableStructure);
}

// Unlike CreateTable and AlterTable, this lets errors out: a refused name or a failed DROP throws
// EFBError. Code 68 is left for a DROP that ran while the table is still listed.
int TFirebird::DeleteTable(int DBID, const std::string& ATableName) {
  if (!IsDatabaseOpen(DBID)) return Record(1);
  TFBQuery query(Connection(DBID));
  query.SQL.Add("DROP TABLE " + Checked(ATableName) + ";");
  query.ExecSQL();
  return Record(TableExists(DBID, ATableName) ? 68 : 0);
}
int TFirebird::DeleteTable(const std::string& ATableName) { return DeleteTable(0, ATableName); }

// `aggregate` goes into the statement as it stands, so it must be a constant such as "MAX". An
// aggregate without GROUP BY gives exactly one row, even for an empty table, so Eof needs no
// check.
int TFirebird::MaxOrMin(int db_id, const char* aggregate, const std::string& table_name) {
  TFBQuery query(Connection(db_id));
  query.SQL.Add(std::string("SELECT ") + aggregate + "(id) AS idx FROM " + Checked(table_name));
  query.Open();
  return query.FieldByName("idx").AsInteger();
}

// Reserves nothing: two callers may get the same number before either inserts, which
// InsertWithNextID prevents. With AMinPrefix 1000 a maximum of 41 gives 1000 and one of 2500 gives
// 2501. The answer for a closed database is -1.
int TFirebird::GetNextID(int DBID, const std::string& ATableName, int AMinPrefix) {
  if (!IsDatabaseOpen(DBID)) return -1;
  const int next = MaxOrMin(DBID, "MAX", ATableName) + 1;
  return AMinPrefix > 0 && next < AMinPrefix ? AMinPrefix : next;
}
int TFirebird::GetNextID(const std::string& ATableName, int AMinPrefix) {
  return GetNextID(0, ATableName, AMinPrefix);
}

// Takes the number by inserting a row with nothing but its id, so the table's other columns must
// accept null or have a default.
int TFirebird::ReservedID(int DBID, const std::string& ATableName, int AMinPrefix) {
  TFBQuery insert(Connection(DBID));
  insert.SQL.Add("INSERT INTO " + Checked(ATableName) + "(id) VALUES (:id)");
  return InsertWithNextID(DBID, ATableName, AMinPrefix, insert);
}
int TFirebird::ReservedID(const std::string& ATableName, int AMinPrefix) {
  return ReservedID(0, ATableName, AMinPrefix);
}

// A minimum of 5 gives 4. A minimum of 0 would give -1, the answer for a closed database, and
// gives 1 instead.
int TFirebird::GetPrevID(int DBID, const std::string& ATableName) {
  if (!IsDatabaseOpen(DBID)) return -1;
  const int previous = MaxOrMin(DBID, "MIN", ATableName) - 1;
  return previous == -1 ? 1 : previous;
}
int TFirebird::GetPrevID(const std::string& ATableName) { return GetPrevID(0, ATableName); }

// The key is in upper case, so all spellings of a table's name share one lock and one cached
// number. tables_mutex_ covers just the look-up: the entry keeps its address behind the unique_ptr
// while the map grows, so the reference stays good afterwards.
TFirebird::TTable& TFirebird::Table(int slot, const std::string& table_name) {
  const std::string key = UpperAscii(Checked(table_name));
  std::lock_guard lock(tables_mutex_);
  std::unique_ptr<TTable>& entry = tables_[slot][key];
  if (!entry) entry = std::make_unique<TTable>();
  return *entry;
}

int TFirebird::InsertWithNextID(int DBID, const std::string& ATableName, int AMinPrefix,
                                TFBQuery& AInsert) {
  const int slot = Slot(DBID);
  // A transaction belongs to one attachment, so a statement bound to another slot could not run in
  // it.
  if (&AInsert.Connection() != &connections_[slot]) {
    throw EFBError("the insert is bound to another slot");
  }
  if (!IsDatabaseOpen(slot)) return -1;
  TTable& entry = Table(slot, ATableName);
  // The insert runs in a transaction on this thread's attachment, which its statement shares.
  const TFBLease lease = connections_[slot].Acquire();
  // Declared after the lease and so destroyed before it: when the insert throws, the rollback runs
  // while the attachment is still held.
  TFBTransaction transaction(lease.Attachment(), TFBTransactionKind::kWrite);
  int id = 0;
  {
    // Lock order: the table's lock, then (inside each statement) the slot's mutex. Once the row
    // is inserted its number is taken: the commit, which waits for the disk, needs no lock.
    std::lock_guard table_lock(entry.mutex);
    id = InsertWithCachedID(slot, entry, ATableName, AMinPrefix, AInsert, transaction);
  }
  // The cached number has already moved on, so a commit that throws leaves a gap in the numbers.
  transaction.Commit();
  return id;
}
int TFirebird::InsertWithNextID(const std::string& ATableName, int AMinPrefix, TFBQuery& AInsert) {
  return InsertWithNextID(0, ATableName, AMinPrefix, AInsert);
}

// The caller holds entry.mutex, which guards the cached number, and `insert` must have a parameter
// named id.
int TFirebird::InsertWithCachedID(int slot, TTable& entry, const std::string& table_name,
                                  int min_prefix, TFBQuery& insert, TFBTransaction& transaction) {
  for (int attempt = 1;; ++attempt) {
    // Read before MAX(id): if the generation changes in between, the entry keeps the older one and
    // the table is read again next time.
    const std::uint64_t generation = connections_[slot].Generation();
    if (!entry.next || entry.generation != generation) {
      // Firebird reads the whole table for MAX(id): done once, then kept up to date here.
      entry.next = MaxOrMin(slot, "MAX", table_name) + 1;
      entry.generation = generation;
    }
    // A cached 42 with min_prefix 1000 inserts 1000, and the cache goes on at 1001.
    const int id = std::max(*entry.next, min_prefix);
    insert.ParamByName("id").SetInteger(id);
    try {
      insert.ExecSQL(transaction);
      entry.next = id + 1;
      return id;
    } catch (const EFBError& error) {
      // Emptied before any of the throws below, so that after a failure the next call starts from
      // the table's own maximum.
      entry.next.reset();
      if (attempt == kInsertAttempts) throw;
      // A unique constraint and a plain unique index report a duplicate by different codes.
      // Another number would not cure other errors.
      if (!error.Has(isc_unique_key_violation) && !error.Has(isc_no_dup)) throw;
      // Another program took the number; a number that is still free means another key.
      const int fresh = MaxOrMin(slot, "MAX", table_name) + 1;
      // Say 42 was refused. If the maximum is now 45, fresh is 46 and the loop tries again. If it
      // is still 41, fresh is 42 once more, so the duplicate lies in another unique column.
      if (fresh <= id) throw;
      entry.next = fresh;
    }
  }
}

// No row gives nullopt, which tells SetUserSetting to insert and GetUserSetting to use the
// default.
std::optional<std::string> TFirebird::FindUserSetting(int db_id, const std::string& name) {
  TFBQuery query(Connection(db_id));
  query.SQL.Add("SELECT * FROM UserSetting WHERE promenna=:promenna");
  query.ParamByName("promenna").SetString(name);
  query.Open();
  if (query.Eof()) return std::nullopt;
  return query.FieldByName("hodnota").AsString();
}

std::string TFirebird::GetUserSetting(int DBID, const std::string& APromenna,
                                      const std::string& ADefault) {
  if (!IsDatabaseOpen(DBID)) return ADefault;
  return FindUserSetting(DBID, APromenna).value_or(ADefault);
}
std::string TFirebird::GetUserSetting(const std::string& APromenna, const std::string& ADefault) {
  return GetUserSetting(0, APromenna, ADefault);
}
// Text that does not parse as a whole number, such as "12a", gives ADefault; "12" gives 12.
int TFirebird::GetUserSetting(int DBID, const std::string& APromenna, int ADefault) {
  int value = 0;
  return Poco::NumberParser::tryParse(GetUserSetting(DBID, APromenna, ""), value) ? value
                                                                                  : ADefault;
}
int TFirebird::GetUserSetting(const std::string& APromenna, int ADefault) {
  return GetUserSetting(0, APromenna, ADefault);
}

// Returns 1 for a closed database, without recording it, and 0 after the write; a failing
// statement throws.
int TFirebird::SetUserSetting(int DBID, const std::string& APromenna, const std::string& AHodnota) {
  const int slot = Slot(DBID);
  if (!IsDatabaseOpen(slot)) return 1;
  // Look-up and write are one step for the threads of this process.
  std::lock_guard table_lock(Table(slot, "UserSetting").mutex);
  const bool exists = FindUserSetting(slot, APromenna).has_value();
  TFBQuery query(Connection(slot));
  if (exists) {
    query.SQL.Add("UPDATE UserSetting");
    query.SQL.Add("SET hodnota=:hodnota WHERE promenna=:promenna");
  } else {
    query.SQL.Add("INSERT INTO UserSetting");
    query.SQL.Add("(promenna, hodnota) VALUES (:promenna, :hodnota)");
  }
  query.ParamByName("promenna").SetString(APromenna);
  query.ParamByName("hodnota").SetString(AHodnota);
  query.ExecSQL();
  return 0;
}
int TFirebird::SetUserSetting(const std::string& APromenna, const std::string& AHodnota) {
  return SetUserSetting(0, APromenna, AHodnota);
}
int TFirebird::SetUserSetting(int DBID, const std::string& APromenna, int AHodnota) {
  return SetUserSetting(DBID, APromenna, std::to_string(AHodnota));
}
int TFirebird::SetUserSetting(const std::string& APromenna, int AHodnota) {
  return SetUserSetting(0, APromenna, std::to_string(AHodnota));
}

void TFirebird::DelUserSetting(int DBID, const std::string& APromenna) {
  if (!IsDatabaseOpen(DBID)) return;
  TFBQuery query(Connection(DBID));
  query.SQL.Add("DELETE FROM UserSetting WHERE promenna=:promenna");
  query.ParamByName("promenna").SetString(APromenna);
  query.ExecSQL();
}
void TFirebird::DelUserSetting(const std::string& APromenna) { DelUserSetting(0, APromenna); }

// Gives the id of the first matching row, not a position, and 0 when none matches. With several
// matches ASort decides: "id DESC" gives the highest id. A refused name or sort order throws
// EFBError.
int TFirebird::GetFieldIndex(const std::string& ATable, const std::string& AColumn,
                             const std::string& AValue, const std::string& ASort) {
  if (!ASort.empty() && !IsSortList(ASort)) throw EFBError("\"" + ASort + "\" is no sort order");
  TFBQuery query(Connection(0));
  query.SQL.Add("SELECT * FROM " + Checked(ATable));
  query.SQL.Add("WHERE " + Checked(AColumn) + "=:value");
  if (!ASort.empty()) query.SQL.Add("ORDER BY " + ASort);
  query.ParamByName("value").SetString(AValue);
  query.Open();
  return query.Eof() ? 0 : query.FieldByName("id").AsInteger();
}

bool TFirebird::TriggerExists(const std::string& ATableName, const std::string& ATrigger) {
  if (!IsDatabaseOpen(0)) return Record(1) == 0;
  return Contains(TriggerNames(ATableName), ATrigger);
}

int TFirebird::GetListTriggers(const std::string& ATableName,
                               std::vector<std::string>& ATriggerNames) {
  if (!IsDatabaseOpen(0)) return Record(1);
  ATriggerNames = TriggerNames(ATableName);
  return 0;
}

// A trigger that is already there counts as success: its timing and event are not compared, and
// AEvent still joins the registered events.
int TFirebird::CreateTriggerEvent(const std::string& ATableName, const std::string& ATrigger,
                                  const std::string& ATiming, const std::string& AEvent) {
  if (!IsDatabaseOpen(0)) return Record(1);
  int code = 0;
  if (!TriggerExists(ATableName, ATrigger)) {
    // Stays 81 unless the statement below succeeds, so a refused name, a refused timing and a
    // failed CREATE end alike.
    code = 81;
    if (IsIdentifier(ATableName) && IsIdentifier(ATrigger) && IsTriggerTiming(ATiming)) {
      TFBQuery& query = Query();
      query.SQL.Clear();
      query.SQL.Add("CREATE TRIGGER " + ATrigger);
      query.SQL.Add("FOR " + ATableName);
      query.SQL.Add(ATiming + " AS");
      query.SQL.Add("BEGIN");
      // No parameter can be bound inside a trigger's body, so the event's name goes in as a quoted
      // literal.
      query.SQL.Add("  POST_EVENT " + QuotedLiteral(AEvent) + ";");
      query.SQL.Add("END");
      try {
        query.ExecSQL();
        code = 0;
      } catch (const EFBError&) {
      }
    }
  }
  Record(code);
  if (code == 0) {
    // settings_mutex_ guards events_ too. A name is added once, however many triggers post it.
    std::lock_guard lock(settings_mutex_);
    std::vector<std::string>& names = events_.EventNames;
    if (std::find(names.begin(), names.end(), AEvent) == names.end()) names.push_back(AEvent);
    events_.Registered = true;
  }
  return code;
}

// A trigger that is not there counts as deleted; 82 is a refused name or a failed DROP.
int TFirebird::DeleteTriggerEvent(const std::string& ATableName, const std::string& ATrigger) {
  if (!IsDatabaseOpen(0)) return Record(1);
  if (!TriggerExists(ATableName, ATrigger)) return Record(0);
  if (!IsIdentifier(ATrigger)) return Record(82);
  TFBQuery& query = Query();
  query.SQL.Clear();
  query.SQL.Add("DROP TRIGGER " + ATrigger);
  try {
    query.ExecSQL();
    return Record(0);
  } catch (const EFBError&) {
    return Record(82);
  }
}
