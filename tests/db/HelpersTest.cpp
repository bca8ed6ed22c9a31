// The table, trigger, row-number and user-setting helpers of TFirebird on an embedded database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dm_Firebird.h"
#include "tests/db/FirebirdTestSupport.h"

namespace {

using dbtest::EmbeddedDatabaseTest;

class HelpersTest : public EmbeddedDatabaseTest {
 protected:
  void InsertIds(std::initializer_list<int> ids) {
    for (const int id : ids) {
      dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID) VALUES (" + std::to_string(id) + ")");
    }
  }
};

// The next number is one above the largest ID, but at least min_prefix: 3 and 12 with 9000000 give
// 9000000, while 12 and 9000005 give 9000006. The previous number is one below the smallest ID, so
// 5 and 12 give 4. An empty table and a smallest ID of 0 both give 1.
TEST_F(HelpersTest, GetNextIDAndGetPrevIDFollowTheLargestAndSmallestId) {
  const struct {
    std::vector<int> ids;
    int min_prefix;
    int next;
    int previous;
  } cases[] = {
      {{}, 0, 1, 1},
      {{}, 9000000, 9000000, 1},
      {{3, 12}, 9000000, 9000000, 2},
      {{12, 9000005}, 9000000, 9000006, 11},
      {{5, 12}, 0, 13, 4},
      {{1, 12}, -5, 13, 0},
      {{0, 4}, 3, 5, 1},
  };
  for (const auto& c : cases) {
    // Emptying the table also shows that GetNextID follows the stored rows: after the case that
    // answers 9000006, the next one must answer 13.
    dbtest::Exec(*firebird_, "DELETE FROM Jobs");
    for (const int id : c.ids) InsertIds({id});
    EXPECT_EQ(firebird_->GetNextID("Jobs", c.min_prefix), c.next) << c.ids.size();
    // A second call gives the same number, so asking does not use it up, and neither the spelling
    // of the table name nor naming the slot changes the answer.
    EXPECT_EQ(firebird_->GetNextID(0, "jobs", c.min_prefix), c.next);
    EXPECT_EQ(firebird_->GetPrevID("Jobs"), c.previous);
  }
}

// The largest ID is 4, so the first reservation takes 5; the second would take 6 but is lifted to
// 100. Each leaves a row, which makes three rows and a next number of 101.
TEST_F(HelpersTest, ReservedIDInsertsARowHoldingOnlyTheNumber) {
  InsertIds({4});
  EXPECT_EQ(firebird_->ReservedID("Jobs"), 5);
  EXPECT_EQ(firebird_->ReservedID(0, "Jobs", 100), 100);
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 3);
  EXPECT_EQ(firebird_->GetNextID("Jobs"), 101);
}

// On a closed slot the number helpers answer -1, setting reads answer the caller's default, and
// writes and schema changes answer 1.
TEST_F(HelpersTest, ClosedSlotAnswersWithoutTheDatabase) {
  firebird_->CloseDatabase(0);
  firebird_->SetFirebirdIndex(0);
  firebird_->SetLastError(0);
  EXPECT_EQ(firebird_->GetNextID("Jobs"), -1);
  EXPECT_EQ(firebird_->ReservedID("Jobs"), -1);
  EXPECT_EQ(firebird_->GetPrevID("Jobs"), -1);
  EXPECT_EQ(firebird_->GetUserSetting("DBVer", "x"), "x");
  EXPECT_EQ(firebird_->GetUserSetting("DBVer", 7), 7);
  EXPECT_EQ(firebird_->SetUserSetting("DBVer", 8), 1);
  // The calls so far must leave the error code at 0, even SetUserSetting, which returned 1.
  // TableExists is the one that records it, because its plain false could also mean a missing
  // table.
  EXPECT_EQ(firebird_->LastError(), 0);
  EXPECT_NO_THROW(firebird_->DelUserSetting("DBVer"));
  EXPECT_FALSE(firebird_->TableExists("Jobs"));
  EXPECT_EQ(firebird_->LastError(), 1);
  // The entry put in beforehand shows that a failed listing leaves the caller's vector as it was.
  std::vector<std::string> names{"stale"};
  firebird_->SetLastError(0);
  EXPECT_EQ(firebird_->GetListTables(names), 1);
  EXPECT_EQ(firebird_->GetListTriggers("Jobs", names), 1);
  EXPECT_EQ(firebird_->CreateTable("T", "A INTEGER"), 1);
  EXPECT_EQ(firebird_->AlterTable("Jobs", "ADD A INTEGER"), 1);
  EXPECT_EQ(firebird_->DeleteTable("Jobs"), 1);
  EXPECT_EQ(firebird_->CreateTriggerEvent("Jobs", "TR", "AFTER INSERT", "E"), 1);
  EXPECT_EQ(firebird_->DeleteTriggerEvent("Jobs", "TR"), 1);
  EXPECT_FALSE(firebird_->TriggerExists("Jobs", "TR"));
  EXPECT_EQ(names, std::vector<std::string>{"stale"});
  // GetFieldIndex answers 0 when no row matches, so a closed slot is told apart by an exception.
  EXPECT_THROW(firebird_->GetFieldIndex("Jobs", "ID", "1", ""), EFBError);
}

