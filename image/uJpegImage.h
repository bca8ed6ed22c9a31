// JPEG photos through libjpeg-turbo's IJG API: the size of a photo, its thumbnail, and the
// encoder that both the thumbnail and the sample photos of tests and demo use.
//
// Every operation is stateless and safe on any thread. libjpeg's errors become EJpegError; its
// warnings (a photo cut short, a stray marker) do not fail an operation.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised when libjpeg refuses a photo (the message is libjpeg's own) or a photo is too large
/// to decode.
class EJpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Photos with more pixels than this are not decoded: a small body may claim any size.
inline constexpr std::int64_t kMaxDecodedPixels = 100'000'000;
/// A progressive photo with more scans than this is not decoded: each scan passes over the whole
/// picture, so a small body of many scans would keep a thread busy for minutes. A camera writes
/// about ten.
inline constexpr int kMaxDecodedScans = 100;

/// Pixel size of a photo.
struct TJpegSize {
  int Height = 0;
  int Width = 0;
};

/// The size that the header of the JPEG bytes gives; only the header is read. Throws EJpegError
/// when it does not parse.
TJpegSize JpegSizeOf(const std::string& ABytes);
/// The same for a file in the system's (Windows) form or native; throws EJpegError, or
/// Poco::FileException when the file cannot be read.
TJpegSize GetJpegSize(const std::string& AFileName);

/// 24-bit RGB pixels, rows top to bottom without padding.
struct TRgbImage {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Pixels;  // Width * Height * 3 bytes
};

/// Decodes at the DCT scale AScaleEighths / 8 (1 to 8) into RGB; grey and CMYK photos are
/// converted. Throws EJpegError when the photo does not decode, claims over kMaxDecodedPixels or
/// has over kMaxDecodedScans scans.
TRgbImage DecodeJpeg(const std::string& ABytes, int AScaleEighths = 8);

/// JPEG bytes of the image with quality 1 to 100 (baseline, 4:2:0). Throws EJpegError.
std::string EncodeJpeg(const TRgbImage& AImage, int AQuality);

/// What a thumbnail came to.
struct TThumbnail {
  bool Fits = false;  // the last quality tried gave at most the maximum bytes
  int Quality = 0;    // the last quality tried
  std::string Bytes;  // the JPEG of that quality
  int Width = 0;      // of the thumbnail
  int Height = 0;
  int SourceWidth = 0;
  int SourceHeight = 0;
};

/// The thumbnail of the JPEG bytes: target size as MakeThumbnail describes, decoded at the
/// smallest DCT scale that still covers it and resampled to exactly that size, then compressed
/// with quality 95, 90, ... 5 until the bytes are at most AMaxBytes. Throws EJpegError when the
/// source does not decode; std::invalid_argument when the target size comes to zero.
TThumbnail ThumbnailOf(const std::string& ASourceBytes, int AMaxBytes, int AHeight, int AWidth);

/// Reads the JPEG ASource and writes its thumbnail to ATarget (both in the system's form or
/// native), once, with the bytes of the last quality tried. With AHeight 0 and a photo higher
/// than wide the two size arguments change places; a zero size follows from the other one and
/// the photo's proportions (rounded to the nearest integer, halves to even). Gives whether the
/// last quality fitted AMaxBytes; false without writing when the source cannot be read or
/// decoded or the target cannot be written. AQuality, AFileSize and the source's size are set
/// when the source decoded.
bool MakeThumbnail(const std::string& ASource, const std::string& ATarget, int AMaxBytes,
                   int AHeight, int AWidth, int& AQuality, std::int64_t& AFileSize,
                   int& ASourceWidth, int& ASourceHeight);
