// One slot shared by many threads, another attachment that inserts or holds a row lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "tests/db/FirebirdTestSupport.h"

namespace {

using dbtest::EmbeddedDatabaseTest;
using namespace std::chrono_literals;

// A generous bound on waits for a background statement; it is unrelated to the lock time-out that
// the server applies.
constexpr auto kNoHang = 30s;

class ConcurrencyTest : public EmbeddedDatabaseTest {
 protected:
  // The base fixture has to run first: it creates the TFirebird, fills database_ and creates the
  // file that slot 1 then attaches to.
  void SetUp() override {
    EmbeddedDatabaseTest::SetUp();
    // Slot 1 stands for a desktop application: a second attachment to the same file.
    firebird_->SetFirebirdIndex(1);
    firebird_->SetHostName("");
    ASSERT_EQ(firebird_->OpenDatabase(1, database_), 0);
  }

  // The :id parameter is left unset here, because InsertWithNextID picks the number, stores the
  // row with it and returns it.
  int InsertJob(const std::string& protocol, int DBID = 0) {
    TFBQuery insert(firebird_->Connection(DBID));
    insert.SQL.Add("INSERT INTO Jobs (ID, PROTOCOLNUMBER, INSPECTIONSTATUS)");
    insert.SQL.Add("VALUES (:id, :protocol, 2)");
    insert.ParamByName("protocol").SetString(protocol);
    return firebird_->InsertWithNextID(DBID, "Jobs", 0, insert);
  }
};

// With 32 threads of 20 rows the numbers must be exactly 1 to 640: 640 distinct values whose
// smallest is 1 and largest is 640 leave no room for a gap.
TEST_F(ConcurrencyTest, ThirtyTwoThreadsInsertThroughSlotZeroWithoutDuplicatesOrLosses) {
  constexpr int kThreads = 32;
  constexpr int kRowsPerThread = 20;
  std::vector<std::vector<int>> ids(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is copied because the loop goes on changing it. Each thread appends only to its
    // own ids[t], and the outer vector is sized beforehand, so the lists need no lock.
    threads.emplace_back([&, t] {
      for (int row = 0; row < kRowsPerThread; ++row) {
        try {
          ids[t].push_back(InsertJob("T" + std::to_string(t) + "-" + std::to_string(row)));
        } catch (const std::exception&) {
          // An exception leaving a thread function would end the whole program, so failures are
          // counted and checked after the join.
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  std::set<int> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kRowsPerThread));
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), kThreads * kRowsPerThread);
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), kThreads * kRowsPerThread);
}

TEST_F(ConcurrencyTest, ANumberTakenByAnotherProgramIsRetriedWithAFreshOne) {
  EXPECT_EQ(InsertJob("A"), 1);
  // The other attachment takes the next two numbers behind the cache's back.
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID) VALUES (2)", 1);
  // Number 1 came from the first insert, so 2 and then 3 would be tried next; both are taken now
  // and the insert has to arrive at 4.
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID) VALUES (3)", 1);
  EXPECT_EQ(InsertJob("B"), 4);
  EXPECT_EQ(InsertJob("C"), 5);
  // A reserved number also moves the sequence on: after 9000000 the next insert gets 9000001, not
  // 6.
  EXPECT_EQ(firebird_->ReservedID("Jobs", 9000000), 9000000);
  EXPECT_EQ(InsertJob("D"), 9000001);
}

// Firebird reports a duplicate primary key and a duplicate in another unique column with the same
// error code, so a retry must not rest on that code alone: a fresh ID would never cure a repeated
// protocol number.
TEST_F(ConcurrencyTest, ARefusalOfAnotherKeyIsNotRetried) {
  dbtest::Exec(*firebird_, "ALTER TABLE Jobs ADD CONSTRAINT UQ_PROTOCOL UNIQUE (PROTOCOLNUMBER)");
  EXPECT_EQ(InsertJob("SAME"), 1);
  try {
    InsertJob("SAME");
    FAIL() << "a duplicate protocol number was stored";
  } catch (const EFBError& error) {
    EXPECT_TRUE(error.Has(isc_unique_key_violation)) << error.what();
  }
  // The refused insert used up no number, so the next row still gets 2.
  EXPECT_EQ(InsertJob("OTHER"), 2);
}

TEST_F(ConcurrencyTest, AWriterMeetingARowLockFailsAfterTheTimeOutAndAReaderDoesNotWait) {
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID, INSPECTIONSTATUS) VALUES (1, 2)");
  // The lock belongs to this query's transaction on slot 1 and must outlive both the reader and
  // the writer below; lock.Close() ends it.
  TFBQuery lock(firebird_->Connection(1));
  lock.SQL.Add("SELECT ID FROM Jobs WHERE ID = 1 WITH LOCK");
  lock.Open();
  // WITH LOCK locks the rows it fetches, so an empty result would mean that nothing is locked and
  // the rest proves nothing.
  ASSERT_FALSE(lock.Eof());

  // Firebird keeps row versions, so a plain SELECT gets the last committed value, 2, without
  // waiting for the lock.
  auto reader = std::async(std::launch::async, [&] {
    TFBQuery read(firebird_->Connection(0));
    read.SQL.Add("SELECT INSPECTIONSTATUS FROM Jobs WHERE ID = 1");
    read.Open();
    return read.Field(0).AsInteger();
  });
  ASSERT_EQ(reader.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(reader.get(), 2);

  auto writer = std::async(std::launch::async, [&] {
    TFBQuery write(firebird_->Connection(0));
    write.SQL.Add("UPDATE Jobs SET INSPECTIONSTATUS = 4 WHERE ID = 1");
    write.ExecSQL();
  });
  // The wait comes before get(), which has no time limit of its own.
  ASSERT_EQ(writer.wait_for(kNoHang), std::future_status::ready);
  try {
    // get() rethrows on this thread what the update threw on the other; reaching FAIL means that
    // the update went through.
    writer.get();
    FAIL() << "the update passed a held row lock";
  } catch (const EFBError& error) {
    EXPECT_TRUE(error.Has(isc_update_conflict)) << error.what();
  }
  lock.Close();
  // The same update as before, now with the lock gone; an exception here would fail the test.
  dbtest::Exec(*firebird_, "UPDATE Jobs SET INSPECTIONSTATUS = 4 WHERE ID = 1");
}

TEST_F(ConcurrencyTest, CloseWhileAnotherThreadHoldsACursorFailsThatCursorCleanly) {
  for (int id = 1; id <= 3; ++id) InsertJob("X" + std::to_string(id), 1);
  TFBQuery cursor(firebird_->Connection(1));
  cursor.SQL.Add("SELECT ID FROM Jobs");
  cursor.Open();
  firebird_->CloseDatabase(1);
  EXPECT_FALSE(firebird_->IsDatabaseOpen(1));
  // The cursor outlived its attachment, so the next fetch must end in an EFBError, and the Close
  // after it must not throw.
  EXPECT_THROW(cursor.Next(), EFBError);
  cursor.Close();
  ASSERT_EQ(firebird_->OpenDatabase(1, database_), 0);
  // The three rows were committed by their inserts, so they survive the close and are counted
  // through the new attachment.
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs", 1), 3);
}

}  // namespace
