/*
 * Makes, keeps and prunes thumbnails of photos in one folder. Thumbnail derives a file name from
 * the photo's present state and returns the bytes kept under that name, or else decodes the photo,
 * writes the result and calls Trim. An object holds just the folder and the bound; the files on
 * disk are the shared state, and trim_mutex lets one trim of this process run at a time. Look-ups
 * and writes take no lock, so a kept file may vanish at any moment and is then made again.
 */
#include "web/uThumbnailCache.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "config/uNastaveni.h"
#include "image/uJpegImage.h"
#include "platform/uPlatform.h"
#include "web/uPhotoStore.h"

namespace {

namespace fs = std::filesystem;

// One trim at a time, so that two never count each other's files half removed.
std::mutex trim_mutex;

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Poco::OpenFileException(path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) throw Poco::ReadFileException(path);
  return bytes.str();
}

/// A thumbnail kept under `path`; empty when there is none (or it went meanwhile).
std::string ReadKept(const std::string& path) {
  // A missing, unreadable or zero-length file gives the same empty result, which Thumbnail takes
  // as "not kept".
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return file.bad() ? std::string() : bytes.str();
}

std::string MakeThumbnail(const std::string& source_bytes) {
  const TJpegSize size = JpegSizeOf(source_bytes);
  if (size.Width < 1) throw EJpegError("Fotografie nemá šířku");
  // A 4000 x 3000 photo gives 320 * 3000 / 4000 = 240. A very wide one of 10000 x 10 would round
  // to 0, hence the lower limit of 1.
  const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(kThumbnailWidth) *
                                                              size.Height / size.Width)));
  return ThumbnailOf(source_bytes, kThumbnailMaxBytes, height, kThumbnailWidth).Bytes;
}

struct TKeptFile {
  fs::path path;
  fs::file_time_type time;
  std::uintmax_t size = 0;
};

}  // namespace

TThumbnailCache::TThumbnailCache(std::string folder, std::int64_t max_bytes)
    : folder_(std::move(folder)), max_bytes_(max_bytes) {}

std::string TThumbnailCache::Thumbnail(int AJobId, const TPhotoType& AType,
                                       const std::string& ASource) const {
  const Poco::File source(ASource);
  // The photo's size and time name its thumbnail: a photo sent again gets a new one.
  const std::string prefix = std::to_string(AJobId) + "-" + AType.Code + "-";
  const std::string name = prefix + std::to_string(source.getSize()) + "-" +
                           std::to_string(source.getLastModified().epochMicroseconds()) + ".jpg";
  std::string bytes = ReadKept(folder_ + name);
  if (!bytes.empty()) return bytes;
  bytes = MakeThumbnail(ReadWhole(ASource));
  Poco::File(folder_).createDirectories();
  platform::ReplaceFileAtomically(folder_ + name, bytes);
  Trim(prefix, name);
  return bytes;
}

void TThumbnailCache::Trim(const std::string& prefix, const std::string& kept) const {
  const std::lock_guard lock(trim_mutex);
  std::vector<TKeptFile> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    // Other writers' temporary files are theirs to rename.
    if (!entry.is_regular_file(error) || entry.path().extension() != ".jpg") continue;
    // The prefix ends in "-", so job 1 never matches the files of job 12.
    if (name != kept && name.rfind(prefix, 0) == 0) {
      fs::remove(entry.path(), error);
      continue;
    }
    files.push_back({entry.path(), entry.last_write_time(error), entry.file_size(error)});
  }
  std::int64_t total = 0;
  for (const TKeptFile& file : files) total += static_cast<std::int64_t>(file.size);
  std::sort(files.begin(), files.end(),
            [](const TKeptFile& a, const TKeptFile& b) { return a.time < b.time; });
  // Oldest first, until the total fits.
  for (const TKeptFile& file : files) {
    if (total <= max_bytes_) break;
    // The thumbnail just written stays, even when it alone exceeds the bound.
    if (file.path.filename() == kept) continue;
    // The total falls only for a file that was really removed; otherwise the next oldest is tried.
    if (fs::remove(file.path, error)) total -= static_cast<std::int64_t>(file.size);
  }
}

TThumbnailCache StationThumbnails() {
  return TThumbnailCache(platform::NativePath(Nastaveni.Slozka.TmpPath + "Nahledy\\"),
                         kThumbnailCacheBytes);
}
