// Slot 0's pool through a Firebird server of the test's own that stops and starts again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "tests/db/FirebirdTestSupport.h"
#include "tests/db/OwnFirebirdServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kNoHang = 30s;
constexpr auto kCheckAfter = 100ms;

class PoolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    password_ = dbtest::ServerPassword();
    ASSERT_FALSE(password_.empty()) << "the SYSDBA password of the server is not readable";
    ASSERT_TRUE(server_.Start()) << "the test's own Firebird server did not start";
    firebird_.SetFBLibrary(dbtest::ClientLibrary());
    firebird_.SetPoolOptions({.bound = 8, .check_after = kCheckAfter});
    // The test's server runs without the installation's character set library: the engine's
    // built-in UTF8 serves.
    firebird_.SetFirebirdIndex(0);
    firebird_.SetCodePage("UTF8");
    firebird_.SetFirebirdIndex(1);
    firebird_.SetCodePage("UTF8");
    path_ = server_.Folder() + "RESTART.FDB";
    ASSERT_EQ(firebird_.CreateDatabase(0, "127.0.0.1", server_.Port(), path_, "SYSDBA", password_),
              0)
        << firebird_.LastErr();
    dbtest::Exec(firebird_, "CREATE TABLE Jobs (ID INTEGER NOT NULL PRIMARY KEY)");
  }

  // A round of four tablets, each inserting and counting; gives the failures.
  int Burst(int round) {
    std::vector<std::future<void>> tablets;
    for (int t = 0; t < 4; ++t) {
      tablets.push_back(std::async(std::launch::async, [this, round, t] {
        dbtest::Exec(firebird_,
                     "INSERT INTO Jobs (ID) VALUES (" + std::to_string(round * 10 + t) + ")");
        dbtest::CountRows(firebird_, "Jobs");
      }));
    }
    int failures = 0;
    for (auto& tablet : tablets) {
      if (tablet.wait_for(kNoHang) != std::future_status::ready) return -1;
      try {
        tablet.get();
      } catch (const EFBError&) {
        ++failures;
      }
    }
    return failures;
  }

  // Attachments to the database other than the counting one, as the server counts them.
  int ServerAttachments() {
    if (firebird_.OpenDatabase(1, "127.0.0.1", server_.Port(), path_, "SYSDBA", password_) != 0) {
      return -1;
    }
    TFBQuery query(firebird_.Connection(1));
    query.SQL.Add("SELECT COUNT(*) FROM MON$ATTACHMENTS");
    query.SQL.Add("WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
    query.Open();
    const int count = query.Field(0).AsInteger();
    query.Close();
    firebird_.CloseDatabase(1);
    return count;
  }

  // IsDatabaseOpen as a request asks it, once the pool's last contact is old enough to check.
  bool OpenAsARequestSeesIt() {
    std::this_thread::sleep_for(kCheckAfter + 20ms);
    auto open = std::async(std::launch::async, [this] { return firebird_.IsDatabaseOpen(); });
    EXPECT_EQ(open.wait_for(kNoHang), std::future_status::ready);
    return open.get();
  }

  dbtest::TOwnFirebirdServer server_;
  TFirebird firebird_;
  std::string password_;
  std::string path_;
};

TEST_F(PoolServerTest, AfterTheServerRestartsTheFirstRequestSucceedsWithoutALeak) {
  ASSERT_EQ(Burst(1), 0);
  const int before = ServerAttachments();
  EXPECT_EQ(before, firebird_.AttachmentCount());
  EXPECT_GE(before, 1);

  ASSERT_TRUE(server_.Stop());
  EXPECT_FALSE(OpenAsARequestSeesIt());
  EXPECT_EQ(firebird_.GetNextID("Jobs"), -1);
  EXPECT_EQ(Burst(2), 4);
  EXPECT_FALSE(firebird_.IsDatabaseOpen());

  ASSERT_TRUE(server_.Start());
  EXPECT_TRUE(OpenAsARequestSeesIt());
  EXPECT_EQ(firebird_.GetNextID("Jobs"), 14);
  EXPECT_EQ(Burst(3), 0);
  const int after = ServerAttachments();
  EXPECT_EQ(after, firebird_.AttachmentCount());
  EXPECT_LE(after, 4);
}

TEST_F(PoolServerTest, AStatementThatFindsTheServerGoneClosesThePoolUntilItIsBack) {
  ASSERT_EQ(Burst(1), 0);
  ASSERT_TRUE(server_.Stop());
  // No check has run yet: the statement itself finds the server gone.
  EXPECT_THROW(dbtest::CountRows(firebird_, "Jobs"), EFBError);
  EXPECT_FALSE(firebird_.IsDatabaseOpen());
  EXPECT_EQ(firebird_.AttachmentCount(), 0);
  ASSERT_TRUE(server_.Start());
  EXPECT_TRUE(OpenAsARequestSeesIt());
  EXPECT_EQ(dbtest::CountRows(firebird_, "Jobs"), 4);
}

}  // namespace
