// Connection slots of TFirebird: settings, result codes and the create / open / drop / close
// operations on the embedded engine.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "tavrix_deploy.h"
#include "tests/db/FirebirdTestSupport.h"
#include "tests/support/TestStation.h"

namespace {

using dbtest::ClientLibrary;
using dbtest::EmbeddedDatabaseTest;

// The getters without an argument read the current slot, so the loop has to select each slot
// first. IsDatabaseOpen takes the slot number itself.
TEST(FirebirdSlots, CreationFillsEverySlotWithDefaultsAndLeavesSlotFiveCurrent) {
  TFirebird firebird;
  EXPECT_EQ(firebird.FirebirdIndex(), 5);
  EXPECT_EQ(firebird.HostName(), "localhost");
  EXPECT_EQ(firebird.Protocol(), "firebird-2.5");
  for (int slot = 0; slot < TFirebird::kSlotCount; ++slot) {
    firebird.SetFirebirdIndex(slot);
    EXPECT_EQ(firebird.UserName(), "SYSDBA") << slot;
    EXPECT_EQ(firebird.Password(), tavrix::deploy::kDefaultDbPassword) << slot;
    EXPECT_EQ(firebird.CodePage(), "WIN1250") << slot;
    EXPECT_EQ(firebird.HostName(), "localhost") << slot;
    EXPECT_EQ(firebird.HostPort(), 3050) << slot;
    EXPECT_EQ(firebird.PageSize(), 8192) << slot;
    EXPECT_EQ(firebird.Database(), "") << slot;
    EXPECT_EQ(firebird.FBLibrary(), "") << slot;
    EXPECT_EQ(firebird.LastError(), 0) << slot;
    EXPECT_FALSE(firebird.IsDatabaseOpen(slot)) << slot;
  }
}

TEST(FirebirdSlots, PropertiesActOnTheCurrentSlotAndFBLibraryOnAllSix) {
  TFirebird firebird;
  firebird.SetFirebirdIndex(2);
  firebird.SetHostName("server");
  firebird.SetHostPort(3051);
  // Writes the code into slot 2 only. Slot 3 must still say "No Errors", and going back to slot 2
  // must give the text of 49.
  firebird.SetLastError(49);
  firebird.SetFBLibrary("/opt/fb/libfbclient.so");
  firebird.SetFirebirdIndex(3);
  EXPECT_EQ(firebird.HostName(), "localhost");
  EXPECT_EQ(firebird.LastErr(), "No Errors");
  EXPECT_EQ(firebird.FBLibrary(), "/opt/fb/libfbclient.so");
  firebird.SetFirebirdIndex(2);
  EXPECT_EQ(firebird.HostName(), "server");
  EXPECT_EQ(firebird.HostPort(), 3051);
  EXPECT_EQ(firebird.LastErr(), "Drop Database: Database not found");
  // A number outside 0 to 5 stands for slot 0.
  firebird.SetFirebirdIndex(9);
  EXPECT_EQ(firebird.FirebirdIndex(), 0);
}

// The table has gaps: 2 lies within its range of codes and still gives an empty text, as does the
// negative code.
TEST(FirebirdSlots, LastErrGivesTheTableTextAndNothingForOtherCodes) {
  const std::pair<int, const char*> texts[] = {
      {0, "No Errors"},
      {34, "Open Database: Library not found"},
      {66, "Alter Table: Table not exists"},
      {82, "Delete Trigger: Trigger not deleted"},
      {2, ""},
      {-1, ""},
  };
  TFirebird firebird;
  for (const auto& [code, text] : texts) {
    firebird.SetLastError(code);
    EXPECT_EQ(firebird.LastErr(), text) << code;
  }
}

// The comparison is exact and case-sensitive, so even the loopback address and an empty host count
// as network. The query also changes state: it makes the slot it was asked about current.
TEST(FirebirdSlots, IsNetworkDatabaseIsFalseOnlyForExactlyLocalhostAndPicksTheSlot) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", false}, {"", true}, {"LOCALHOST", true}, {"127.0.0.1", true}, {"srv", true}};
  TFirebird firebird;
  for (const auto& [host, network] : cases) {
    firebird.SetFirebirdIndex(4);
    firebird.SetHostName(host);
    EXPECT_EQ(firebird.IsNetworkDatabase(4), network) << host;
    EXPECT_EQ(firebird.FirebirdIndex(), 4);
  }
  // Without an argument the query takes slot 0, whose host is still the default "localhost"
  // because the loop changed slot 4 alone. The current slot moves from 4 to 0 with it.
  EXPECT_FALSE(firebird.IsNetworkDatabase());
  EXPECT_EQ(firebird.FirebirdIndex(), 0);
}

