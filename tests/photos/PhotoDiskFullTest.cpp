// An off-line photo uploaded again when its photo folder or thumbnail folder is full: the earlier
// photo and thumbnail stay byte for byte, the answer says the photo was not sent, and no
// temporary stays anywhere. The folder is filled with a small tmpfs mounted over it where this
// process may mount (as root in CI); elsewhere the same upload runs under a file size limit of
// this process, which any user may set.
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "image/uJpegImage.h"
#include "platform/uPlatform.h"
#include "tests/photos/PhotoTestSupport.h"

namespace phototest {
namespace {

const char k908[] = "908/Fotografie nebyla odeslána do ISTP.";
constexpr std::size_t kPage = 4096;

/// A tmpfs of `bytes` (whole pages) over a folder while this object lives; Mounted() tells
/// whether the system let this process mount it.
class TSmallFileSystem {
 public:
  TSmallFileSystem(const std::string& folder, std::size_t bytes) : folder_(folder) {
    Poco::File(folder).createDirectories();
    const std::string options = "size=" + std::to_string((bytes + kPage - 1) / kPage * kPage);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TSmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TSmallFileSystem(const TSmallFileSystem&) = delete;
  TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

/// No file of this process grows beyond `bytes` while this object lives: a write beyond fails
/// with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &earlier_);
    earlier_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = earlier_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &earlier_);
    ::signal(SIGXFSZ, earlier_handler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit earlier_{};
  sighandler_t earlier_handler_ = SIG_DFL;
};

struct TDiskFullCase {
  const char* name;
  bool thumbnail_folder;  // which folder is full; the photo folder otherwise
  bool mount;             // a tmpfs where permitted; a file size limit otherwise
};

class DiskFullTest : public PhotoTest, public ::testing::WithParamInterface<TDiskFullCase> {
 protected:
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    Poco::File(station_.PathOf(folder)).list(names);
    return names;
  }

  const std::string photo_folder_ = std::string("drive_c/Photo/24/5/3201/") + kOffline + "/";
  const std::string thumbnail_folder_ = std::string("drive_c/OFF_LINE/") + kOffline + "/";
};

TEST_P(DiskFullTest, KeepsTheEarlierPhotoAndAnswersNotSent) {
  const TDiskFullCase& c = GetParam();
  AddJob(kOffline);
  const std::string earlier = TestJpeg(320, 240, 1);
  // Grain makes a thumbnail of many more bytes than its small photo: the thumbnail's write can
  // fail where the photo's does not.
  const std::string later = TestJpeg(240, 180, 2, 255, 95);
  const std::size_t earlier_thumbnail = ThumbnailOf(earlier, 125000, 0, 640).Bytes.size();
  const std::size_t later_thumbnail = ThumbnailOf(later, 125000, 0, 640).Bytes.size();
  ASSERT_LT(later.size(), later_thumbnail);
  ASSERT_LT(earlier.size(), later.size());
  ASSERT_LT(earlier_thumbnail, later_thumbnail);

  // Room for the earlier file, and for half of the later one beside it.
  const std::string full_folder = c.thumbnail_folder ? thumbnail_folder_ : photo_folder_;
  const std::size_t earlier_bytes = c.thumbnail_folder ? earlier_thumbnail : earlier.size();
  const std::size_t later_bytes = c.thumbnail_folder ? later_thumbnail : later.size();
  std::optional<TSmallFileSystem> small;
  if (c.mount) small.emplace(station_.PathOf(full_folder), earlier_bytes + later_bytes / 2 + kPage);
  const bool mounted = small && small->Mounted();
  ASSERT_EQ(Upload(kOffline, "PB", earlier).body, std::string("100/OK/PB/") + kOffline);
  const std::string earlier_thumbnail_file = station_.ReadFile(thumbnail_folder_ + "PB.jpg");

  TAnswer answer;
  {
    // Between the file that must fail and the other one, and above every log of the upload.
    std::optional<TFileSizeLimit> limit;
    if (!mounted) {
      limit.emplace(c.thumbnail_folder ? (later.size() + later_thumbnail) / 2 : later.size() / 2);
    }
    answer = Upload(kOffline, "PB", later);
  }

  EXPECT_EQ(answer.body, k908);
  EXPECT_EQ(station_.ReadFile(photo_folder_ + "PB.jpg"), earlier);
  EXPECT_EQ(station_.ReadFile(thumbnail_folder_ + "PB.jpg"), earlier_thumbnail_file);
  EXPECT_EQ(Names(photo_folder_), std::vector<std::string>{"PB.jpg"});
  EXPECT_EQ(Names(thumbnail_folder_), std::vector<std::string>{"PB.jpg"});
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_EQ(JobValue(kOffline, "pb"), "1");
  const std::string log = InspectionLog(kOffline, "2024\\05");
  EXPECT_NE(log.find(platform::Utf8ToAnsi(" - přesun foto do složky : CHYBA")), std::string::npos);
  // The thumbnail is tried only once the photo's own write has worked.
  EXPECT_EQ(log.find(platform::Utf8ToAnsi(" - přesun miniatury foto : CHYBA")) != std::string::npos,
            c.thumbnail_folder);
}

INSTANTIATE_TEST_SUITE_P(Folders, DiskFullTest,
                         ::testing::Values(TDiskFullCase{"PhotoFolderTmpfs", false, true},
                                           TDiskFullCase{"ThumbnailFolderTmpfs", true, true},
                                           TDiskFullCase{"PhotoFolderFileSizeLimit", false, false},
                                           TDiskFullCase{"ThumbnailFolderFileSizeLimit", true,
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace phototest
