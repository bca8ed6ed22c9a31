// The base schema at version 0 and the demo data, loaded into fresh database files.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <iomanip>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/uSchema.h"
#include "tools/uStationDatabase.h"

namespace {

namespace s = schema;
using stationdb::CreateStationDatabase;
using stationdb::RunIsql;

/// The non-empty lines of isql's output, trimmed.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    // Trimming takes off isql's column padding and any carriage return. A row whose value is blank
    // becomes empty and is dropped below, so callers cannot count on seeing such rows.
    Poco::trimInPlace(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

/// The rows of a query whose one column is text, without headings.
std::vector<std::string> Rows(const std::string& database, const std::string& select) {
  // The select is passed without its semicolon, which is added here. With headings off, each line
  // left is one row's value.
  return Lines(RunIsql(database, "SET HEADING OFF;\n" + select + ";"));
}

/// Firebird's stored form of an unquoted name.
std::string Stored(const std::string& name) { return Poco::toUpper(name); }

/// "TABLE.COLUMN" of every column of the user tables.
std::set<std::string> ColumnsOf(const std::string& database) {
  // Catalogue names are blank-padded, hence the TRIMs, and a null system flag counts as a user
  // table. As the result is a set, the order of the rows does not matter.
  const auto rows = Rows(database,
                         "SELECT TRIM(RDB$RELATION_NAME) || '.' || TRIM(RDB$FIELD_NAME) "
                         "FROM RDB$RELATION_FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
  return {rows.begin(), rows.end()};
}

// GoogleTest builds a new fixture for each test, so each one works in its own temporary folder and
// never meets another test's database.
class SchemaTest : public ::testing::Test {
 protected:
  // tempName only makes up a name; the folder itself has to be created before isql can put a file
  // into it.
  SchemaTest() : folder_(Poco::TemporaryFile::tempName() + "/") {
    Poco::File(folder_).createDirectories();
  }
  ~SchemaTest() override {
    // An exception leaving a destructor would end the whole test program, so a folder that cannot
    // be removed, for example because a file is still in use, is simply left behind.
    try {
      Poco::File(folder_).remove(true);
    } catch (const Poco::Exception&) {
    }
  }

  // Only the path: the file does not exist until a test calls CreateStationDatabase, which fails
  // if it is already there.
  std::string DatabasePath() const { return folder_ + "STATION.FDB"; }

 private:
  std::string folder_;
};

/// A table's named columns: those the base has and those the upgrade adds.
struct TableCase {
  const char* table;
  // The spans do not own their names, so they must refer to arrays that outlive the table. An
  // empty upgrade span means that no added columns are checked for that table.
  std::span<const char* const> base;
  std::span<const char* const> upgrade;
};

// This has to list every user table of the base: the test below compares the two sets of table
// names exactly, so a table added to the schema but not here makes it fail.
const TableCase kTables[] = {
    {s::UserSetting::kTable, s::UserSetting::kBaseColumns, {}},
    {s::Jobs::kTable, s::Jobs::kBaseColumns, s::Jobs::kUpgradeColumns},
    {s::Folders::kTable, s::Folders::kBaseColumns, {}},
    {s::Inspection::kTable, s::Inspection::kBaseColumns, s::Inspection::kUpgradeColumns},
    {s::InspectionSME::kTable, s::InspectionSME::kBaseColumns, s::InspectionSME::kUpgradeColumns},
    {s::User_::kTable, s::User_::kBaseColumns, s::User_::kUpgradeColumns},
    {s::UserLevel::kTable, s::UserLevel::kBaseColumns, s::UserLevel::kUpgradeColumns},
    {s::LabelRecords::kTable, s::LabelRecords::kBaseColumns, s::LabelRecords::kUpgradeColumns},
    {s::VehicleTestingStation::kTable, s::VehicleTestingStation::kBaseColumns,
     s::VehicleTestingStation::kUpgradeColumns},
    {s::Vehicle::kTable, s::Vehicle::kBaseColumns, {}},
    {s::VehicleMark::kTable, s::VehicleMark::kBaseColumns, {}},
    {s::VehicleMarkType::kTable, s::VehicleMarkType::kBaseColumns, {}},
    {s::VehicleType::kTable, s::VehicleType::kBaseColumns, {}},
    {s::VehicleCategory::kTable, s::VehicleCategory::kBaseColumns,
     s::VehicleCategory::kUpgradeColumns},
    {s::VehicleCategory2Type::kTable, s::VehicleCategory2Type::kBaseColumns, {}},
    {s::VehicleDesign::kTable, s::VehicleDesign::kBaseColumns, {}},
    {s::VehicleColor::kTable, s::VehicleColor::kBaseColumns, {}},
    {s::VehicleCountry::kTable, s::VehicleCountry::kBaseColumns, {}},
    {s::Fuel::kTable, s::Fuel::kBaseColumns, {}},
    {s::ETSLicence::kTable, s::ETSLicence::kBaseColumns, {}},
    {s::TechInspectionType::kTable, s::TechInspectionType::kBaseColumns,
     s::TechInspectionType::kUpgradeColumns},
    {s::TechInspectionRange::kTable, s::TechInspectionRange::kBaseColumns, {}},
    {s::TechInspectionResultRate::kTable, s::TechInspectionResultRate::kBaseColumns, {}},
    {s::Customer::kTable, s::Customer::kBaseColumns, s::Customer::kUpgradeColumns},
    {s::Emission::kTable, s::Emission::kBaseColumns, {}},
    {s::ADR::kTable, s::ADR::kBaseColumns, {}},
    {s::CarADRType::kTable, s::CarADRType::kBaseColumns, {}},
    {s::Defect::kTable, s::Defect::kBaseColumns, {}},
    {s::DefectType::kTable, s::DefectType::kBaseColumns, {}},
    {s::InspectionDefects::kTable, s::InspectionDefects::kBaseColumns, {}},
    {s::InspectionNote::kTable, s::InspectionNote::kBaseColumns, {}},
    {s::InspectionDefectsADR::kTable, s::InspectionDefectsADR::kBaseColumns, {}},
    {s::EngineManufacturer::kTable, s::EngineManufacturer::kBaseColumns, {}},
};

TEST_F(SchemaTest, BaseHasEveryNamedColumnAndNoneThatTheUpgradeAdds) {
  CreateStationDatabase(DatabasePath(), false);
  const auto columns = ColumnsOf(DatabasePath());
  // Both names are folded to upper case first, because the constants may be in mixed case while
  // the catalogue holds the stored form: Jobs and Id are looked up as "JOBS.ID".
  const auto has = [&columns](const std::string& table, const std::string& column) {
    return columns.count(Stored(table) + "." + Stored(column)) == 1;
  };

  std::set<std::string> named_tables;
  std::set<std::string> tables;
  // The part before the dot is the table, so "JOBS.ID" gives "JOBS"; the set reduces a table's
  // many columns to one entry.
  for (const std::string& column : columns) tables.insert(column.substr(0, column.find('.')));
  for (const TableCase& table : kTables) {
    named_tables.insert(Stored(table.table));
    for (const char* column : table.base) {
      // EXPECT rather than ASSERT, so one run reports all the missing columns by name.
      EXPECT_TRUE(has(table.table, column)) << table.table << "." << column;
    }
    for (const char* column : table.upgrade) {
      // A column found here would collide with the upgrade step that is meant to add it.
      EXPECT_FALSE(has(table.table, column)) << table.table << "." << column;
    }
  }
  // Photo columns are named kind + suffix; the checksums and the TP kinds come with the upgrade.
  for (const std::string kind : s::Jobs::kBasePhotoKinds) {
    // The bare kind is a column too, so a base kind has three columns now, and its checksum column
    // must still be absent.
    EXPECT_TRUE(has(s::Jobs::kTable, kind)) << kind;
    EXPECT_TRUE(has(s::Jobs::kTable, kind + s::Jobs::kFolderSuffix)) << kind;
    EXPECT_TRUE(has(s::Jobs::kTable, kind + s::Jobs::kImgSuffix)) << kind;
    EXPECT_FALSE(has(s::Jobs::kTable, kind + s::Jobs::kCrc32Suffix)) << kind;
  }
  for (const std::string kind : s::Jobs::kUpgradePhotoKinds) {
    // The empty suffix stands for the kind's own column, so four names are checked for each kind.
    for (const std::string suffix :
         {"", s::Jobs::kFolderSuffix, s::Jobs::kCrc32Suffix, s::Jobs::kImgSuffix}) {
      EXPECT_FALSE(has(s::Jobs::kTable, kind + suffix)) << kind << suffix;
    }
  }
  for (const std::string kind : s::Inspection::kPhotoKinds) {
    EXPECT_TRUE(has(s::Inspection::kTable, kind)) << kind;
    // Inspection photos use the image suffix defined with Jobs; no folder or checksum column is
    // checked for them.
    EXPECT_TRUE(has(s::Inspection::kTable, kind + s::Jobs::kImgSuffix)) << kind;
  }
  // The base holds exactly the named tables, so none that the upgrade creates.
  EXPECT_EQ(tables, named_tables);
  for (const std::string table : s::UpgradeTables::kAll) EXPECT_EQ(tables.count(table), 0u);
  EXPECT_EQ(Rows(DatabasePath(), std::string("SELECT COUNT(*) FROM ") + s::UserSetting::kTable),
            std::vector<std::string>{"0"});
}

TEST_F(SchemaTest, BaseKeysEveryTableOnIdUnlessAnUpgradeStepAddsTheKeyOrIdRepeats) {
  CreateStationDatabase(DatabasePath(), false);
  const auto tables = Rows(DatabasePath(),
                           "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                           "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
  // Each column of a primary key gives a line of its own, so a key over two columns would add an
  // unexpected entry and fail the comparison. Tables without a key give no line.
  const auto keys = Rows(DatabasePath(),
                         "SELECT TRIM(c.RDB$RELATION_NAME) || '.' || TRIM(s.RDB$FIELD_NAME) "
                         "FROM RDB$RELATION_CONSTRAINTS c JOIN RDB$INDEX_SEGMENTS s "
                         "ON s.RDB$INDEX_NAME = c.RDB$INDEX_NAME "
                         "WHERE c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'");
  // The upgrade adds the keys of UserLevel and LabelRecords; settings are keyed by name; the
  // defects and notes of an inspection share the inspection's id.
  const struct {
    const char* table;
    // The key's column, or an empty string where the base must have no primary key.
    std::string key;
  } kExceptions[] = {
      {s::UserLevel::kTable, ""},
      {s::LabelRecords::kTable, ""},
      {s::UserSetting::kTable, s::UserSetting::kPromenna},
      {s::InspectionDefects::kTable, ""},
      {s::InspectionNote::kTable, ""},
  };

  // Built from the tables really in the database, not from a fixed list: a new table is expected
  // to be keyed on ID unless it is entered among the exceptions.
  std::set<std::string> expected;
  for (const std::string& table : tables) {
    std::string key = "ID";
    for (const auto& exception : kExceptions) {
      if (Stored(exception.table) == table) key = exception.key;
    }
    // JOBS adds "JOBS.ID", whereas LabelRecords has an empty key and adds nothing, so a key found
    // on it would be reported as a difference.
    if (!key.empty()) expected.insert(table + "." + Stored(key));
  }
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
}

TEST_F(SchemaTest, DemoDataLoadsWithItsTextsInWin1250AndAnOfflineInspectionOfThisMonth) {
  CreateStationDatabase(DatabasePath(), true);
  const std::string db = DatabasePath();
  using s::Fuel;
  using s::Inspection;
  using s::User_;

  EXPECT_EQ(Rows(db, std::string("SELECT COUNT(*) FROM ") + s::UserSetting::kTable),
            std::vector<std::string>{"0"});
  // Seven bytes: the engine stored "BA SMĚS" in WIN1250, not as UTF-8.
  EXPECT_EQ(Rows(db, std::string("SELECT OCTET_LENGTH(") + Fuel::kName + ") FROM " + Fuel::kTable +
                         " WHERE " + Fuel::kName + " = '" + Fuel::kSmesName + "'"),
            std::vector<std::string>{"7"});

  // The desktop application's own "none" rows are there; those the upgrade inserts are not.
  const struct {
    const char* table;
    const char* id;
    // Text, because it is compared with the line that isql prints.
    const char* count;
  } kNoneRows[] = {
      {s::VehicleCategory::kTable, s::VehicleCategory::kId, "1"},
      {s::EngineManufacturer::kTable, s::EngineManufacturer::kId, "1"},
      {s::TechInspectionType::kTable, s::TechInspectionType::kId, "0"},
      {s::TechInspectionRange::kTable, s::TechInspectionRange::kId, "0"},
  };
  for (const auto& none : kNoneRows) {
    // The result must be that single line, so both a missing row and a duplicated one are caught,
    // and the table's name is shown on failure.
    EXPECT_EQ(Rows(db, std::string("SELECT COUNT(*) FROM ") + none.table + " WHERE " + none.id +
                           " = " + std::to_string(s::kNoneId)),
              std::vector<std::string>{none.count})
        << none.table;
  }
  // The periodic inspection is identified by its pair of codes, and exactly one row may carry
  // both.
  EXPECT_EQ(Rows(db, std::string("SELECT COUNT(*) FROM ") + s::TechInspectionType::kTable +
                         " WHERE " + s::TechInspectionType::kCodeVr + " = '" +
                         s::TechInspectionType::kPeriodicCodeVr + "' AND " +
                         s::TechInspectionType::kCodeType + " = '" +
                         s::TechInspectionType::kPeriodicCodeType + "'"),
            std::vector<std::string>{"1"});

  // The off-line take-over finds the prepared inspection of this month (month + 50), its
  // technician by code, and its vehicle with make and model.
  const Poco::LocalDateTime now;
  std::ostringstream code;
  // The year is cut to two digits and padded, so 2007 gives "07". The month needs no padding, as
  // 51 to 62 always has two digits: March 2025 gives "CZ-3201-25-53-0001".
  code << "CZ-3201-" << std::setw(2) << std::setfill('0') << (now.year() % 100) << "-"
       << (now.month() + 50) << "-0001";
  // All values are joined into one text column, as Rows expects. The tables are inner-joined
  // through the WHERE clause, so an inspection whose technician, vehicle, make or model is missing
  // drops out. So does one whose print flag is null, since a comparison with null is not true, and
  // a null among the joined values would make the whole text null.
  const std::string takeover =
      std::string("SELECT i.") + Inspection::kProtocolNumber + " || '/' || u." +
      User_::kTechnicianCode + " || '/' || u." + User_::kLastName + " || ' ' || u." +
      User_::kFirstName + " || '/' || vm." + s::VehicleMark::kName + " || ' - ' || vmt." +
      s::VehicleMarkType::kName + " || '/' || v." + s::Vehicle::kRegistrationNumber + " FROM " +
      User_::kTable + " u, " + s::Vehicle::kTable + " v, " + s::VehicleMark::kTable + " vm, " +
      s::VehicleMarkType::kTable + " vmt, " + Inspection::kTable + " i WHERE i." +
      Inspection::kTechnicianUser + " = u." + User_::kId + " AND i." + Inspection::kVehicle +
      " = v." + s::Vehicle::kId + " AND v." + s::Vehicle::kMark + " = vm." + s::VehicleMark::kId +
      " AND v." + s::Vehicle::kMarkType + " = vmt." + s::VehicleMarkType::kId + " AND i." +
      Inspection::kInspectionStatus + " = " + std::to_string(s::InspectionStatus::kPrepared) +
      " AND i." + Inspection::kNotesPrint + " <> " + std::to_string(Inspection::kNotesNotPrinted) +
      " AND i." + Inspection::kInspectionCode + " = i." + Inspection::kProtocolNumber;
  // Exactly one row may match: a second prepared inspection in the demo data would add a line and
  // fail the test. The accented names also show that the texts come back from WIN1250 intact.
  EXPECT_EQ(Rows(db, takeover),
            std::vector<std::string>{code.str() + "/CZ-T-3201-000001-000001/Novák Jan/"
                                                  "ŠKODA - OCTAVIA/2SC4567"});
}

TEST_F(SchemaTest, CreateStationDatabaseReportsIsqlOutputWhenTheFileExists) {
  // The first call stands outside the try, so its failure ends the test as an error and is not
  // taken for the expected one.
  CreateStationDatabase(DatabasePath(), false);
  try {
    CreateStationDatabase(DatabasePath(), false);
    FAIL() << "a second create over the same file succeeded";
  } catch (const std::runtime_error& error) {
    // The path in the message shows that isql's own output was passed on, and not just the fact
    // that it failed.
    EXPECT_NE(std::string(error.what()).find(DatabasePath()), std::string::npos) << error.what();
  }
}

}  // namespace
