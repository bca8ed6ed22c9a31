// Databases left at an older version resume with the block of that version.
#include "tests/upgrade/UpgradeTestSupport.h"

namespace upgradetest {
namespace {

struct TResumeCase {
  const char* name;
  const char* counter;
  int from;
  int budget;  // the weights of the thresholds still ahead
  const char* first_step;
  friend void PrintTo(const TResumeCase& test, std::ostream* out) { *out << test.name; }
};

class ResumeTest : public UpgradeTest, public ::testing::WithParamInterface<TResumeCase> {};

TEST_P(ResumeTest, ResumesWithTheBlockOfTheStoredVersion) {
  const TResumeCase& resume = GetParam();
  UseBaseStoppedAt(resume.counter, resume.from);
  ASSERT_EQ(StoredCounter(resume.counter),
            resume.from == 0 ? std::nullopt : std::optional<int>(resume.from));

  TStopTrace trace;
  const upgrade::TUpgradeResult result = Run(&trace);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(observer_.Budget(), resume.budget);
  ASSERT_FALSE(observer_.StepTexts().empty());
  EXPECT_EQ(observer_.StepTexts().front(), resume.first_step);
  ASSERT_FALSE(trace.blocks.empty());
  EXPECT_EQ(trace.blocks.front(), std::string(resume.counter) + " " + std::to_string(resume.from) +
                                      "-" + std::to_string(resume.from + 1) + " OK");
  EXPECT_EQ(StoredCounter("DBVer"), 30);
  EXPECT_EQ(StoredCounter("UctenkyDBVer"), 15);
  EXPECT_EQ(StoredCounter("ServerDBVer"), 2);
  const std::vector<std::string> user_columns = Columns("USER_");
  const std::vector<std::string> jobs_columns = Columns("JOBS");
  UseMigrated();
  EXPECT_EQ(user_columns, Columns("USER_"));
  EXPECT_EQ(jobs_columns, Columns("JOBS"));
}

// Until the receipts chain has stored its first version, the write test fails (no server
// columns) and both server weights count; afterwards DBVer 28 has made them, so the write test
// succeeds: -1, and only the weight of server version 2.
INSTANTIATE_TEST_SUITE_P(
    Versions, ResumeTest,
    ::testing::Values(
        TResumeCase{"DBVer5", "DBVer", 5, 54 + 93 + 2, "Sonda pro 2. výfuk"},
        TResumeCase{"DBVer17", "DBVer", 17, 27 + 93 + 2, "Výrobce motoru vozidla"},
        TResumeCase{"DBVer28", "DBVer", 28, 2 + 93 + 2, "Kód uživatele a ME v rámci TK"},
        TResumeCase{"UctenkyDBVer0", "UctenkyDBVer", 0, -1 + 93 + 1, "Vydané doklady"},
        TResumeCase{"UctenkyDBVer3", "UctenkyDBVer", 3, -1 + 16 + 1,
                    "Vazby účtenka - kategorie ceny"},
        TResumeCase{"UctenkyDBVer10", "UctenkyDBVer", 10, -1 + 6 + 1, "Tvorba dokladu Ravolt"}),
    [](const ::testing::TestParamInfo<TResumeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace upgradetest