TEST(FirebirdSlots, OpenWithoutLibraryGives33AndWithAMissingOrBrokenOneGives34) {
  testsupport::TTestStation station;
  // A file that exists but cannot be loaded as a library must end with the same code as a missing
  // one.
  station.WriteFile("notalibrary.so", "plain text");
  const std::pair<std::string, int> cases[] = {
      {"", 33},
      {station.PathOf("missing.so"), 34},
      {station.PathOf("notalibrary.so"), 34},
  };
  TFirebird firebird;
  for (const auto& [library, code] : cases) {
    firebird.SetFBLibrary(library);
    EXPECT_EQ(firebird.OpenDatabase(1, station.PathOf("X.FDB")), code) << library;
    // Even an open that stops before any connection leaves its slot current and its code in
    // LastError.
    EXPECT_EQ(firebird.FirebirdIndex(), 1);
    EXPECT_EQ(firebird.LastError(), code);
    EXPECT_FALSE(firebird.IsDatabaseOpen(1));
  }
}

// One overload of OpenDatabase with the state its slot must have afterwards. The fields from slot
// on are expected values, not inputs; the inputs are fixed inside the lambda.
struct OverloadCase {
  const char* member;
  std::function<int(TFirebird&)> call;
  // Overloads without a slot number work on slot 0, so their rows expect 0.
  int slot;
  const char* host;
  int port;
  const char* user;
  const char* password;  // nullptr: the default stays
  const char* database;
};

