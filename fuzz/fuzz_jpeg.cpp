// Photos as the tablets upload them: the size from the header, then the thumbnail of an off-line
// photo, from file to file as the upload makes it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "FuzzSupport.h"
#include "image/uJpegImage.h"

namespace {

// The thumbnail of an uploaded off-line photo.
constexpr int kThumbnailMaxBytes = 125000;
constexpr int kThumbnailWidth = 640;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = fuzz::ScratchFolder();
  static const std::string photo = folder + "PB.jpg";
  static const std::string thumbnail = folder + "PBm.jpg";
  const std::string bytes = fuzz::Text(data, size);
  try {
    JpegSizeOf(bytes);
  } catch (const EJpegError&) {
    return 0;  // the upload refuses a photo whose header does not parse
  }
  std::ofstream(photo, std::ios::binary | std::ios::trunc) << bytes;
  std::remove(thumbnail.c_str());
  int quality = 0, source_width = 0, source_height = 0;
  std::int64_t file_size = 0;
  MakeThumbnail(photo, thumbnail, kThumbnailMaxBytes, 0, kThumbnailWidth, quality, file_size,
                source_width, source_height);
  if (quality != 0) {
    const std::string written = ReadFile(thumbnail);
    fuzz::Require(static_cast<std::int64_t>(written.size()) == file_size,
                  "the thumbnail file holds the bytes reported");
    const TJpegSize size_written = JpegSizeOf(written);
    fuzz::Require(std::max(size_written.Width, size_written.Height) == kThumbnailWidth,
                  "the thumbnail's longer side is the thumbnail width");
  }
  return 0;
}
