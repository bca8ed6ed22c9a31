// Slot 0 as a pool of attachments: reads in the reused read-only transaction, tablets that do
// not wait for one another, attachments that follow the load, and the pool's closing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "tests/db/FirebirdTestSupport.h"

namespace {

using dbtest::EmbeddedDatabaseTest;
using namespace std::chrono_literals;

constexpr auto kNoHang = 30s;
constexpr const char* kCurrentTransaction = "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE";

// Lets `count` threads wait until all of them have arrived.
class TGate {
 public:
  explicit TGate(int count) : left_(count) {}
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) arrived_.notify_all();
    opened_.wait(lock, [this] { return open_; });
  }
  void WaitAllArrived() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return left_ <= 0; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable opened_;
  int left_;
  bool open_ = false;
};

int ReadInteger(TFirebird& firebird, const std::string& sql, int DBID = 0) {
  TFBQuery query(firebird.Connection(DBID));
  query.SQL.Add(sql);
  query.Open();
  return query.Field(0).AsInteger();
}

// Attachments of other programs and of slot 0, as the engine counts them from slot 1.
int AttachmentsSeenBySlotOne(TFirebird& firebird) {
  return ReadInteger(firebird,
                     "SELECT COUNT(*) FROM MON$ATTACHMENTS "
                     "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0",
                     1);
}

class PoolTest : public EmbeddedDatabaseTest {
 protected:
  void SetUp() override {
    EmbeddedDatabaseTest::SetUp();
    // Slot 1 stands for a desktop application: a second attachment to the same file.
    firebird_->SetFirebirdIndex(1);
    firebird_->SetHostName("");
    ASSERT_EQ(firebird_->OpenDatabase(1, database_), 0);
    ReopenPool({});
  }

  // Slot 0 anew as a pool; a bound left at 1 gives the tests' usual pool of 8.
  void ReopenPool(TFBPoolOptions options) {
    if (options.bound == 1) options.bound = 8;
    firebird_->CloseDatabase(0);
    firebird_->SetPoolOptions(options);
    ASSERT_EQ(firebird_->OpenDatabase(0, database_), 0);
  }

  int InsertJob(const std::string& protocol) {
    TFBQuery insert(firebird_->Connection(0));
    insert.SQL.Add("INSERT INTO Jobs (ID, PROTOCOLNUMBER, INSPECTIONSTATUS)");
    insert.SQL.Add("VALUES (:id, :protocol, 2)");
    insert.ParamByName("protocol").SetString(protocol);
    return firebird_->InsertWithNextID("Jobs", 0, insert);
  }

  // Lets `count` threads each hold an open cursor of slot 0 and runs `meanwhile` on this thread
  // once all of them hold theirs.
  void WithCursorsHeld(int count, const std::function<void()>& meanwhile) {
    TGate gate(count);
    std::vector<std::future<void>> threads;
    for (int t = 0; t < count; ++t) {
      threads.push_back(std::async(std::launch::async, [&] {
        TFBQuery cursor(firebird_->Connection(0));
        cursor.SQL.Add("SELECT ID FROM Jobs");
        cursor.Open();
        gate.ArriveAndWait();
      }));
    }
    gate.WaitAllArrived();
    meanwhile();
    gate.Open();
    for (auto& thread : threads) {
      ASSERT_EQ(thread.wait_for(kNoHang), std::future_status::ready);
      thread.get();
    }
  }
};

TEST_F(PoolTest, CursorsShareOneReadTransactionThatSeesCommitsAtOnce) {
  // A refresh far beyond this test's statements: whatever they take, they share one transaction.
  ReopenPool({.read_refresh = 10min});
  const int first = ReadInteger(*firebird_, kCurrentTransaction);
  EXPECT_EQ(ReadInteger(*firebird_, kCurrentTransaction), first);
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID, INSPECTIONSTATUS) VALUES (7, 2)", 1);
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 1);
  EXPECT_EQ(ReadInteger(*firebird_, kCurrentTransaction), first);
  // A write runs in a transaction of its own.
  EXPECT_EQ(InsertJob("W"), 8);
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 2);
  EXPECT_EQ(ReadInteger(*firebird_, kCurrentTransaction), first);
}

TEST_F(PoolTest, TheSharedReadTransactionIsStartedAnewOnceItIsOlderThanTheRefresh) {
  ReopenPool({.read_refresh = 300ms});
  const int first = ReadInteger(*firebird_, kCurrentTransaction);
  // Past the refresh, whatever the machine's load: sleep_for waits at least as long as asked.
  std::this_thread::sleep_for(350ms);
  EXPECT_NE(ReadInteger(*firebird_, kCurrentTransaction), first);
}

