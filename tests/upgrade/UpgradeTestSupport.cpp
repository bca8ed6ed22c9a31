/*
 * Prepares databases for the migration tests and records what a run does to them. Two template
 * files are built once per process in a temporary folder, the second by migrating a copy of the
 * first, and each test works on its own copy in its station folder. A test first chooses its
 * starting database, which opens the connection the other helpers need, then may change data or
 * counters, runs the upgrade, and reads the outcome from the observer, a trace or query results
 * turned into text.
 */
#include "tests/upgrade/UpgradeTestSupport.h"

#include <Poco/File.h>

#include <cstdlib>
#include <fstream>

#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "tests/support/TestDatabase.h"
#include "tools/uStationDatabase.h"

namespace upgradetest {

using testsupport::OpenEmbedded;

namespace {

/// A folder under the temporary folder for the templates of this process, removed at exit.
class TTemplateFolder {
 public:
  TTemplateFolder() : path_(platform::CreateTemporaryFolder("tavrix-upgrade-")) {}
  // An exception leaving a destructor would end the process, so a folder that can't be removed is
  // left behind.
  ~TTemplateFolder() {
    try {
      Poco::File(path_).remove(true);
    } catch (const Poco::Exception&) {
    }
  }
  // A copy would remove the folder in its own destructor while the original still uses it.
  TTemplateFolder(const TTemplateFolder&) = delete;
  TTemplateFolder& operator=(const TTemplateFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& TemplateFolder() {
  static const TTemplateFolder folder;
  return folder.Path();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

}  // namespace

void TRecordingObserver::StageStatus(upgrade::TStage stage, bool ok) {
  shown.push_back({TShown::TKind::Stage, stage, ok, "", 0});
}

void TRecordingObserver::ProgressStart(int maximum) {
  // The empty braces zero the stage, which is read back only from items of kind Stage.
  shown.push_back({TShown::TKind::Start, {}, false, "", maximum});
}

void TRecordingObserver::ProgressStep(const std::string& text, int position) {
  shown.push_back({TShown::TKind::Step, {}, false, text, position});
}

void TRecordingObserver::StepFailed(const std::string& error) {
  shown.push_back({TShown::TKind::Failure, {}, false, error, 0});
}

std::vector<std::string> TRecordingObserver::Failures() const {
  std::vector<std::string> failures;
  for (const TShown& item : shown) {
    if (item.kind == TShown::TKind::Failure) failures.push_back(item.text);
  }
  return failures;
}

std::vector<std::string> TRecordingObserver::Stages() const {
  std::vector<std::string> stages;
  for (const TShown& item : shown) {
    if (item.kind != TShown::TKind::Stage) continue;
    stages.push_back(std::to_string(static_cast<int>(item.stage)) + (item.ok ? ":OK" : ":CHYBA"));
  }
  return stages;
}

std::vector<std::string> TRecordingObserver::StepTexts() const {
  std::vector<std::string> texts;
  for (const TShown& item : shown) {
    if (item.kind == TShown::TKind::Step && !item.text.empty()) texts.push_back(item.text);
  }
  return texts;
}

int TRecordingObserver::StepCount() const {
  int count = 0;
  for (const TShown& item : shown) count += item.kind == TShown::TKind::Step ? 1 : 0;
  return count;
}

std::optional<TShown> TRecordingObserver::LastStep() const {
  for (auto item = shown.rbegin(); item != shown.rend(); ++item) {
    if (item->kind == TShown::TKind::Step) return *item;
  }
  return std::nullopt;
}

// Loops over rows start the bar again with their own maximum, such as 250, so the first Start is
// the one for the whole run.
std::optional<int> TRecordingObserver::Budget() const {
  for (const TShown& item : shown) {
    if (item.kind == TShown::TKind::Start) return item.value;
  }
  return std::nullopt;
}

// Throws before the chosen block is done: ("DBVer", 18) stops at the DBVer block that begins at
// 18, whatever its end. A trace made without arguments never stops a run.
void TStopTrace::BlockStart(const std::string& counter, int from, int) {
  if (stop_ && stop_->first == counter && stop_->second == from) throw TStopped();
}

void TStopTrace::BlockEnd(const std::string& counter, int from, int to, bool ok) {
  blocks.push_back(counter + " " + std::to_string(from) + "-" + std::to_string(to) +
                   (ok ? " OK" : " CHYBA"));
}

int TStopTrace::CountStatements(const std::string& part) const {
  int count = 0;
  for (const std::string& sql : statements) count += sql.find(part) != std::string::npos ? 1 : 0;
  return count;
}

// The static's initializer runs once, at the first call; if it throws, the next call tries again.
const std::string& BaseTemplate() {
  static const std::string path = [] {
    const std::string base = TemplateFolder() + "base.fdb";
    stationdb::CreateStationDatabase(base, true);
    return base;
  }();
  return path;
}

const std::string& MigratedTemplate() {
  static const std::string path = [] {
    const std::string migrated = TemplateFolder() + "migrated.fdb";
    // Migrating a copy keeps the base file at its old version for the tests that start from there.
    Poco::File(BaseTemplate()).copyTo(migrated);
    WriteFile(TemplateFolder() + upgrade::kPasswordDigestFile, kDigest);
    TRecordingObserver observer;
    // The connection is a temporary that ends with this statement, so the file is closed before a
    // test copies it.
    const upgrade::TUpgradeResult result =
        upgrade::UpgradeDB(*OpenEmbedded(migrated), observer, TemplateFolder());
    if (!result.ok) throw std::runtime_error("the template did not migrate: " + result.error);
    return migrated;
  }();
  return path;
}

void UpgradeTest::SetUp() {
  station_.WriteFile(upgrade::kPasswordDigestFile, kDigest);
  database_ = station_.PathOf("TAVRIX.FDB");
}

// Closes the database before the fixture's members, among them the station folder, are destroyed.
void UpgradeTest::TearDown() { firebird_.reset(); }

void UpgradeTest::UseCopyOf(const std::string& native_path) {
  // The old connection has to go first, because the copy replaces the file it has open.
  firebird_.reset();
  Poco::File(native_path).copyTo(database_);
  firebird_ = OpenEmbedded(database_);
}

void UpgradeTest::UseBaseStoppedAt(const std::string& counter, int from) {
  UseBase();
  // The preparing run gets its own observer, so that observer_ holds nothing but what the test's
  // own runs show. If no block of the counter begins at from, nothing stops the run and it goes on
  // to its end.
  TStopTrace stop(counter, from);
  TRecordingObserver observer;
  try {
    upgrade::UpgradeDB(*firebird_, observer, station_.Folder(), &stop);
  } catch (const TStopped&) {
    // The receipts chain has no frame: the stop leaves the run.
  }
}

void UpgradeTest::Reopen() {
  firebird_.reset();
  firebird_ = OpenEmbedded(database_);
}

// Events of a second run are added to observer_ after those of the first.
upgrade::TUpgradeResult UpgradeTest::Run(upgrade::TUpgradeTrace* trace) {
  return upgrade::UpgradeDB(*firebird_, observer_, station_.Folder(), trace);
}

void UpgradeTest::Exec(const std::string& sql) {
  TFBQuery query(firebird_->Connection());
  // Keeps a colon in the SQL, such as :i in an EXECUTE BLOCK, from being taken for a query
  // parameter.
  query.SetParamCheck(false);
  query.SQL.Add(sql);
  query.ExecSQL();
}

std::vector<std::string> UpgradeTest::Rows(const std::string& sql) {
  TFBQuery query(firebird_->Connection());
  query.SQL.Add(sql);
  query.Open();
  std::vector<std::string> rows;
  for (; !query.Eof(); query.Next()) {
    std::string row;
    for (int i = 0; i < query.FieldCount(); ++i) {
      // NULL becomes the word NULL, so an id 104 with an empty duration field gives "104|NULL".
      row += (i > 0 ? "|" : "") + (query.Field(i).IsNull() ? "NULL" : query.Field(i).AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

int UpgradeTest::Integer(const std::string& sql) { return std::stoi(Text(sql)); }

std::string UpgradeTest::Text(const std::string& sql) {
  const std::vector<std::string> rows = Rows(sql);
  // Throwing keeps a missing row apart from a row whose field is NULL.
  if (rows.empty()) throw std::runtime_error("no row: " + sql);
  return rows.front();
}

// The table name is compared as Firebird stores it, so an unquoted name must be given in upper
// case. TRIM removes the padding of the system table's names.
std::vector<std::string> UpgradeTest::Columns(const std::string& table) {
  std::vector<std::string> columns;
  for (std::string name :
       Rows("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '" +
            table + "' ORDER BY RDB$FIELD_POSITION")) {
    columns.push_back(name);
  }
  return columns;
}

std::optional<int> UpgradeTest::StoredCounter(const std::string& key) {
  const std::vector<std::string> rows =
      Rows("SELECT hodnota FROM UserSetting WHERE promenna = '" + key + "'");
  if (rows.empty()) return std::nullopt;
  return std::stoi(rows.front());
}

void UpgradeTest::StoreCounter(const std::string& key, int value) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(firebird_->SetUserSetting(key, value), 0);
}

}  // namespace upgradetest
