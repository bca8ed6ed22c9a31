// Station folders for the Schemalift tests: the configuration and database a run meets.
#pragma once

#include <ostream>
#include <string>

#include "tests/support/TestStation.h"

namespace sltest {

/// Sanitizer settings for this binary and for the program it runs. The embedded engine holds
/// more locks at once than the thread sanitizer's deadlock detector can track; its threads, and
/// the painting threads of Qt's pool, share buffers through synchronisation that the sanitizer
/// cannot see in an uninstrumented library; and the client library leaves the ICU data of its
/// collations allocated when it is unloaded.
inline constexpr const char* kTsanOptions = "detect_deadlocks=0";
inline constexpr const char* kTsanSuppressions =
    "race:libEngine12.so\nrace:libQt6Core.so\nrace:libQt6Gui.so\n";
inline constexpr const char* kLsanSuppressions =
    "leak:libicuuc.so\nleak:libEngine12.so\nleak:libfbclient.so\n";

/// What the station holds when the tool starts.
enum class TStationKind {
  NoConfiguration,        // neither "SetupApp.xml" nor the legacy file
  LegacyWithoutDatabase,  // "Tavrix Setup.xml" without a "databaze" section
  MissingDatabase,        // "SetupApp.xml" names a database file that does not exist
  VersionGap,             // counters 1/15/2: no block matches, the run fails
  UnguardedError,         // counters 30/10/2 without USER_: an unguarded statement fails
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