// The type of the default selects the conversion: an integer default asks for a number, a string
// default for the text.
TEST_F(HelpersTest, UserSettingsUpdateAnExistingNameAndConvertIntegers) {
  EXPECT_EQ(firebird_->GetUserSetting("DBVer", 3), 3);
  EXPECT_EQ(firebird_->GetUserSetting(0, "DBVer", "none"), "none");
  EXPECT_EQ(firebird_->SetUserSetting("DBVer", 17), 0);
  EXPECT_EQ(firebird_->SetUserSetting(0, "DBVer", 18), 0);
  EXPECT_EQ(firebird_->GetUserSetting("DBVer", 0), 18);
  // Setting 17 and then 18 must update one row, not add a second.
  EXPECT_EQ(dbtest::CountRows(*firebird_, "UserSetting"), 1);
  EXPECT_EQ(firebird_->SetUserSetting("Poznámka", "Žluťoučký"), 0);
  EXPECT_EQ(firebird_->GetUserSetting("Poznámka", ""), "Žluťoučký");
  // Text that is not a number gives the integer default instead of an error.
  EXPECT_EQ(firebird_->GetUserSetting("Poznámka", 5), 5);
  // Setting names are matched with their case, unlike table names.
  EXPECT_EQ(firebird_->GetUserSetting("dbver", 0), 0);
  firebird_->SetUserSetting("Empty", "");
  EXPECT_EQ(firebird_->GetUserSetting("Empty", 9), 9);
  firebird_->DelUserSetting("DBVer");
  EXPECT_EQ(firebird_->GetUserSetting("DBVer", 2), 2);
}

// Creating a table that exists counts as success and answers 0. A refused CREATE answers 65,
// altering a missing table 66, and a refused ALTER of an existing table 67, here because the
// column is already there.
TEST_F(HelpersTest, SchemaHelpersCreateAlterAndDropWithTheirCodes) {
  EXPECT_TRUE(firebird_->TableExists("jobs"));
  EXPECT_TRUE(firebird_->TableExists(0, "JOBS"));
  EXPECT_FALSE(firebird_->TableExists("Nothing"));
  EXPECT_EQ(firebird_->CreateTable("Jobs", "X INTEGER"), 0);
  EXPECT_EQ(firebird_->CreateTable("Extra", "ID INTEGER NOT NULL PRIMARY KEY"), 0);
  EXPECT_EQ(firebird_->CreateTable("Broken", "ID NOSUCHTYPE"), 65);
  EXPECT_EQ(firebird_->LastErr(), "Create Table: Table not created");
  EXPECT_EQ(firebird_->AlterTable("Extra", "ADD NAME VARCHAR(20)"), 0);
  EXPECT_EQ(firebird_->AlterTable("Missing", "ADD NAME VARCHAR(20)"), 66);
  EXPECT_EQ(firebird_->AlterTable("Extra", "ADD NAME VARCHAR(20)"), 67);
  std::vector<std::string> tables;
  EXPECT_EQ(firebird_->GetListTables(tables), 0);
  // Names come back sorted and in the upper case in which Firebird stores unquoted names, without
  // the system tables.
  EXPECT_EQ(tables, (std::vector<std::string>{"EXTRA", "JOBS", "USERSETTING"}));
  EXPECT_EQ(firebird_->DeleteTable("Extra"), 0);
  EXPECT_FALSE(firebird_->TableExists("Extra"));
  // Dropping has no code for a missing table; it throws.
  EXPECT_THROW(firebird_->DeleteTable("Extra"), EFBError);
  // Not a plain name: refused before it could reach a statement.
  EXPECT_EQ(firebird_->CreateTable("T; DROP TABLE Jobs", "A INTEGER"), 65);
  EXPECT_THROW(firebird_->DeleteTable("Jobs; --"), EFBError);
  EXPECT_THROW(firebird_->GetNextID("Jobs WHERE 1=0"), EFBError);
  // Jobs is still there, so none of the refused names had an effect.
  EXPECT_TRUE(firebird_->TableExists("Jobs"));
}

