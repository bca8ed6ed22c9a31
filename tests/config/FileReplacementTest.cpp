// Files put in place through temporaries beside them: alone, together, and what a killed process
// leaves behind.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace {

using testsupport::TTestStation;

// These tests check that a file is put in place completely or not at all, and that the helpers
// clean up after themselves. The new bytes go to a temporary beside the target, which is then
// renamed over it. Faults are provoked with real folders standing where a file must go, and the
// outcome is read back from the disk. Names gives the sorted entries of one folder, without its
// subfolders, so that a stray temporary shows up in a listing.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  Poco::File(folder).list(names);
  std::sort(names.begin(), names.end());
  return names;
}

/// Two files replaced together, "a.jpg" and then "b/b.jpg", with a fault on the way.
struct TTogetherCase {
  const char* name;
  bool earlier_files;      // both files exist with "old a" and "old b" before
  const char* in_the_way;  // a folder made where a file must go; nullptr for none
  // Zero-based position of the file that could not be put in place, empty when both were: 1 means
  // "b/b.jpg".
  std::optional<std::size_t> failed;
};

class ReplaceTogetherTest : public ::testing::TestWithParam<TTogetherCase> {
 protected:
  TTestStation station_;
};

TEST_P(ReplaceTogetherTest, LeavesBothNewOrBothAsTheyWere) {
  const TTogetherCase& c = GetParam();
  // The second target lies in this folder, and its listing is read at the end even in cases that
  // start without files.
  Poco::File(station_.PathOf("b")).createDirectories();
  if (c.earlier_files) {
    station_.WriteFile("a.jpg", "old a");
    station_.WriteFile("b/b.jpg", "old b");
  }
  if (c.in_the_way != nullptr) {
    // With earlier files the name is taken by a regular file, which must go before a folder can
    // have it.
    if (station_.Exists(c.in_the_way)) Poco::File(station_.PathOf(c.in_the_way)).remove(true);
    // A file cannot be renamed over a folder, so the replacement of this target must fail.
    station_.WriteFile(std::string(c.in_the_way) + "/keep", "a file keeps the folder from going");
  }
  const std::string a = "new a";
  const std::string b = "new b";
  EXPECT_EQ(platform::ReplaceFilesTogether(
                {{station_.PathOf("a.jpg"), a}, {station_.PathOf("b/b.jpg"), b}}),
            c.failed);

  // A folder under the target's name reads as "(none)", the same as nothing there at all.
  const auto content = [&](const char* file) {
    return station_.Exists(file) && Poco::File(station_.PathOf(file)).isFile()
               ? station_.ReadFile(file)
               : std::string("(none)");
  };
  if (!c.failed) {
    EXPECT_EQ(content("a.jpg"), a);
    EXPECT_EQ(content("b/b.jpg"), b);
  } else if (c.earlier_files) {
    // The blocked file lost its old content in the setup above, so only the other one can show its
    // earlier bytes. The comparison needs a name: a failing case with earlier files must set
    // in_the_way.
    EXPECT_EQ(content("a.jpg"), c.in_the_way == std::string("a.jpg") ? "(none)" : "old a");
    EXPECT_EQ(content("b/b.jpg"), c.in_the_way == std::string("b/b.jpg") ? "(none)" : "old b");
  } else {
    // The first file was already in place when the second failed, and since nothing stood there
    // before, it has to be gone again.
    EXPECT_EQ(content("a.jpg"), "(none)");
  }
  // No temporary and no kept earlier file stays behind.
  for (const std::string& name : Names(station_.Folder())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  // Temporaries lie beside their own target, so the subfolder needs a look of its own.
  for (const std::string& name : Names(station_.PathOf("b"))) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTogetherTest,
    ::testing::Values(TTogetherCase{"BothReplaced", true, nullptr, std::nullopt},
                      TTogetherCase{"BothNew", false, nullptr, std::nullopt},
                      // The second rename fails: the first file gets its earlier bytes back.
                      TTogetherCase{"SecondRenameFails", true, "b/b.jpg", 1},
                      // ... or goes again when it had none.
                      TTogetherCase{"SecondRenameFailsWithoutEarlierFiles", false, "b/b.jpg", 1},
                      TTogetherCase{"FirstRenameFails", true, "a.jpg", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFileTest, FailedWriteLeavesTheEarlierFileAndNoTemporary) {
  TTestStation station;
  station.WriteFile("state.xml", "earlier");
  {
    // The inner block matters: the object goes out of scope without a commit, and by then its
    // temporary must be gone. Finish alone does not replace the target.
    platform::TFileReplacement file(station.PathOf("state.xml"));
    file.Write(std::string("never committed"));
    file.Finish();
  }
  EXPECT_EQ(station.ReadFile("state.xml"), "earlier");
  // The folder is not created on demand; the call throws and the station folder stays as it was.
  EXPECT_THROW(platform::ReplaceFileAtomically(station.PathOf("missing/state.xml"), "x"),
               Poco::FileException);
  EXPECT_EQ(Names(station.Folder()), std::vector<std::string>{"state.xml"});
  platform::ReplaceFileAtomically(station.PathOf("state.xml"), "later");
  EXPECT_EQ(station.ReadFile("state.xml"), "later");
  EXPECT_EQ(Names(station.Folder()), std::vector<std::string>{"state.xml"});
}

TEST(LeftoverTemporariesTest, OnlyThoseOfOtherProcessesGo) {
  TTestStation station;
  // A temporary is named after its target, then ".tmp", the process id, a dash and a number. With
  // the id of the running process it may still be in use and must stay.
  const std::string own = "PB.jpg.tmp" + std::to_string(::getpid()) + "-3";
  // Two names carry another process id and go. "a.tmp12-" lacks the last number, "b.tmpx-1" has no
  // numeric id and "notes.tmp" has neither, so they count as ordinary files.
  for (const std::string& name :
       {std::string("PB.jpg"), std::string("PB.jpg.tmp1-0"), std::string("ZB.jpg.tmp4194303-17"),
        own, std::string("notes.tmp"), std::string("a.tmp12-"), std::string("b.tmpx-1")}) {
    station.WriteFile(name, "x");
  }
  platform::RemoveLeftoverTemporaries(station.Folder());
  // The list is in byte order, capitals before small letters, to match the sorting in Names.
  EXPECT_EQ(Names(station.Folder()),
            (std::vector<std::string>{"PB.jpg", own, "a.tmp12-", "b.tmpx-1", "notes.tmp"}));
}

}  // namespace
