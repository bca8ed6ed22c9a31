// Station folders for the Schemalift tests: the configuration and database a run meets.
#pragma once

#include <ostream>
#include <string>

#include "tests/support/TestStation.h"

namespace sltest {

/// What the station holds when the tool starts.
enum class TStationKind {
  NoConfiguration,        // neither "SetupApp.xml" nor the legacy file
  LegacyWithoutDatabase,  // "Tavrix Setup.xml" without a "databaze" section
  MissingDatabase,        // "SetupApp.xml" names a database file that does not exist
  VersionGap,             // counters 1/15/2: no block matches, the run fails
  UnguardedError,         // counters 30/10/2 without USER_: an unguarded statement fails
  GuardedError,           // the base schema without INSPECTIONSME.XMLREQUIRED: the first step fails
  Current,                // counters 30/15/2: nothing to do
  Version0,               // the base schema without counters: every step runs
};

/// Prepares the station folder: the configuration, the key file and, where the kind has one,
/// a fresh embedded database with the base schema.
void PrepareStation(const testsupport::TTestStation& station, TStationKind kind);

/// The name a test case carries for the kind.
std::string KindName(TStationKind kind);
void PrintTo(TStationKind kind, std::ostream* os);

}  // namespace sltest
