// Query objects on an embedded database: typed values both ways, the WIN1250 boundary, named
// parameters, prepared statements, cursors beside other statements, and statement errors.
#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <string>

#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "tests/db/FirebirdTestSupport.h"

namespace {

using dbtest::EmbeddedDatabaseTest;

// Pangram with 15 accented letters among its 38 characters: one byte each in WIN1250, but 53 bytes
// in all as UTF-8, so a missed conversion shows up in lengths as well as in content.
const char kCzech[] = "Příliš žluťoučký kůň úpěl ďábelské ódy";

class QueryTest : public EmbeddedDatabaseTest {
 protected:
  // The base SetUp has to run first, since the table is created through firebird_. Each test gets
  // this table with one column per type under test.
  void SetUp() override {
    EmbeddedDatabaseTest::SetUp();
    dbtest::Exec(*firebird_,
                 "CREATE TABLE Typy (ID INTEGER NOT NULL PRIMARY KEY, I INTEGER, B BIGINT, "
                 "D DOUBLE PRECISION, N NUMERIC(12,2), T VARCHAR(100), C CHAR(6), DT DATE, "
                 "TM TIME, TS TIMESTAMP, BB BLOB SUB_TYPE 0, BT BLOB SUB_TYPE TEXT, BO BOOLEAN)");
  }
};

TEST_F(QueryTest, TypedValuesComeBackAsWritten) {
  std::string bytes(100000, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats: 0, 7, 14 and, at i =
  // 37, 259 wraps to 3. Zero bytes therefore occur inside the value, and its 100000 bytes do not
  // fit into a single blob segment, which holds at most 65535.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // A leap day with 123 ms and 400 µs, that is 0.1234 s. Firebird keeps times in units of 1/10000
  // s, so this fraction is stored exactly; a finer one could not compare equal after the round
  // trip.
  const Poco::DateTime stamp(2024, 2, 29, 23, 59, 58, 123, 400);
  {
    TFBQuery insert(firebird_->Connection(0));
    insert.SQL.Add("INSERT INTO Typy (ID, I, B, D, N, T, C, DT, TM, TS, BB, BT, BO)");
    insert.SQL.Add("VALUES (:id, :i, :b, :d, :n, :t, :c, :dt, :tm, :ts, :bb, :bt, TRUE)");
    insert.ParamByName("id").SetInteger(1);
    insert.ParamByName("i").SetInteger(-2147483647);
    // 2^53 + 1, the first whole number a double cannot hold: a path through double would return
    // ...992.
    insert.ParamByName("b").SetInt64(9007199254740993LL);
    // A power of two, so it has an exact binary form.
    insert.ParamByName("d").SetDouble(-0.125);
    // The decimal text is left to be converted to NUMERIC(12,2), which keeps both decimals
    // exactly.
    insert.ParamByName("n").SetString("12345.67");
    insert.ParamByName("t").SetString(kCzech);
    insert.ParamByName("c").SetString("ab");
    insert.ParamByName("dt").SetDate(stamp);
    insert.ParamByName("tm").SetTime(stamp);
    insert.ParamByName("ts").SetTimestamp(stamp);
    insert.ParamByName("bb").SetBlob(bytes);
    insert.ParamByName("bt").SetString(kCzech);
    insert.ExecSQL();
  }
  TFBQuery select(firebird_->Connection(0));
  select.SQL.Add("SELECT * FROM Typy");
  select.Open();
  ASSERT_FALSE(select.Eof());
  EXPECT_EQ(select.FieldCount(), 13);
  // Field names match whatever their case: the engine stores the unquoted column as I, and "i"
  // finds it just as "B" finds B.
  EXPECT_EQ(select.FieldByName("i").AsInteger(), -2147483647);
  EXPECT_EQ(select.FieldByName("B").AsInt64(), 9007199254740993LL);
  EXPECT_DOUBLE_EQ(select.FieldByName("d").AsDouble(), -0.125);
  EXPECT_DOUBLE_EQ(select.FieldByName("n").AsDouble(), 12345.67);
  EXPECT_EQ(select.FieldByName("n").AsString(), "12345.67");
  // The fraction is cut off, not rounded, which would give 12346.
  EXPECT_EQ(select.FieldByName("n").AsInteger(), 12345);
  EXPECT_EQ(select.FieldByName("t").AsString(), kCzech);
  // CHAR(6) is padded by the engine, and the four blanks are handed on rather than trimmed.
  EXPECT_EQ(select.FieldByName("c").AsString(), "ab    ");
  EXPECT_EQ(select.FieldByName("dt").AsDateTime(), Poco::DateTime(2024, 2, 29));
  EXPECT_EQ(select.FieldByName("dt").AsString(), "2024-02-29");
  // A TIME has no date of its own, so it is read as that time on 1899-12-30, the zero day of these
  // date values.
  EXPECT_EQ(select.FieldByName("tm").AsDateTime(),
            Poco::DateTime(1899, 12, 30, 23, 59, 58, 123, 400));
  EXPECT_EQ(select.FieldByName("ts").AsDateTime(), stamp);
  // The text form stops at whole seconds, while AsDateTime above keeps the fraction.
  EXPECT_EQ(select.FieldByName("ts").AsString(), "2024-02-29 23:59:58");
  EXPECT_EQ(select.FieldByName("bb").AsBlob(), bytes);
  EXPECT_EQ(select.FieldByName("bt").AsString(), kCzech);
  EXPECT_TRUE(select.FieldByName("bo").AsBoolean());
  EXPECT_EQ(select.FieldByName("bo").AsString(), "True");
  select.Next();
  EXPECT_TRUE(select.Eof());
}

TEST_F(QueryTest, UnsetAndNullParametersStoreNullThatReadsAsEmptyOrZero) {
  TFBQuery insert(firebird_->Connection(0));
  insert.SQL.Add("INSERT INTO Typy (ID, I, T, TS, BB) VALUES (:id, :i, :t, :ts, :bb)");
  insert.ParamByName("id").SetInteger(1);
  insert.ParamByName("t").SetString("x");
  // SetNull must discard the "x" set just before. The parameters i, ts and bb are never set at
  // all, so both ways to a null are covered.
  insert.ParamByName("t").SetNull();
  insert.ExecSQL();
  TFBQuery select(firebird_->Connection(0));
  select.SQL.Add("SELECT I, T, TS, BB FROM Typy");
  select.Open();
  // ID is left out of the select because it is the one column with a value. The index in the
  // message tells which column failed.
  for (int i = 0; i < select.FieldCount(); ++i) EXPECT_TRUE(select.Field(i).IsNull()) << i;
  EXPECT_EQ(select.FieldByName("i").AsInteger(), 0);
  EXPECT_EQ(select.FieldByName("t").AsString(), "");
  EXPECT_EQ(select.FieldByName("ts").AsDateTime(), Poco::DateTime(1899, 12, 30));
  EXPECT_EQ(select.FieldByName("bb").AsBlob(), "");
}

TEST_F(QueryTest, CzechTextIsStoredInWin1250AndReadBackAsUtf8) {
  TFBQuery insert(firebird_->Connection(0));
  // One SetString fills both places of :t, although one is a VARCHAR and the other a text blob.
  insert.SQL.Add("INSERT INTO Typy (ID, T, BT) VALUES (1, :t, :t)");
  insert.ParamByName("t").SetString(kCzech);
  insert.ExecSQL();
  TFBQuery select(firebird_->Connection(0));
  // The cast to OCTETS returns the stored bytes without character set conversion, so RAW shows
  // what is really in the column. The WHERE clause also sends Czech text to the engine twice, as a
  // parameter and as a literal in the statement; if either arrived unconverted, no row would
  // match.
  select.SQL.Add("SELECT T, BT, CAST(T AS VARCHAR(100) CHARACTER SET OCTETS) AS RAW,");
  select.SQL.Add("CHAR_LENGTH(T) AS LEN FROM Typy WHERE T = :t AND T LIKE 'Příliš%'");
  select.ParamByName("t").SetString(kCzech);
  select.Open();
  ASSERT_FALSE(select.Eof());
  EXPECT_EQ(select.FieldByName("t").AsString(), kCzech);
  EXPECT_EQ(select.FieldByName("bt").AsString(), kCzech);
  EXPECT_EQ(select.FieldByName("raw").AsString(), platform::Utf8ToAnsi(kCzech));
  // Characters as the engine counts them; UTF-8 bytes stored as single-byte characters would count
  // 53.
  EXPECT_EQ(select.FieldByName("len").AsInteger(), 38);
}

TEST_F(QueryTest, RepeatedNamesBindEveryPlaceAndChangedTextKeepsValuesOfKeptNames) {
  dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID, PROTOCOLNUMBER) VALUES (7, 'A:1')");
  TFBQuery query(firebird_->Connection(0));
  // Both :id and :ID must take the one value 7, or the count is 0. The colons inside the quoted
  // 'A:1' and after the comment dashes start no parameter.
  query.SQL.Add("SELECT COUNT(*) FROM Jobs WHERE ID = :id AND ID + 0 = :ID AND");
  query.SQL.Add("PROTOCOLNUMBER = 'A:1' -- :ignored");
  query.ParamByName("id").SetInteger(7);
  query.Open();
  EXPECT_EQ(query.Field(0).AsInteger(), 1);
  EXPECT_THROW(query.ParamByName("ignored"), EFBError);
  query.Close();
  query.SQL.Clear();
  query.SQL.Add("SELECT PROTOCOLNUMBER FROM Jobs WHERE ID = :id");
  // The value 7 was given to the earlier text and is not set again: id occurs in both texts, so it
  // stays bound.
  query.Open();
  EXPECT_EQ(query.FieldByName("protocolnumber").AsString(), "A:1");
  EXPECT_THROW(query.FieldByName("nosuch"), EFBError);
}

TEST_F(QueryTest, PreparedStatementServesManyRunsAndSurvivesAReopen) {
  TFBQuery insert(firebird_->Connection(0));
  insert.SQL.Add("INSERT INTO Jobs (ID, PROTOCOLNUMBER) VALUES (:id, :p)");
  insert.Prepare();
  EXPECT_TRUE(insert.Prepared());
  for (int id = 1; id <= 3; ++id) {
    insert.ParamByName("id").SetInteger(id);
    insert.ParamByName("p").SetString("P" + std::to_string(id));
    insert.ExecSQL();
  }
  // Closing the slot takes the attachment away from under the prepared statement. The query object
  // outlives that: it fails while the slot is closed and runs again after the reopen without
  // another call of Prepare.
  firebird_->CloseDatabase(0);
  EXPECT_THROW(insert.ExecSQL(), EFBError);
  ASSERT_EQ(firebird_->OpenDatabase(database_), 0);
  insert.ParamByName("id").SetInteger(4);
  insert.ExecSQL();
  insert.Unprepare();
  EXPECT_FALSE(insert.Prepared());
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 4);
}

