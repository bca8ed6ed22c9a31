// TFirebird through the Firebird server on 127.0.0.1:3050: open, create, drop, the failures of
// the connection and the attachment check. The test script starts the server.
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "tests/db/FirebirdTestSupport.h"
#include "tests/support/TestStation.h"

namespace {

using dbtest::ClientLibrary;
using namespace std::chrono_literals;

// Longest wait for an operation that must not hang; far above every time-out involved.
constexpr auto kNoHang = 30s;

// The members are destroyed in reverse order, so firebird_ lets go of its databases before folder_
// goes; folder_ must stay declared first.
class ServerDatabaseTest : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal to the set-up, and GoogleTest then skips the test body, so a
  // test runs only with a reachable server and a password that could be read.
  void SetUp() override {
    ASSERT_TRUE(platform::FirebirdServiceRunning(false))
        << "no Firebird server on 127.0.0.1:3050; start it with scripts/firebird-server.sh start";
    password_ = dbtest::ServerPassword();
    ASSERT_FALSE(password_.empty()) << "the SYSDBA password of the server is not readable";
    firebird_.SetFBLibrary(ClientLibrary());
    path_ = folder_.Path() + "SERVER.FDB";
  }

  // Works on slot 0 and returns the result code of CreateDatabase: 0 when the server made the
  // file, 19 when it refused. On 0 the slot stays open.
  int CreateOnServer(const std::string& path) {
    return firebird_.CreateDatabase(0, "localhost", 3050, path, "SYSDBA", password_);
  }

  dbtest::TServerFolder folder_;
  TFirebird firebird_;
  std::string password_;
  std::string path_;
};

TEST_F(ServerDatabaseTest, CreateLeavesTheSlotOpenAndOpenFindsTheDatabaseAgain) {
  ASSERT_EQ(CreateOnServer(path_), 0);
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
  EXPECT_EQ(firebird_.LastErr(), "No Errors");
  dbtest::Exec(firebird_, "CREATE TABLE Jobs (ID INTEGER NOT NULL PRIMARY KEY)");
  // Without this close the open below would prove nothing, because the create has left the slot
  // attached. The next ID of 1 then shows that the table made before the close is found again,
  // still empty.
  firebird_.CloseDatabase(0);
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
  ASSERT_EQ(firebird_.OpenDatabase("localhost", 3050, path_, "SYSDBA", password_), 0);
  EXPECT_EQ(firebird_.GetNextID("Jobs"), 1);
}

TEST_F(ServerDatabaseTest, CreateSendsThePathAsConfiguredQuotesIncluded) {
  const std::string folder = folder_.Path() + "O'Neil/";
  Poco::File(folder).createDirectories();
  // The server creates the file under its own account, which may differ from the one running the
  // test. chmod sets the mode regardless of the umask that applied when the directory was made.
  chmod(folder.c_str(), 0777);
  EXPECT_EQ(CreateOnServer(folder + "Q.FDB"), 0);
  // The directory rules are the server's: a missing directory fails there.
  EXPECT_EQ(CreateOnServer(folder_.Path() + "missing/X.FDB"), 19);
  // The first create left the slot open, so a closed slot here shows that a failed create does not
  // keep the earlier connection.
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
}

TEST_F(ServerDatabaseTest, OpenFailuresGiveOneWithoutAnException) {
  ASSERT_EQ(CreateOnServer(path_), 0);
  firebird_.CloseDatabase(0);
  // A port number without a listener, so the third case fails at the connection and not at the
  // login or the file.
  const std::uint16_t closed_port = testsupport::FreeTcpPort();
  const struct {
    const char* what;
    std::string host;
    std::uint16_t port;
    std::string path;
    std::string password;
  } cases[] = {
      {"wrong password", "localhost", 3050, path_, "not-the-password"},
      {"missing file", "localhost", 3050, folder_.Path() + "none.FDB", password_},
      {"nothing listens", "127.0.0.1", closed_port, path_, password_},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firebird_.OpenDatabase(c.host, c.port, c.path, "SYSDBA", c.password), 1) << c.what;
    EXPECT_EQ(firebird_.LastErr(), "Database not opened") << c.what;
    // The port of the failed attempt stays in the slot: the settings are written even if the
    // attachment then fails.
    EXPECT_EQ(firebird_.HostPort(), c.port) << c.what;
    EXPECT_FALSE(firebird_.IsDatabaseOpen()) << c.what;
  }
}

TEST_F(ServerDatabaseTest, RefusedAttachmentErrorNeverCarriesThePassword) {
  ASSERT_EQ(CreateOnServer(path_), 0);
  // Goes below TFirebird to the connection itself, because OpenDatabase reports just the code 1
  // and would hide the text and the error codes of the exception.
  TFBConnection connection;
  TFBAttachSettings settings;
  settings.target = "localhost:" + path_;
  settings.user_name = "SYSDBA";
  settings.password = "Secret-Wrong-7391";
  settings.code_page = "WIN1250";
  try {
    connection.Attach(std::make_shared<TFBClient>(ClientLibrary()), settings);
    FAIL() << "the attachment with a wrong password succeeded";
  } catch (const EFBError& error) {
    EXPECT_EQ(std::string(error.what()).find("Secret-Wrong-7391"), std::string::npos);
    EXPECT_TRUE(error.Has(isc_login)) << error.what();
  }
  EXPECT_FALSE(connection.Connected());
}