// Every member writes the settings it names into its slot before the core runs; without a
// client library the core stops at once with 33, so only the writes remain to be seen. The
// slot's port is 4000 before each call.
TEST(FirebirdSlots, OverloadsWriteTheirSettingsIntoTheirSlot) {
  const OverloadCase cases[] = {
      {"Open(DBID, host, port, name, user, password)",
       [](TFirebird& f) { return f.OpenDatabase(2, "h", 3051, "D", "u", "p"); }, 2, "h", 3051, "u",
       "p", "D"},
      {"Open(DBID, name, user, password)",
       [](TFirebird& f) { return f.OpenDatabase(3, "D", "u", "p"); }, 3, "localhost", 4000, "u",
       "p", "D"},
      {"Open(DBID, host, name)", [](TFirebird& f) { return f.OpenDatabase(4, "h", "D"); }, 4, "h",
       4000, "SYSDBA", nullptr, "D"},
      {"Open(host, port, name, user, password)",
       [](TFirebird& f) { return f.OpenDatabase("h", 3052, "D", "u", "p"); }, 0, "h", 3052, "u",
       "p", "D"},
      {"Open(host, name, user, password)",
       [](TFirebird& f) { return f.OpenDatabase("h", "D", "u", "p"); }, 0, "h", 3050, "u", "p",
       "D"},
      {"Open(name, user, password)", [](TFirebird& f) { return f.OpenDatabase("D", "u", "p"); }, 0,
       "localhost", 4000, "u", "p", "D"},
      {"Open(host, name)", [](TFirebird& f) { return f.OpenDatabase("h", "D"); }, 0, "h", 4000,
       "SYSDBA", nullptr, "D"},
      // The core stores the name only once it has a library.
      {"Open(DBID, name)", [](TFirebird& f) { return f.OpenDatabase(5, "D"); }, 5, "localhost",
       4000, "SYSDBA", nullptr, ""},
      {"Open(name)", [](TFirebird& f) { return f.OpenDatabase("D"); }, 0, "localhost", 4000,
       "SYSDBA", nullptr, ""},
  };
  for (const OverloadCase& c : cases) {
    // A new object for each row keeps the settings written by one overload from passing for those
    // of the next.
    TFirebird firebird;
    firebird.SetFirebirdIndex(c.slot);
    // 4000 differs from the default 3050, which tells a written port from an untouched one.
    // Open(host, name, user, password) sets the port back to 3050, while Open(host, name) leaves
    // 4000.
    firebird.SetHostPort(4000);
    // Makes some other slot current before the call, so the index check below can pass only if the
    // overload itself selected its slot. For slot 0 that is 1, for the rest it is 0.
    firebird.SetFirebirdIndex(c.slot == 0 ? 1 : 0);
    EXPECT_EQ(c.call(firebird), 33) << c.member;
    EXPECT_EQ(firebird.FirebirdIndex(), c.slot) << c.member;
    EXPECT_EQ(firebird.HostName(), c.host) << c.member;
    EXPECT_EQ(firebird.HostPort(), c.port) << c.member;
    EXPECT_EQ(firebird.UserName(), c.user) << c.member;
    EXPECT_EQ(firebird.Password(),
              c.password != nullptr ? c.password : tavrix::deploy::kDefaultDbPassword)
        << c.member;
    EXPECT_EQ(firebird.Database(), c.database) << c.member;
  }
}

// The first six fields go into a TFirebirdSetting; expected is the whole statement, compared
// character by character. Page size and code page are the same for each row and are set in the
// loop.
struct StatementCase {
  const char* protocol;
  const char* host;
  std::uint16_t port;
  const char* database;
  const char* user;
  const char* password;
  std::string expected;
};

// The target takes one of three forms. Port 3050 gives 'srv:path', another port gives
// 'srv/3051:path', and an empty host or the protocol "firebirdd-2.5" gives the path alone, even
// with the host "localhost". A single quote inside a value is doubled, so O'Brien becomes
// 'O''Brien' and cannot end the literal early.
TEST(CreateDatabaseStatement, QuotesTargetUserAndPasswordAndEndsWithPageSizeAndCharset) {
  // Needed for the row with an empty host: there the path is local, and C:\DATA\T.FDB turns into
  // drive_c/DATA/T.FDB below the station's folder. With a host the Windows path goes out
  // unchanged, since it is meant for the other machine.
  testsupport::TTestStation station;
  const StatementCase cases[] = {
      {"firebird-2.5", "srv", 3050, "C:\\DATA\\TAVRIX.FDB", "SYSDBA", "pw",
       "CREATE DATABASE 'srv:C:\\DATA\\TAVRIX.FDB' USER 'SYSDBA' PASSWORD 'pw' PAGE_SIZE 8192 "
       "DEFAULT CHARACTER SET WIN1250"},
      {"firebird-2.5", "srv", 3050, "C:\\O'Neil\\A.FDB", "O'Brien", "p'w",
       "CREATE DATABASE 'srv:C:\\O''Neil\\A.FDB' USER 'O''Brien' PASSWORD 'p''w' PAGE_SIZE 8192 "
       "DEFAULT CHARACTER SET WIN1250"},
      {"firebird-2.5", "srv", 3051, "/srv/T.FDB", "SYSDBA", "pw",
       "CREATE DATABASE 'srv/3051:/srv/T.FDB' USER 'SYSDBA' PASSWORD 'pw' PAGE_SIZE 8192 "
       "DEFAULT CHARACTER SET WIN1250"},
      {"firebird-2.5", "", 3050, "C:\\DATA\\T.FDB", "SYSDBA", "pw",
       "CREATE DATABASE '" + station.Folder() +
           "drive_c/DATA/T.FDB' USER 'SYSDBA' PASSWORD 'pw' PAGE_SIZE 8192 DEFAULT CHARACTER SET "
           "WIN1250"},
      {"firebirdd-2.5", "localhost", 3050, "/srv/T.FDB", "SYSDBA", "pw",
       "CREATE DATABASE '/srv/T.FDB' USER 'SYSDBA' PASSWORD 'pw' PAGE_SIZE 8192 DEFAULT "
       "CHARACTER SET WIN1250"},
  };
  for (const StatementCase& c : cases) {
    TFirebirdSetting setting;
    setting.Protocol = c.protocol;
    setting.HostName = c.host;
    setting.HostPort = c.port;
    setting.Database = c.database;
    setting.UserName = c.user;
    setting.Password = c.password;
    setting.PageSize = 8192;
    setting.CodePage = "WIN1250";
    EXPECT_EQ(CreateDatabaseStatement(setting), c.expected);
  }
}