TEST_F(QueryTest, OpenCursorLetsOtherStatementsOfTheSlotRun) {
  for (int id = 1; id <= 3; ++id) {
    dbtest::Exec(*firebird_, "INSERT INTO Jobs (ID) VALUES (" + std::to_string(id) + ")");
  }
  TFBQuery cursor(firebird_->Connection(0));
  cursor.SQL.Add("SELECT ID FROM Jobs ORDER BY ID");
  int seen = 0;
  // The cursor stays open on the slot while each pass runs an update through the same slot. If an
  // update ended the cursor, the loop could not reach all three rows.
  for (cursor.Open(); !cursor.Eof(); cursor.Next()) {
    ++seen;
    TFBQuery update(firebird_->Connection(0));
    update.SQL.Add("UPDATE Jobs SET INSPECTIONSTATUS = 4 WHERE ID = :id");
    update.ParamByName("id").SetInteger(cursor.FieldByName("id").AsInteger());
    update.ExecSQL();
  }
  EXPECT_EQ(seen, 3);
  TFBQuery check(firebird_->Connection(0));
  check.SQL.Add("SELECT COUNT(*) FROM Jobs WHERE INSPECTIONSTATUS = 4");
  check.Open();
  EXPECT_EQ(check.Field(0).AsInteger(), 3);
}