TEST_F(ServerDatabaseTest, APortThatNeverAnswersGivesUpWithinTheConnectTimeOut) {
  // Accepts connections (the backlog does) but never speaks.
  Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
  // The open runs on its own thread so that this one can limit the wait to kNoHang. The socket is
  // declared first and therefore outlives the future that uses its port.
  auto open = std::async(std::launch::async, [&] {
    return firebird_.OpenDatabase("127.0.0.1", silent.address().port(), path_, "SYSDBA", password_);
  });
  ASSERT_EQ(open.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(open.get(), 1);
}

TEST_F(ServerDatabaseTest, DropOfARemoteDatabaseGives50AndKeepsTheFile) {
  ASSERT_EQ(CreateOnServer(path_), 0);
  // The host "localhost" already counts as remote here. The refusal leaves both the file and the
  // open slot as they were.
  EXPECT_EQ(firebird_.DropDatabase("localhost", path_, "SYSDBA", password_), 50);
  EXPECT_TRUE(Poco::File(path_).exists());
  EXPECT_TRUE(firebird_.IsDatabaseOpen());
}

TEST_F(ServerDatabaseTest, ServerGoingAwayFailsStatementsAndClosesTheSlot) {
  ASSERT_EQ(CreateOnServer(path_), 0);
  dbtest::Exec(firebird_, "CREATE TABLE Jobs (ID INTEGER NOT NULL PRIMARY KEY)");
  dbtest::Exec(firebird_, "INSERT INTO Jobs (ID) VALUES (1)");
  dbtest::Exec(firebird_, "INSERT INTO Jobs (ID) VALUES (2)");
  firebird_.CloseDatabase(0);
  dbtest::TTcpProxy proxy;
  // Attaches through the proxy, so that cutting it looks like a lost server while the real one
  // keeps running for the reopen at the end.
  ASSERT_EQ(firebird_.OpenDatabase("127.0.0.1", proxy.Port(), path_, "SYSDBA", password_), 0);
  TFBQuery cursor(firebird_.Connection(0));
  cursor.SQL.Add("SELECT ID FROM Jobs ORDER BY ID");
  cursor.Open();
  // The cursor stands on the first of two rows before the cut, so the later Next has a row left to
  // ask for.
  ASSERT_FALSE(cursor.Eof());

  proxy.Cut();
  auto count = std::async(std::launch::async, [&] { return dbtest::CountRows(firebird_, "Jobs"); });
  ASSERT_EQ(count.wait_for(kNoHang), std::future_status::ready);
  // get() rethrows on this thread what the statement threw on the other one. The failed statement
  // is also what closes the slot, as the next check shows.
  EXPECT_THROW(count.get(), EFBError);
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
  EXPECT_THROW(cursor.Next(), EFBError);
  // GetNextID reports the lost connection as -1, where the statement and the cursor throw.
  EXPECT_EQ(firebird_.GetNextID("Jobs"), -1);
  cursor.Close();

  // Closing after the loss must not wait for an answer that cannot come, hence the same limit as
  // for the statement.
  auto close = std::async(std::launch::async, [&] { firebird_.CloseDatabase(0); });
  ASSERT_EQ(close.wait_for(kNoHang), std::future_status::ready);
  ASSERT_EQ(firebird_.OpenDatabase("localhost", 3050, path_, "SYSDBA", password_), 0);
  EXPECT_EQ(dbtest::CountRows(firebird_, "Jobs"), 2);
}

TEST_F(ServerDatabaseTest, ExclusiveAccessIgnoresThisProgramAndCountsOthers) {
  ASSERT_EQ(CreateOnServer(path_), 0);
  std::string own = platform::OwnModulePath();
  // Keeps the file name after the last slash. Without a slash find_last_of gives npos, and npos +
  // 1 wraps to 0, which keeps the whole text.
  own = own.substr(own.find_last_of('/') + 1);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII letters.
  for (char& c : own) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(firebird_.IsExclusiveAccess("127.0.0.1", "SERVER.FDB", own));
  EXPECT_TRUE(ConnectedUsers.empty());
  EXPECT_TRUE(firebird_.IsDatabaseOpen());

  TFirebird other;
  other.SetFBLibrary(ClientLibrary());
  ASSERT_EQ(other.OpenDatabase("localhost", 3050, path_, "SYSDBA", password_), 0);
  EXPECT_TRUE(firebird_.IsExclusiveAccess("127.0.0.1", "SERVER.FDB", own));
  // The program name is foreign here, yet the answer is true: attachments to SERVER.FDB do not
  // count for another database name.
  EXPECT_TRUE(firebird_.IsExclusiveAccess("127.0.0.1", "ANOTHER.FDB", "OTHER.EXE"));

  // Seen as another program, both attachments of this process count.
  EXPECT_FALSE(firebird_.IsExclusiveAccess("127.0.0.1", "SERVER.FDB", "OTHER.EXE"));
  // One entry is the attachment of firebird_ and one that of other; both come from this process
  // and so carry the same host, address and program name.
  ASSERT_EQ(ConnectedUsers.size(), 2u);
  for (const RConnectedUsers& user : ConnectedUsers) {
    EXPECT_EQ(user.HostName, "Tento počítač");
    EXPECT_EQ(user.IPAddress, "127.0.0.1");
    EXPECT_EQ(user.AppName, "Aplikace " + own);
  }
}

}  // namespace