TEST_F(PoolTest, CursorsThatLockOrReadTheMonitoringTablesRunInTransactionsOfTheirOwn) {
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID, INSPECTIONSTATUS) VALUES (1, 2)");
  TFBQuery lock(firebird_->Connection(0));
  lock.SQL.Add("SELECT ID FROM Jobs WHERE ID = 1 WITH LOCK");
  lock.Open();
  ASSERT_FALSE(lock.Eof());
  lock.Close();
  // The engine keeps one snapshot of the monitoring tables per transaction: each look is new.
  const char* kMine = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0";
  const int before = ReadInteger(*firebird_, kMine);
  firebird_->SetFirebirdIndex(2);
  firebird_->SetHostName("");
  ASSERT_EQ(firebird_->OpenDatabase(2, database_), 0);
  EXPECT_EQ(ReadInteger(*firebird_, kMine), before + 1);
}

TEST_F(PoolTest, ABlobReadsItsNewValueAfterAnotherAttachmentReplacedIt) {
  dbtest::Exec(*firebird_, "CREATE TABLE Photos (ID INTEGER NOT NULL PRIMARY KEY, DATA BLOB)");
  TFBQuery insert(firebird_->Connection(0));
  insert.SQL.Add("INSERT INTO Photos (ID, DATA) VALUES (1, :data)");
  insert.ParamByName("data").SetBlob(std::string(70000, 'a'));
  insert.ExecSQL();
  // A cursor of this thread keeps the reused read transaction in use all along.
  TFBQuery held(firebird_->Connection(0));
  held.SQL.Add("SELECT ID FROM Photos");
  held.Open();
  const auto read_blob = [&] {
    TFBQuery select(firebird_->Connection(0));
    select.SQL.Add("SELECT DATA FROM Photos WHERE ID = 1");
    select.Open();
    return select.Field(0).AsBlob();
  };
  EXPECT_EQ(read_blob(), std::string(70000, 'a'));
  for (const char fill : {'b', 'c'}) {
    TFBQuery update(firebird_->Connection(1));
    update.SQL.Add("UPDATE Photos SET DATA = :data WHERE ID = 1");
    update.ParamByName("data").SetBlob(std::string(70000, fill));
    update.ExecSQL();
    // A full read lets the engine collect the old record version and its blob.
    EXPECT_EQ(dbtest::CountRows(*firebird_, "Photos", 1), 1);
  }
  EXPECT_EQ(read_blob(), std::string(70000, 'c'));
}

TEST_F(PoolTest, AWriterWaitingForARowLockStallsNoOtherTablet) {
  for (int id = 1; id <= 3; ++id) InsertJob("J" + std::to_string(id));
  TFBQuery desktop(firebird_->Connection(1));
  desktop.SQL.Add("SELECT ID FROM Jobs WHERE ID = 1 WITH LOCK");
  desktop.Open();
  ASSERT_FALSE(desktop.Eof());

  auto blocked = std::async(std::launch::async, [&] {
    TFBQuery write(firebird_->Connection(0));
    write.SQL.Add("UPDATE Jobs SET INSPECTIONSTATUS = 4 WHERE ID = 1");
    write.ExecSQL();
  });
  // The other tablets read the locked row and write their own while the writer waits.
  std::vector<std::future<int>> tablets;
  for (int t = 0; t < 8; ++t) {
    tablets.push_back(std::async(std::launch::async, [&, t] {
      const int id = InsertJob("T" + std::to_string(t));
      dbtest::Exec(*firebird_,
                   "UPDATE Jobs SET INSPECTIONSTATUS = 3 WHERE ID = " + std::to_string(id));
      return ReadInteger(*firebird_, "SELECT INSPECTIONSTATUS FROM Jobs WHERE ID = 1");
    }));
  }
  for (auto& tablet : tablets) {
    ASSERT_EQ(tablet.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(tablet.get(), 2);
  }
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout)
      << "the writer was done before the other tablets: they waited for it";
  ASSERT_EQ(blocked.wait_for(kNoHang), std::future_status::ready);
  try {
    blocked.get();
    FAIL() << "the update passed a held row lock";
  } catch (const EFBError& error) {
    EXPECT_TRUE(error.Has(isc_update_conflict)) << error.what();
  }
  desktop.Close();
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 11);
}