TEST_F(QueryTest, BlockWithColonVariablesRunsWithParameterCheckOff) {
  TFBQuery block(firebird_->Connection(0));
  // With the check on, :i would be taken for a query parameter; here it is a variable of the block
  // and must reach the engine untouched. The loop inserts IDs 1 to 5.
  block.SetParamCheck(false);
  block.SQL.Add("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN");
  block.SQL.Add("  WHILE (:i <= 5) DO BEGIN INSERT INTO Jobs (ID) VALUES (:i); i = :i + 1; END");
  block.SQL.Add("END");
  block.ExecSQL();
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 5);
}

TEST_F(QueryTest, StatementErrorsReachTheCallerWithTheEnginesMessage) {
  const struct {
    const char* sql;
    int sql_code;
    // Expected in the engine's message, in upper case because unquoted names are folded before the
    // engine looks them up.
    const char* words;
  } cases[] = {
      {"SELECT * FROM NoSuchTable", -204, "NOSUCHTABLE"},
      {"SELECT NoSuchColumn FROM Jobs", -206, "NOSUCHCOLUMN"},
      {"SELEKT 1 FROM Jobs", -104, "SELEKT"},
  };
  for (const auto& c : cases) {
    TFBQuery query(firebird_->Connection(0));
    query.SQL.Add(c.sql);
    try {
      query.Open();
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL would
      // leave the test.
      ADD_FAILURE() << c.sql << " ran";
    } catch (const EFBError& error) {
      EXPECT_EQ(error.SqlCode(), c.sql_code) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
  }
  TFBQuery insert(firebird_->Connection(0));
  insert.SQL.Add("INSERT INTO Jobs (ID) VALUES (1)");
  insert.ExecSQL();
  try {
    // The same object runs again with nothing changed, so ID 1 comes a second time and breaks the
    // key.
    insert.ExecSQL();
    ADD_FAILURE() << "a duplicate key was stored";
  } catch (const EFBError& error) {
    EXPECT_TRUE(error.Has(isc_unique_key_violation)) << error.what();
  }
  TFBQuery not_rows(firebird_->Connection(0));
  not_rows.SQL.Add("DELETE FROM Jobs");
  // Open requires a statement that returns rows. The count below shows that the refused DELETE
  // removed nothing and that the duplicate was not stored.
  EXPECT_THROW(not_rows.Open(), EFBError);
  EXPECT_EQ(dbtest::CountRows(*firebird_, "Jobs"), 1);
}

TEST_F(QueryTest, ClosedSlotRefusesStatementsWithDatabaseNotOpened) {
  firebird_->CloseDatabase(0);
  // Creating the query on a closed slot must not throw, as this is outside the try; the error is
  // due only when the statement is opened.
  TFBQuery query(firebird_->Connection(0));
  query.SQL.Add("SELECT 1 FROM RDB$DATABASE");
  try {
    query.Open();
    FAIL() << "a statement ran on a closed slot";
  } catch (const EFBError& error) {
    EXPECT_STREQ(error.what(), "Database not opened");
  }
}

TEST_F(QueryTest, ReturningGivesItsRowToExecSQL) {
  TFBQuery insert(firebird_->Connection(0));
  insert.SQL.Add("INSERT INTO Jobs (ID, PROTOCOLNUMBER) VALUES (:id, :p) RETURNING ID * 2 AS D");
  insert.ParamByName("id").SetInteger(21);
  insert.ParamByName("p").SetString("Žluť");
  insert.ExecSQL();
  // The returned row is read from the insert itself, without Open: 21 * 2 = 42.
  EXPECT_EQ(insert.FieldByName("d").AsInteger(), 42);
}

}  // namespace