// Runs TFirebird on the embedded engine with files in a station folder of its own. station_ is
// declared before firebird_ and so outlives it, which keeps the folder in place until the slots
// are gone.
class EmbeddedSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firebird_.SetFBLibrary(ClientLibrary());
    // This protocol makes the target a plain path, so no server is needed although the host name
    // keeps its default "localhost".
    firebird_.SetProtocol("firebirdd-2.5");
  }

  testsupport::TTestStation station_;
  TFirebird firebird_;
};

TEST_F(EmbeddedSlotTest, CreateMakesMissingDirectoriesAndLeavesTheSlotOpen) {
  // None of a, b and c exists yet; the create has to make the whole chain before the engine can
  // write the file.
  const std::string path = station_.PathOf("a/b/c/TAVRIX.FDB");
  EXPECT_EQ(firebird_.CreateDatabase(path), 0);
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
  EXPECT_TRUE(Poco::File(path).exists());
  // The slot keeps the path exactly as it was passed in.
  EXPECT_EQ(firebird_.Database(), path);
  EXPECT_EQ(firebird_.LastErr(), "No Errors");
}

TEST_F(EmbeddedSlotTest, CreateAcceptsTheWindowsFormAndAPathWithQuotes) {
  EXPECT_EQ(firebird_.CreateDatabase("C:\\DATA\\TAVRIX.FDB"), 0);
  EXPECT_TRUE(station_.Exists("drive_c/DATA/TAVRIX.FDB"));
  const std::string quoted = station_.PathOf("O'Brien's \"data\"/T.FDB");
  // Slot 0 is still open on the first database here, so a create must also work on a slot that is
  // in use.
  EXPECT_EQ(firebird_.CreateDatabase(quoted), 0);
  firebird_.CloseDatabase(0);
  // Create puts the path into a quoted statement and open does not have to, so reopening the same
  // name shows that both reach the same file.
  EXPECT_EQ(firebird_.OpenDatabase(quoted), 0);
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
}

