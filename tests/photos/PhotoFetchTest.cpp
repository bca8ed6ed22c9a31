// "/prijmiFoto": photos of legacy folders, of ISTP-SC's tree and of off-line codes, and the
// requests it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/uPlatform.h"
#include "tests/photos/PhotoTestSupport.h"

namespace phototest {
namespace {

// Each test places files on the station's drive and a folder name in the database, then asks for
// the photo by job id and type.
class FetchTest : public PhotoTest {
 protected:
  /// A job of `code` whose PB photo lies in the Folders row `folder`.
  int JobWithFolder(const std::string& code, const std::string& folder) {
    const int job = AddJob(code);
    // COALESCE gives id 1 in an empty table; later calls take the next higher id, so each job gets
    // a Folders row of its own.
    const int id = Integer("SELECT COALESCE(MAX(id), 0) + 1 FROM Folders");
    Exec("INSERT INTO Folders (id, folder) VALUES (" + std::to_string(id) + ", '" + folder + "')");
    // Sets the folder of the PB type alone. The other types of the job keep what AddJob left,
    // which the "zb" request among the refused ones relies on.
    Exec("UPDATE Jobs SET pb_folder=" + std::to_string(id) + " WHERE id=" + std::to_string(job));
    return job;
  }

  TAnswer Fetch(const std::string& job, const std::string& type) {
    return Send("GET", "/prijmiFoto", {{"jobid", job}, {"typ", type}});
  }
};

// Stands in for the GUID before the type in file names of the ISTP-SC tree, as in kGuid +
// "pb.jpg".
const std::string kGuid = "0123456789abcdef0123456789abcdef0123";  // 36 characters

// A legacy folder row ends above the inspection code, so the code is added as a subfolder:
// "C:\FOTO\" leads to FOTO/<code>/PB.jpg. The type is sent in lower case and still finds the
// upper-case file name.
TEST_F(FetchTest, LegacyFolderGivesTheFileOfTheType) {
  const int job = JobWithFolder(kOnline, "C:\\FOTO\\");
  station_.WriteFile(std::string("drive_c/FOTO/") + kOnline + "/PB.jpg", photo_);
  const TAnswer answer = Fetch(std::to_string(job), "pb");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "image/jpeg");
  EXPECT_EQ(answer.body, photo_);
}

// Here the folder row already ends with the code. The pauses of 30 ms keep the creation times
// apart; the "zb" file is the newest of all, so it would be returned if the type were not
// compared. "PB.JPG" shows that case does not matter in the name.
TEST_F(FetchTest, IstpTreeGivesTheFileCreatedLatest) {
  const std::string folder = std::string("C:\\ISTP-SC-PROD\\Photo\\24\\5\\3201\\") + kOnline;
  const int job = JobWithFolder(kOnline, folder);
  const std::string tree = std::string("drive_c/ISTP-SC-PROD/Photo/24/5/3201/") + kOnline + "/";
  station_.WriteFile(tree + kGuid + "pb.jpg", "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  station_.WriteFile(tree + "fedcba9876543210fedcba9876543210fedc" + "PB.JPG", "latest");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  station_.WriteFile(tree + kGuid + "zb.jpg", "other type");
  const TAnswer answer = Fetch(std::to_string(job), "PB");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "latest");
}

// The code has month 55, so the places tried are 24/55 and then 24/5. The second file wins
// although the Folders row names 24\5.
TEST_F(FetchTest, OfflineCodeFallsBackToTheMonthWithoutItsOffset) {
  // Where the upload files an off-line photo: the month folder without the offset.
  const int job =
      JobWithFolder(kOffline, std::string("C:\\ISTP-SC-PROD\\Photo\\24\\5\\3201\\") + kOffline);
  station_.WriteFile(std::string("drive_c/ISTP-SC-PROD/Photo/24/5/3201/") + kOffline + "/PB.jpg",
                     photo_);
  EXPECT_EQ(Fetch(std::to_string(job), "pb").body, photo_);
  // A file in the folder of the code's own month comes first.
  station_.WriteFile(std::string("drive_c/ISTP-SC-PROD/Photo/24/55/3201/") + kOffline + "/PB.jpg",
                     "own month");
  EXPECT_EQ(Fetch(std::to_string(job), "pb").body, "own month");
}

// Covers bad ids, bad types, a type without a folder, and folder rows that climb with "..", are
// relative or name a network share. The files for the good job exist throughout, and the last
// request still gets 200, so the 404 answers come from the requests and rows themselves.
TEST_F(FetchTest, RefusedRequestsAnswer404WithoutBody) {
  const int job = JobWithFolder(kOnline, "C:\\FOTO\\");
  station_.WriteFile(std::string("drive_c/FOTO/") + kOnline + "/PB.jpg", photo_);
  const int up = JobWithFolder("CZ-3201-24-05-0009", "C:\\FOTO\\..\\..\\");
  const int relative = JobWithFolder("CZ-3201-24-05-0010", "FOTO\\");
  const int network = JobWithFolder("CZ-3201-24-05-0011", "\\\\server\\share\\");
  const std::pair<std::string, std::string> requests[] = {
      {"0", "pb"},
      {"abc", "pb"},
      {"", "pb"},
      {std::to_string(job), "XY"},
      {std::to_string(job), "../pb"},
      {std::to_string(job), ""},
      {"999", "pb"},
      {std::to_string(job), "zb"},  // no folder for that type
      {std::to_string(up), "pb"},
      {std::to_string(relative), "pb"},
      {std::to_string(network), "pb"},
  };
  for (const auto& [id, type] : requests) {
    const TAnswer answer = Fetch(id, type);
    EXPECT_EQ(answer.status, 404) << id << " " << type;
    EXPECT_EQ(answer.body, "") << id << " " << type;
  }
  EXPECT_EQ(Fetch(std::to_string(job), "pb").status, 200);
}

// A drive letter becomes a drive_c folder under the station, and a leading single backslash means
// the root of that drive. A path starting with "/" stays where it is with its backslashes turned,
// and a share name keeps both leading separators. The station must exist first, as its folder is
// the expected prefix.
TEST(NativePathForm, MapsDrivesAndTheCurrentDriveRootAndKeepsNativePaths) {
  testsupport::TTestStation station;
  EXPECT_EQ(platform::NativePath("C:\\OFF_LINE\\X"), station.Folder() + "drive_c/OFF_LINE/X");
  EXPECT_EQ(platform::NativePath("\\Photo\\24\\5"), station.Folder() + "drive_c/Photo/24/5");
  EXPECT_EQ(platform::NativePath("/var/tmp/Log\\2024\\"), "/var/tmp/Log/2024/");
  EXPECT_EQ(platform::NativePath("\\\\server\\share"), "//server/share");
}

}  // namespace
}  // namespace phototest
