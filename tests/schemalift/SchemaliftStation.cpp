/*
 * Turns a station kind into files on disk through one table, kKinds. PrepareStation looks up the
 * row, writes the configuration it asks for and, where the row has a database, creates one and
 * runs the SQL that DatabaseStatements builds from the row's counters and extra statement. The
 * same rows supply the names used for test cases and messages. The table is constant and the rest
 * is written into the caller's station, so nothing is shared between calls.
 */
#include "tests/schemalift/SchemaliftStation.h"

#include <Poco/File.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/uPlatform.h"
#include "tests/support/TestDatabase.h"
#include "tools/uStationDatabase.h"
#include "upgrade/uUpgradeEngine.h"

namespace sltest {
namespace {

// Used both in the configuration and to create the file, so the two always agree. MissingDatabase
// writes the name but creates no file.
constexpr const char* kDatabaseFile = "TAVRIX.FDB";
// The default-account digest the deployment supplies beside the tool.
constexpr const char* kKey = "00112233445566778899AABBCCDDEEFF\n";

enum class TConfig { None, LegacyWithoutDatabase, Setup };

struct TKindRow {
  TStationKind kind;
  const char* name;
  TConfig config;
  bool database;
  std::array<const char*, 3> counters;  // DBVer, UctenkyDBVer, ServerDBVer; empty: no rows
  const char* extra;                    // a statement run after the counters are written
};

// The order must match TKindRow::counters, since the two arrays are read with the same index.
constexpr std::array<const char*, 3> kCounterNames{"DBVer", "UctenkyDBVer", "ServerDBVer"};

// Row relies on one entry for each kind, so a new enumerator needs a row here and a larger array
// size.
constexpr std::array<TKindRow, 8> kKinds{{
    {TStationKind::NoConfiguration, "NoConfiguration", TConfig::None, false, {}, nullptr},
    {TStationKind::LegacyWithoutDatabase,
     "LegacyWithoutDatabase",
     TConfig::LegacyWithoutDatabase,
     false,
     {},
     nullptr},
    {TStationKind::MissingDatabase, "MissingDatabase", TConfig::Setup, false, {}, nullptr},
    {TStationKind::VersionGap, "VersionGap", TConfig::Setup, true, {"1", "15", "2"}, nullptr},
    {TStationKind::UnguardedError,
     "UnguardedError",
     TConfig::Setup,
     true,
     {"30", "10", "2"},
     "DROP TABLE USER_;"},
    {TStationKind::GuardedError,
     "GuardedError",
     TConfig::Setup,
     true,
     {},
     "ALTER TABLE INSPECTIONSME DROP XMLREQUIRED;"},
    {TStationKind::Current, "Current", TConfig::Setup, true, {"30", "15", "2"}, nullptr},
    {TStationKind::Version0, "Version0", TConfig::Setup, true, {}, nullptr},
}};

/// Statements that bring a fresh base database to the row's state.
std::string DatabaseStatements(const TKindRow& row) {
  std::string statements;
  for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
    // A row written with {} has null counters, which are skipped. VersionGap gives three INSERT
    // lines, GuardedError only its ALTER TABLE, and Version0 an empty string.
    if (row.counters[i] == nullptr) continue;
    statements += std::string("INSERT INTO USERSETTING (PROMENNA, HODNOTA) VALUES ('") +
                  kCounterNames[i] + "', '" + row.counters[i] + "');\n";
  }
  if (row.extra != nullptr) statements += std::string(row.extra) + "\n";
  return statements;
}

const TKindRow& Row(TStationKind kind) {
  // The result of the search is dereferenced unchecked, so the kind must have a row in kKinds.
  return *std::find_if(kKinds.begin(), kKinds.end(),
                       [kind](const TKindRow& row) { return row.kind == kind; });
}

/// "SetupApp.xml" whose database section opens the station's database file directly.
std::string SetupXml(const std::string& folder) {
  // The text starts with the UTF-8 byte order mark. Paths are inserted as they are, so they must
  // not hold characters that XML reserves.
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace>\r\n"
         "  <databaze>\r\n    <fbClient>" +
         testsupport::ClientLibrary() + "</fbClient>\r\n    <dbPath>" + folder +
         "</dbPath>\r\n    <dbName>" + kDatabaseFile +
         "</dbName>\r\n"
         "    <uzivatel>SYSDBA</uzivatel>\r\n    <heslo>masterkey</heslo>\r\n"
         "    <protokol>firebirdd-2.5</protokol>\r\n  </databaze>\r\n"
         "  <server>\r\n    <port>8080</port>\r\n  </server>\r\n</konfigurace>\r\n";
}

constexpr const char* kLegacyWithoutDatabase =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<nastaveni>\r\n"
    "  <server>\r\n    <port>8080</port>\r\n  </server>\r\n</nastaveni>\r\n";

}  // namespace

void PrepareStation(const testsupport::TTestStation& station, TStationKind kind) {
  const TKindRow& row = Row(kind);
  if (row.config == TConfig::LegacyWithoutDatabase) {
    station.WriteFile("Tavrix Setup.xml", kLegacyWithoutDatabase);
  }
  // Kinds without "SetupApp.xml" end here, with neither a digest file nor a database.
  if (row.config != TConfig::Setup) return;
  station.WriteFile("SetupApp.xml", SetupXml(station.Folder()));
  station.WriteFile(upgrade::kPasswordDigestFile, kKey);
  if (!row.database) return;
  const std::string database = station.PathOf(kDatabaseFile);
  stationdb::CreateStationDatabase(database, false);
  const std::string statements = DatabaseStatements(row);
  // Runs after the base database exists, because the statements change its tables. Version0 has
  // none and keeps the database as created.
  if (!statements.empty()) stationdb::RunIsql(database, statements);
}

std::string KindName(TStationKind kind) { return Row(kind).name; }

// Stands in the namespace of TStationKind so that GoogleTest can find it by argument-dependent
// lookup.
void PrintTo(TStationKind kind, std::ostream* os) { *os << KindName(kind); }

}  // namespace sltest
