// The translation of named statement parameters to positional ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/uFBParams.h"

namespace {

// One input and its expected result. positions has an entry for each "?" in order, an index into
// names: ":id, :ID, :other" gives names id and other with positions 0, 0, 1, since a repeated name
// shares one entry whatever its case.
struct ScanCase {
  const char* sql;
  const char* translated;
  std::vector<std::string> names;
  std::vector<int> positions;
};

TEST(TranslateNamedParams, ReplacesNamesOutsideLiteralsIdentifiersAndComments) {
  // A colon counts only before a letter or underscore, so ": c" and ":1" stay as they are. A
  // doubled quote does not end a literal, and an unterminated literal or comment runs to the end
  // of the text. In seq':x' the q belongs to a longer word: read as a q-literal delimited by ":",
  // it would find no closing pair and swallow the real :q.
  const ScanCase cases[] = {
      {"SELECT * FROM UserSetting WHERE promenna=:promenna",
       "SELECT * FROM UserSetting WHERE promenna=?",
       {"promenna"},
       {0}},
      {"INSERT INTO T (a, b) VALUES (:a, :b_2$)",
       "INSERT INTO T (a, b) VALUES (?, ?)",
       {"a", "b_2$"},
       {0, 1}},
      {"WHERE id = :id OR parent = :ID OR x = :other",
       "WHERE id = ? OR parent = ? OR x = ?",
       {"id", "other"},
       {0, 0, 1}},
      {"WHERE t = ':nope' AND u = 'it''s :no' AND v = :yes",
       "WHERE t = ':nope' AND u = 'it''s :no' AND v = ?",
       {"yes"},
       {0}},
      {"SELECT \":col\", \"a\"\":b\" FROM T WHERE x=:x",
       "SELECT \":col\", \"a\"\":b\" FROM T WHERE x=?",
       {"x"},
       {0}},
      {"SELECT 1 -- where :a\nFROM T WHERE b=:b",
       "SELECT 1 -- where :a\nFROM T WHERE b=?",
       {"b"},
       {0}},
      {"SELECT /* :a\n :b */ c FROM T WHERE d=:d",
       "SELECT /* :a\n :b */ c FROM T WHERE d=?",
       {"d"},
       {0}},
      {"SELECT q'{it's :a}' , Q'(:b)' FROM T WHERE e=:e",
       "SELECT q'{it's :a}' , Q'(:b)' FROM T WHERE e=?",
       {"e"},
       {0}},
      {"SELECT seq':x' FROM T WHERE q=:q", "SELECT seq':x' FROM T WHERE q=?", {"q"}, {0}},
      {"SELECT a FROM T WHERE b = : c OR d = :1 OR e = ':'",
       "SELECT a FROM T WHERE b = : c OR d = :1 OR e = ':'",
       {},
       {}},
      {"SELECT 'unterminated :a", "SELECT 'unterminated :a", {}, {}},
      {"SELECT 1 /* unterminated :a", "SELECT 1 /* unterminated :a", {}, {}},
      {"UPDATE T SET a=:_x WHERE b=:_x", "UPDATE T SET a=? WHERE b=?", {"_x"}, {0, 0}},
      {"", "", {}, {}},
  };
  for (const ScanCase& c : cases) {
    const TFBParsedSQL parsed = TranslateNamedParams(c.sql);
    EXPECT_EQ(parsed.sql, c.translated) << c.sql;
    EXPECT_EQ(parsed.names, c.names) << c.sql;
    EXPECT_EQ(parsed.positions, c.positions) << c.sql;
  }
}

// Letters are folded; other characters and the length must match exactly.
TEST(SameName, IgnoresAsciiLetterCaseOnly) {
  EXPECT_TRUE(SameName("promenna", "PROMENNA"));
  EXPECT_TRUE(SameName("Id_1", "iD_1"));
  EXPECT_FALSE(SameName("id", "idx"));
  EXPECT_FALSE(SameName("a_b", "a-b"));
}

// Each quote is doubled on its own, so the two in a''b become four, while backslashes stay single.
// UpperAscii must not touch the bytes of a multi-byte character such as ž.
TEST(StatementText, QuotedLiteralDoublesQuotesAndUpperAsciiLeavesOtherBytes) {
  EXPECT_EQ(QuotedLiteral("C:\\O'Neil\\A.FDB"), "'C:\\O''Neil\\A.FDB'");
  EXPECT_EQ(QuotedLiteral(""), "''");
  EXPECT_EQ(QuotedLiteral("a''b"), "'a''''b'");
  EXPECT_EQ(UpperAscii("Jobs_1$ž"), "JOBS_1$ž");
}

}  // namespace