// Two rows match, and the order clause decides which is first: "ID" gives 3 and "ID DESC" gives 8.
// No match gives 0, so an ID of 0 could not be told from it.
TEST_F(HelpersTest, GetFieldIndexFindsTheFirstMatchingRow) {
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID, PROTOCOLNUMBER) VALUES (8, 'Škoda')");
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID, PROTOCOLNUMBER) VALUES (3, 'Škoda')");
  EXPECT_EQ(firebird_->GetFieldIndex("Jobs", "PROTOCOLNUMBER", "Škoda", "ID"), 3);
  EXPECT_EQ(firebird_->GetFieldIndex("Jobs", "protocolnumber", "Škoda", "ID DESC"), 8);
  EXPECT_EQ(firebird_->GetFieldIndex("Jobs", "PROTOCOLNUMBER", "Tatra", ""), 0);
  EXPECT_THROW(firebird_->GetFieldIndex("Jobs", "NOSUCH", "x", ""), EFBError);
  // Column names and order clauses cannot be bound as parameters, so anything beyond a plain name
  // or order must be refused; the searched value carries no such limit.
  EXPECT_THROW(firebird_->GetFieldIndex("Jobs", "ID=ID OR ID", "x", ""), EFBError);
  EXPECT_THROW(firebird_->GetFieldIndex("Jobs", "ID", "1", "1; DROP"), EFBError);
}

TEST_F(HelpersTest, TriggerEventsAreCreatedOnceRegisteredAndDropped) {
  // The quote in the event name must be doubled inside the trigger body, yet the registered name
  // keeps its single quote.
  EXPECT_EQ(firebird_->CreateTriggerEvent("Jobs", "TR_JOBS_AI", "AFTER INSERT", "JOB'NEW"), 0);
  EXPECT_TRUE(firebird_->TriggerExists("jobs", "tr_jobs_ai"));
  // The trigger exists already, so the call succeeds without a second one, but its event name is
  // still registered.
  EXPECT_EQ(firebird_->CreateTriggerEvent("Jobs", "TR_JOBS_AI", "AFTER INSERT", "JOB_AGAIN"), 0);
  const TFBEventAlerter events = firebird_->Events();
  EXPECT_TRUE(events.Registered);
  EXPECT_EQ(events.EventNames, (std::vector<std::string>{"JOB'NEW", "JOB_AGAIN"}));
  // This insert fires the new trigger, so a body that fails at run time would show up here.
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID) VALUES (1)");
  std::vector<std::string> triggers;
  EXPECT_EQ(firebird_->GetListTriggers("Jobs", triggers), 0);
  EXPECT_EQ(triggers, std::vector<std::string>{"TR_JOBS_AI"});
  EXPECT_EQ(firebird_->CreateTriggerEvent("Jobs", "TR_JOBS_BU",
                                          "active before update or delete position 3", "JOB_UPD"),
            0);
  // Each timing breaks the accepted form in its own way: an unknown word, no event, an OR with
  // nothing after it, a further statement, POSITION without a number, and a doubled space.
  for (const char* timing : {"WHENEVER", "AFTER", "AFTER INSERT OR", "AFTER INSERT; DROP",
                             "BEFORE UPDATE POSITION", "AFTER INSERT  OR UPDATE"}) {
    EXPECT_EQ(firebird_->CreateTriggerEvent("Jobs", "TR_BAD", timing, "E"), 81) << timing;
    EXPECT_EQ(firebird_->LastErr(), "Create Trigger: Trigger not created");
  }
  EXPECT_EQ(firebird_->DeleteTriggerEvent("Jobs", "TR_JOBS_BU"), 0);
  EXPECT_EQ(firebird_->DeleteTriggerEvent("Jobs", "TR_JOBS_AI"), 0);
  EXPECT_FALSE(firebird_->TriggerExists("Jobs", "TR_JOBS_AI"));
  // Dropping a trigger that is already gone counts as success.
  EXPECT_EQ(firebird_->DeleteTriggerEvent("Jobs", "TR_JOBS_AI"), 0);
  // Dropping triggers does not unregister their events: JOB'NEW, JOB_AGAIN and JOB_UPD remain, and
  // the refused calls added nothing.
  EXPECT_EQ(firebird_->Events().EventNames.size(), 3u);
}

// The call works on slot 0 while slot 4 is current: code 66 lands in slot 4, and slot 0 keeps its
// 0.
TEST_F(HelpersTest, HelpersRecordInTheCurrentSlotWithoutChangingIt) {
  firebird_->SetFirebirdIndex(4);
  EXPECT_EQ(firebird_->AlterTable(0, "Missing", "ADD A INTEGER"), 66);
  EXPECT_EQ(firebird_->FirebirdIndex(), 4);
  EXPECT_EQ(firebird_->LastError(), 66);
  firebird_->SetFirebirdIndex(0);
  EXPECT_EQ(firebird_->LastError(), 0);
}

}  // namespace