TEST_F(EmbeddedSlotTest, CreateRefusesABareNameAnUncreatableDirectoryAndAnExistingFile) {
  // A plain file stands where the third case needs a directory, so the directory below it cannot
  // be made and the result is 17.
  station_.WriteFile("plainfile", "x");
  const std::string existing = station_.PathOf("E.FDB");
  ASSERT_EQ(firebird_.CreateDatabase(existing), 0);
  // The file has to exist but not be open: the last case is about the file alone, and the loop
  // expects a closed slot after each refusal.
  firebird_.CloseDatabase(0);
  const struct {
    std::string path;
    int code;
    const char* text;
  } cases[] = {
      {"TAVRIX.FDB", 18, "Create Database: Invalid directory"},
      {"", 18, "Create Database: Invalid directory"},
      {station_.PathOf("plainfile/sub/T.FDB"), 17, "Create Database: Directory not created"},
      {existing, 19, "Create Database: Database not created"},
  };
  // The codes mark how far the create gets. A path without a directory stops at 18, a directory
  // that cannot be made at 17, and an existing file is refused by the create itself with 19, so
  // the old database is not overwritten.
  for (const auto& c : cases) {
    EXPECT_EQ(firebird_.CreateDatabase(c.path), c.code) << c.path;
    EXPECT_EQ(firebird_.LastErr(), c.text) << c.path;
    EXPECT_FALSE(firebird_.IsDatabaseOpen());
  }
}

TEST_F(EmbeddedSlotTest, OpenOfAMissingFileGivesOneAndCloseClosesOnlyItsSlot) {
  EXPECT_EQ(firebird_.OpenDatabase(station_.PathOf("missing.FDB")), 1);
  EXPECT_EQ(firebird_.LastErr(), "Database not opened");
  const std::string path = station_.PathOf("T.FDB");
  ASSERT_EQ(firebird_.CreateDatabase(path), 0);
  firebird_.SetFirebirdIndex(2);
  // An empty host name makes the target of slot 2 a local path as well.
  firebird_.SetHostName("");
  // Slot 2 attaches to the file that slot 0 already holds open, so the close below can be seen to
  // end one attachment and spare the other.
  ASSERT_EQ(firebird_.OpenDatabase(2, path), 0);
  firebird_.CloseDatabase(2);
  EXPECT_FALSE(firebird_.IsDatabaseOpen(2));
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
  // Any number other than 1 to 5 picks slot 0.
  EXPECT_TRUE(firebird_.IsDatabaseOpen(7));
  // Closing follows the same rule as the query: -1 is outside 1 to 5 and therefore closes slot 0.
  firebird_.CloseDatabase(-1);
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
}

TEST_F(EmbeddedSlotTest, ExclusiveAccessReconnectsAndSkipsAttachmentsWithoutAProgram) {
  ASSERT_EQ(firebird_.CreateDatabase(station_.PathOf("T.FDB")), 0);
  // A left-over entry shows that the check empties the list first; otherwise users of an earlier
  // check would be reported again.
  ConnectedUsers.push_back({"stale", "", ""});
  // The engine's own attachments and this process's embedded ones name no program.
  EXPECT_TRUE(firebird_.IsExclusiveAccess("127.0.0.1", "T.FDB", "OTHER.EXE"));
  EXPECT_TRUE(ConnectedUsers.empty());
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
  // A reconnect that fails reaches the caller.
  firebird_.SetFirebirdIndex(0);
  // Changes just the stored name, while the connection still stands on T.FDB. The check reconnects
  // with the slot's settings, so it now runs into the missing file, throws and leaves the slot
  // closed.
  firebird_.SetDatabase(station_.PathOf("missing.FDB"));
  EXPECT_THROW(firebird_.IsExclusiveAccess("127.0.0.1", "T.FDB", "OTHER.EXE"), EFBError);
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
}

TEST_F(EmbeddedSlotTest, OpenWithoutALibraryLeavesTheOpenSlotUntouched) {
  const std::string path = station_.PathOf("T.FDB");
  ASSERT_EQ(firebird_.CreateDatabase(path), 0);
  // Clears the library setting on all slots, including the one in use, but does not end the
  // connection that is already open.
  firebird_.SetFBLibrary("");
  // The test for a library comes before the old connection is closed and before the new name is
  // stored. That is why the slot is still open below and still names the first path.
  EXPECT_EQ(firebird_.OpenDatabase(station_.PathOf("other.FDB")), 33);
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
  EXPECT_EQ(firebird_.Database(), path);
  std::vector<std::string> tables{"stale"};
  // The old connection still answers. The result 0 with an emptied list shows that the call clears
  // what the caller passed in and that a new database lists no tables.
  EXPECT_EQ(firebird_.GetListTables(tables), 0);
  EXPECT_TRUE(tables.empty());
}

