// The JPEG unit with real files: sizes from headers, thumbnails, and photos that fail.
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/uJpegImage.h"
#include "tests/photos/PhotoTestSupport.h"
#include "tests/support/TestStation.h"

namespace phototest {
namespace {

/// The photo with the frame size in its SOF marker replaced.
std::string WithClaimedSize(std::string jpeg, int width, int height) {
  // Searches byte by byte from behind the two-byte start marker for the first baseline (C0) or
  // progressive (C2) frame header. The bound `i + 8` keeps the last byte written below inside the
  // string.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
      // Behind the marker come two length bytes and one precision byte, then height before width,
      // high byte first: a width of 20000 is 0x4E20, written as 4E 20. The compressed data stays
      // as it was, so the photo only claims the new size.
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xFF);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

TEST(JpegImage, SizeComesFromTheHeader) {
  const TJpegSize size = JpegSizeOf(TestJpeg(321, 123));
  EXPECT_EQ(size.Width, 321);
  EXPECT_EQ(size.Height, 123);
  // The header alone is enough.
  const std::string claimed = WithClaimedSize(TestJpeg(800, 600), 20000, 15000);
  // Half the file still holds the whole header. 20000 x 15000 is 300 megapixels, so reading a size
  // is not bound by the limit that refuses such photos when they are decoded.
  EXPECT_EQ(JpegSizeOf(claimed.substr(0, claimed.size() / 2)).Width, 20000);
}

TEST(JpegImage, BodiesWhoseHeaderDoesNotParseRaise) {
  const std::string jpeg = TestJpeg(64, 48);
  // Empty, plain text, cut off after 20 bytes, and a start marker followed directly by the end
  // marker: in each the frame size is missing.
  for (const std::string& body : {std::string(), std::string("not a photo at all"),
                                  jpeg.substr(0, 20), std::string("\xFF\xD8\xFF\xD9", 4)}) {
    EXPECT_THROW(JpegSizeOf(body), EJpegError) << body.size() << " bytes";
    EXPECT_THROW(ThumbnailOf(body, 125000, 0, 640), EJpegError) << body.size() << " bytes";
  }
}

TEST(JpegImage, APhotoCutShortStillDecodes) {
  const std::string jpeg = TestJpeg(800, 600);
  // The header is whole and only the last third of the file is gone, so unlike the bodies above
  // this gives a thumbnail of full size.
  const TThumbnail thumbnail = ThumbnailOf(jpeg.substr(0, jpeg.size() * 2 / 3), 125000, 0, 640);
  EXPECT_EQ(thumbnail.Width, 640);
  EXPECT_EQ(thumbnail.Height, 480);
}

struct TSizeCase {
  int width, height;
  int thumbnail_width, thumbnail_height;
};

class ThumbnailSize : public ::testing::TestWithParam<TSizeCase> {};

// The longer side becomes 640 and the other follows in proportion: 721 * 640 / 1280 = 360.5 gives
// 360, and 723 gives 361.5, so 362. The pair tells this rounding from both rounding halves up and
// cutting off.
TEST_P(ThumbnailSize, FollowsTheLongerSideAndRoundsHalvesToEven) {
  const TSizeCase c = GetParam();
  const TThumbnail thumbnail = ThumbnailOf(TestJpeg(c.width, c.height), 125000, 0, 640);
  EXPECT_EQ(thumbnail.SourceWidth, c.width);
  EXPECT_EQ(thumbnail.SourceHeight, c.height);
  EXPECT_EQ(thumbnail.Width, c.thumbnail_width);
  EXPECT_EQ(thumbnail.Height, c.thumbnail_height);
  // Reads the size back from the encoded bytes, so the reported fields cannot differ from the
  // picture itself.
  const TJpegSize written = JpegSizeOf(thumbnail.Bytes);
  EXPECT_EQ(written.Width, c.thumbnail_width);
  EXPECT_EQ(written.Height, c.thumbnail_height);
  EXPECT_TRUE(thumbnail.Fits);
  EXPECT_EQ(thumbnail.Quality, 95);
}

/// "1280x721": the source's size.
std::string SizeCaseName(const ::testing::TestParamInfo<TSizeCase>& info) {
  // gtest needs unique names of letters, digits and underscores. The name holds the source size
  // alone, so two cases with the same source size would clash.
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(Photos, ThumbnailSize,
                         ::testing::Values(TSizeCase{4000, 3000, 640, 480},
                                           TSizeCase{3000, 4000, 480, 640},
                                           TSizeCase{1280, 721, 640, 360},  // 360.5
                                           TSizeCase{1280, 723, 640, 362},  // 361.5
                                           TSizeCase{1000, 1000, 640, 640},
                                           TSizeCase{320, 240, 640, 480}),  // enlarged
                         SizeCaseName);

TEST(JpegImage, AThumbnailKeepsThePictureAtTheRightPlace) {
  // Left half dark, right half light: the thumbnail shows the same halves.
  TRgbImage image{2000, 1000, {}};
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      const unsigned char value = x < image.Width / 2 ? 20 : 230;
      image.Pixels.insert(image.Pixels.end(), {value, value, value});
    }
  }
  const TRgbImage thumbnail = DecodeJpeg(ThumbnailOf(EncodeJpeg(image, 95), 125000, 0, 640).Bytes);
  ASSERT_EQ(thumbnail.Width, 640);
  ASSERT_EQ(thumbnail.Height, 320);
  // Gives the first of the three channels. The fixed row width of 640 holds only because the width
  // was asserted above: (100, 160) is at (160 * 640 + 100) * 3 = 307500.
  const auto at = [&](int x, int y) { return thumbnail.Pixels[(y * 640 + x) * 3]; };
  // Both points lie far from the edge at x = 320, where scaling mixes the halves; the tolerance of
  // 6 allows for the loss of two JPEG encodings.
  EXPECT_NEAR(at(100, 160), 20, 6);
  EXPECT_NEAR(at(540, 160), 230, 6);
}

TEST(JpegImage, ANoisyPhotoNeedsALowerQuality) {
  const TThumbnail thumbnail = ThumbnailOf(TestJpeg(1600, 1200, 3, 120), 125000, 0, 640);
  EXPECT_TRUE(thumbnail.Fits);
  EXPECT_LT(thumbnail.Quality, 95);
  EXPECT_LE(thumbnail.Bytes.size(), 125000u);
  // A limit no quality can meet: the last step is given.
  const TThumbnail tiny = ThumbnailOf(TestJpeg(1600, 1200, 3, 120), 1000, 0, 640);
  EXPECT_FALSE(tiny.Fits);
  EXPECT_EQ(tiny.Quality, 5);
  EXPECT_GT(tiny.Bytes.size(), 1000u);
}

TEST(JpegImage, MakeThumbnailWritesTheFileOnce) {
  testsupport::TTestStation station;
  station.WriteFile("photo.jpg", TestJpeg(4000, 3000));
  station.WriteFile("thumb.jpg", "an older file");
  int quality = 0, width = 0, height = 0;
  std::int64_t size = 0;
  EXPECT_TRUE(MakeThumbnail(station.PathOf("photo.jpg"), station.PathOf("thumb.jpg"), 125000, 0,
                            640, quality, size, width, height));
  EXPECT_EQ(quality, 95);
  // Width and height report the source photo, not the 640 x 480 thumbnail, while `size` is that of
  // the written file.
  EXPECT_EQ(width, 4000);
  EXPECT_EQ(height, 3000);
  const std::string written = station.ReadFile("thumb.jpg");
  EXPECT_EQ(static_cast<std::int64_t>(written.size()), size);
  EXPECT_EQ(JpegSizeOf(written).Width, 640);

  station.WriteFile("bad.jpg", "not a photo");
  // Cleared because the first call left 95 here; the 0 afterwards shows that a failed call reports
  // no quality.
  quality = 0;
  EXPECT_FALSE(MakeThumbnail(station.PathOf("bad.jpg"), station.PathOf("bad-thumb.jpg"), 125000, 0,
                             640, quality, size, width, height));
  EXPECT_EQ(quality, 0);
  EXPECT_FALSE(station.Exists("bad-thumb.jpg"));
}

/// A JPEG written with libjpeg directly, every sample `value`: of any colour space, baseline or
/// progressive.
std::string LibjpegJpeg(J_COLOR_SPACE space, int components, unsigned char value,
                        bool progressive = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler has to be in place before the compressor is created, since creation already
  // reports through it. The standard handler ends the process on a fatal error.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 libjpeg allocates the memory itself, and the caller has to free
  // it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 8;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on the input colour space, so that is set first; the progressive script
  // must follow, as the defaults would reset it.
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(16 * components, value);
  // One row serves for the whole picture; libjpeg advances `next_scanline` with each row it takes.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Finishing writes out the remaining bytes and sets the final `buffer` and `size`, so the copy
  // is made after it. Destroying the compressor does not release the buffer.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

/// The photo with its last scan repeated `times` more times; libjpeg only warns of the repeats.
std::string WithRepeatedLastScan(const std::string& jpeg, int times) {
  // Takes the bytes from the last scan marker up to the end marker. Inside compressed data an FF
  // byte is followed by 00 or a restart marker, so picture data cannot be mistaken for either
  // marker.
  const std::size_t scan = jpeg.rfind("\xFF\xDA");
  const std::size_t end = jpeg.rfind("\xFF\xD9");
  std::string repeated = jpeg.substr(0, end);
  for (int i = 0; i < times; ++i) repeated += jpeg.substr(scan, end - scan);
  return repeated + "\xFF\xD9";
}

struct TRefusedCase {
  const char* name;
  std::string photo;
};

TEST(JpegImage, PhotosTooCostlyToDecodeAreRefused) {
  // 12000 x 9000 is 108 megapixels, over the limit by size alone. 4000 x 4000 is only 16, so the
  // second photo has to be refused for its scans.
  const TRefusedCase cases[] = {
      {"over 100 megapixels", WithClaimedSize(TestJpeg(64, 48), 12000, 9000)},
      // Found by fuzz_jpeg (at 10000 x 10000): 24 kB kept the thumbnail busy for two minutes.
      {"progressive with 2,000 scans",
       WithRepeatedLastScan(WithClaimedSize(LibjpegJpeg(JCS_RGB, 3, 128, true), 4000, 4000), 2000)},
  };
  for (const TRefusedCase& c : cases) {
    EXPECT_THROW(ThumbnailOf(c.photo, 125000, 0, 640), EJpegError) << c.name;
    EXPECT_THROW(DecodeJpeg(c.photo, 1), EJpegError) << c.name;
  }
}

TEST(JpegImage, AProgressivePhotoMakesItsThumbnail) {
  const TThumbnail thumbnail = ThumbnailOf(LibjpegJpeg(JCS_RGB, 3, 128, true), 125000, 0, 640);
  EXPECT_EQ(thumbnail.Width, 640);
  // The 16 x 8 source is enlarged 40 times, to 640 x 320.
  EXPECT_EQ(thumbnail.Height, 320);
}

TEST(JpegImage, GreyAndCmykPhotosDecodeToRgb) {
  const TRgbImage grey = DecodeJpeg(LibjpegJpeg(JCS_GRAYSCALE, 1, 128));
  // One grey sample per pixel still becomes three channels: 16 * 8 * 3 = 384 bytes. The assertion
  // also guards the indexing below.
  ASSERT_EQ(grey.Pixels.size(), 16u * 8 * 3);
  EXPECT_NEAR(grey.Pixels[0], 128, 3);
  EXPECT_NEAR(grey.Pixels[2], 128, 3);
  // libjpeg marks CMYK as Adobe does, inverted: 255 is no ink, so white.
  const TRgbImage cmyk = DecodeJpeg(LibjpegJpeg(JCS_CMYK, 4, 255));
  ASSERT_EQ(cmyk.Pixels.size(), 16u * 8 * 3);
  EXPECT_NEAR(cmyk.Pixels[0], 255, 3);
  // The opposite extreme, full ink in all four channels, checked only for the thumbnail's size.
  const TThumbnail thumbnail = ThumbnailOf(LibjpegJpeg(JCS_CMYK, 4, 0), 125000, 0, 640);
  EXPECT_EQ(thumbnail.Width, 640);
  EXPECT_EQ(thumbnail.Height, 320);
}

}  // namespace
}  // namespace phototest