TEST_F(PoolTest, AttachmentsGrowWithABurstAndShrinkToTwoWhenIdle) {
  ReopenPool({.idle_kept = 2, .idle_time = 300ms});
  EXPECT_EQ(AttachmentsSeenBySlotOne(*firebird_), 1);
  WithCursorsHeld(6, [&] {
    EXPECT_EQ(AttachmentsSeenBySlotOne(*firebird_), 6);
    EXPECT_EQ(firebird_->AttachmentCount(), 6);
    // A thread's second query shares its attachment. Checked while the six are busy, so that
    // none of them can have idled past the idle time meanwhile.
    TFBQuery outer(firebird_->Connection(0));
    outer.SQL.Add("SELECT ID FROM Jobs");
    outer.Open();
    EXPECT_EQ(InsertJob("inner"), 1);
    EXPECT_EQ(firebird_->AttachmentCount(), 7);
  });

  const auto deadline = std::chrono::steady_clock::now() + kNoHang;
  while (AttachmentsSeenBySlotOne(*firebird_) > 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(AttachmentsSeenBySlotOne(*firebird_), 2);
  EXPECT_EQ(firebird_->AttachmentCount(), 2);
  EXPECT_EQ(InsertJob("after"), 2);
}

TEST_F(PoolTest, AStatementWaitsForAFreeAttachmentAtTheBoundAndGivesUpAfterTheWait) {
  ReopenPool({.bound = 2, .wait_time = 200ms});
  WithCursorsHeld(2, [&] {
    auto third =
        std::async(std::launch::async, [&] { return dbtest::CountRows(*firebird_, "Jobs"); });
    ASSERT_EQ(third.wait_for(kNoHang), std::future_status::ready);
    EXPECT_THROW(third.get(), EFBError);
  });
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 0);
  EXPECT_EQ(firebird_->AttachmentCount(), 2);
}

TEST_F(PoolTest, CloseWhileStatementsRunEndsEachWithAFailureAndEmptiesThePool) {
  std::atomic<int> statements{0};
  std::vector<std::future<void>> tablets;
  for (int t = 0; t < 8; ++t) {
    tablets.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0;; ++i) {
        TFBQuery insert(firebird_->Connection(0));
        insert.SQL.Add("INSERT INTO Jobs (ID) VALUES (:id)");
        insert.ParamByName("id").SetInteger(t * 100000 + i + 1);
        insert.ExecSQL();
        dbtest::CountRows(*firebird_, "Jobs");
        ++statements;
      }
    }));
  }
  while (statements < 16) std::this_thread::sleep_for(5ms);
  firebird_->CloseDatabase(0);
  for (auto& tablet : tablets) {
    ASSERT_EQ(tablet.wait_for(kNoHang), std::future_status::ready);
    EXPECT_THROW(tablet.get(), EFBError);
  }
  EXPECT_FALSE(firebird_->IsDatabaseOpen());
  EXPECT_EQ(firebird_->AttachmentCount(), 0);
  EXPECT_EQ(AttachmentsSeenBySlotOne(*firebird_), 0);
  ASSERT_EQ(firebird_->OpenDatabase(0, database_), 0);
  EXPECT_GE(dbtest::CountRows(*firebird_, "Jobs"), 16);
}

TEST_F(PoolTest, AKeptStatementRunsAgainWithTheNewValuesAfterItsCursorWasLeftOpen) {
  for (const char* protocol : {"A", "B", "C"}) InsertJob(protocol);
  for (const char* from : {"B", "A", "C", "B"}) {
    TFBQuery query(firebird_->Connection(0));
    query.SQL.Add("SELECT PROTOCOLNUMBER FROM Jobs WHERE PROTOCOLNUMBER >= :from");
    query.SQL.Add("ORDER BY PROTOCOLNUMBER");
    query.ParamByName("from").SetString(from);
    query.Open();
    // The cursor stays open until the query goes: the next query of this text finds it closed.
    ASSERT_FALSE(query.Eof());
    EXPECT_EQ(query.Field(0).AsString(), from);
  }
}

TEST_F(PoolTest, KeptStatementsHoldNoTableFromAnotherProgramsSchemaChangeOnceThePoolIdles) {
  ReopenPool({.read_refresh = 300ms});
  dbtest::Exec(*firebird_, "CREATE TABLE Neighbours (ID INTEGER)", 1);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(dbtest::CountRows(*firebird_, "Neighbours"), 0);
  const auto deadline = std::chrono::steady_clock::now() + kNoHang;
  for (;;) {
    try {
      dbtest::Exec(*firebird_, "DROP TABLE Neighbours", 1);
      break;
    } catch (const EFBError& error) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << error.what();
      std::this_thread::sleep_for(50ms);
    }
  }
}

TEST_F(PoolTest, WithoutPoolOptionsSlotZeroStaysOneAttachmentForEveryThread) {
  firebird_->CloseDatabase(0);
  firebird_->SetPoolOptions({});
  ASSERT_EQ(firebird_->OpenDatabase(0, database_), 0);
  WithCursorsHeld(4, [&] {
    EXPECT_EQ(AttachmentsSeenBySlotOne(*firebird_), 1);
    EXPECT_EQ(firebird_->AttachmentCount(), 1);
  });
}

}  // namespace