TEST_F(EmbeddedSlotTest, DropDeletesOnlyWithAnEmptyHostName) {
  const std::string path = station_.PathOf("T.FDB");
  ASSERT_EQ(firebird_.CreateDatabase(path), 0);
  // This form uses the slot's own host name, still "localhost", and is refused although the engine
  // is embedded. What counts is the empty host name, not the protocol.
  EXPECT_EQ(firebird_.DropDatabase(path), 50);
  EXPECT_TRUE(Poco::File(path).exists());
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
  // Passing the empty host name allows the deletion. The slot was open on the file and is closed
  // by it.
  EXPECT_EQ(firebird_.DropDatabase("", path), 0);
  EXPECT_FALSE(Poco::File(path).exists());
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
  // The file is gone by now, yet the answer is 50 again and not the 49 that stands for a database
  // not found.
  EXPECT_EQ(firebird_.DropDatabase(path), 50);
  EXPECT_EQ(firebird_.LastErr(), "Drop Database: Database not deleted");
}

TEST_F(EmbeddedSlotTest, DropWithOnlyASlotNumberTakesTheSlotsDatabase) {
  firebird_.SetFirebirdIndex(3);
  // The drop below gets a slot number only, so the empty host name that permits it must already be
  // in the slot.
  firebird_.SetHostName("");
  const std::string path = station_.PathOf("three/T.FDB");
  ASSERT_EQ(firebird_.CreateDatabase(3, path), 0);
  // Moves away from slot 3, so that finding 3 current afterwards shows that the drop selected its
  // slot.
  firebird_.SetFirebirdIndex(0);
  EXPECT_EQ(firebird_.DropDatabase(3), 0);
  EXPECT_EQ(firebird_.FirebirdIndex(), 3);
  EXPECT_FALSE(Poco::File(path).exists());
}

TEST(FirebirdService, FollowsSlotZerosProtocolUnlessTheSeamForcesAnAnswer) {
  TFirebird firebird;
  firebird.SetProtocol("firebirdd-2.5");
  // Compared with the platform's own answer and not with a fixed value, because whether a service
  // runs depends on the machine. The flag is true for the embedded protocol and false for the
  // server one.
  EXPECT_EQ(firebird.IsServiceRunning(), platform::FirebirdServiceRunning(true));
  firebird.SetProtocol("firebird-2.5");
  EXPECT_EQ(firebird.IsServiceRunning(), platform::FirebirdServiceRunning(false));
  // With both forced answers tried, one of them must differ from what the platform reports, so the
  // override cannot pass by coincidence.
  firebird.SetServiceRunningOverride(false);
  EXPECT_FALSE(firebird.IsServiceRunning());
  firebird.SetServiceRunningOverride(true);
  EXPECT_TRUE(firebird.IsServiceRunning());
  // An empty optional removes the override, and the answer follows the protocol again.
  firebird.SetServiceRunningOverride(std::nullopt);
  EXPECT_EQ(firebird.IsServiceRunning(), platform::FirebirdServiceRunning(false));
}

TEST(FirebirdHostHelpers, AddressIsDottedAndNameLookupOfEmptyIsEmpty) {
  TFirebird firebird;
  const std::string address = firebird.GetIPAddress();
  EXPECT_FALSE(address.empty());
  // Three dots are the mark of a dotted IPv4 address; the numbers themselves differ from machine
  // to machine.
  EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
  EXPECT_EQ(firebird.GetNameFromIP(""), "");
  // The name found depends on the resolver of the machine, so the test asks only that there is
  // one.
  EXPECT_FALSE(firebird.GetNameFromIP("127.0.0.1").empty());
}

}  // namespace
