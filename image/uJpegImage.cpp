// libjpeg-turbo through its IJG API. libjpeg reports errors by calling error_exit, which must not
// return; ours keeps the message and longjmps back into the thin C-style wrapper that made the
// call. The wrappers hold no C++ objects between setjmp and libjpeg's calls, and no exception
// ever crosses libjpeg's frames: the owning C++ classes turn a false result into EJpegError and
// destroy libjpeg's objects on every path.
#include "image/uJpegImage.h"

#include <Poco/FileStream.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/uPlatform.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Errors

struct TErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  // Set anew by each wrapper before it calls libjpeg: a jump into a wrapper that has already
  // returned would be undefined behaviour.
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The text is formatted while libjpeg's structure still holds the error code and its parameters.
// The jump then makes setjmp return 1 in the wrapper, which gives false.
void ErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<TErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (a photo cut short, extra bytes) are neither shown nor fatal.
void OutputMessage(j_common_ptr) {}

// Called by libjpeg as it reads the scans of a photo: the scan limit fails the decoding as an error
// of libjpeg would.
void LimitScans(j_common_ptr info) {
  // Each scan can cost a pass over the whole photo, so a small file with very many scans could
  // take very long. The cast holds because only TDecoder installs this monitor. A photo with
  // exactly kMaxDecodedScans scans still passes.
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxDecodedScans) return;
  auto* errors = reinterpret_cast<TErrorManager*>(info->err);
  std::snprintf(errors->message, sizeof(errors->message), "Fotografie má víc než %d skenů",
                kMaxDecodedScans);
  std::longjmp(errors->jump, 1);
}

void InitErrors(TErrorManager& errors) {
  // Fills in every default handler, so ours must be set after it; the default error_exit would end
  // the process.
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = ErrorExit;
  errors.pub.output_message = OutputMessage;
  errors.message[0] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Thin wrappers: each gives false when libjpeg failed; the message is in the error manager.

bool CreateDecompress(jpeg_decompress_struct* info, TErrorManager* errors) {
  // setjmp returns 0 when first called and 1 when ErrorExit jumps back here. The same pattern
  // opens each wrapper, and its frame must still be active when libjpeg fails.
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(info);
  return true;
}

bool ReadHeader(jpeg_decompress_struct* info, TErrorManager* errors, const unsigned char* data,
                unsigned long size) {
  if (setjmp(errors->jump) != 0) return false;
  // libjpeg keeps this pointer and copies nothing, so the bytes must stay in place until the
  // pixels are read.
  jpeg_mem_src(info, data, size);
  // TRUE makes a file that holds only tables, without an image, an error.
  jpeg_read_header(info, TRUE);
  return true;
}

bool CalcOutput(jpeg_decompress_struct* info, TErrorManager* errors, J_COLOR_SPACE color_space,
                unsigned int scale_eighths) {
  if (setjmp(errors->jump) != 0) return false;
  // These settings must follow jpeg_read_header, which resets them to defaults, and precede
  // jpeg_start_decompress. The calculation fills in output_width and output_height, from which the
  // caller sizes the pixel buffer.
  info->out_color_space = color_space;
  info->scale_num = scale_eighths;
  info->scale_denom = 8;
  jpeg_calc_output_dimensions(info);
  return true;
}

// `pixels` must hold row_bytes * output_height bytes; nothing here checks it.
bool ReadPixels(jpeg_decompress_struct* info, TErrorManager* errors, unsigned char* pixels,
                std::size_t row_bytes) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    const JDIMENSION left = info->output_height - info->output_scanline;
    // Asks for at most 8 rows, the size of `rows`. libjpeg may deliver fewer, so each round starts
    // again from output_scanline, which libjpeg advances itself.
    const JDIMENSION count = left < 8 ? left : 8;
    JSAMPROW rows[8];
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = pixels + (info->output_scanline + i) * row_bytes;
    }
    jpeg_read_scanlines(info, rows, count);
  }
  jpeg_finish_decompress(info);
  return true;
}

bool CreateCompress(jpeg_compress_struct* info, TErrorManager* errors) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_compress(info);
  return true;
}

bool WritePixels(jpeg_compress_struct* info, TErrorManager* errors, const unsigned char* pixels,
                 int width, int height, int quality) {
  if (setjmp(errors->jump) != 0) return false;
  info->image_width = static_cast<JDIMENSION>(width);
  info->image_height = static_cast<JDIMENSION>(height);
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  // Needs in_color_space to choose the file's colour space, and sets a default quality, so the
  // wanted quality comes after it.
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  // TRUE writes all tables again, so each file is complete even when the compressor has already
  // written one.
  jpeg_start_compress(info, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  while (info->next_scanline < info->image_height) {
    // The API takes non-const rows, but compression only reads them.
    JSAMPROW row = const_cast<unsigned char*>(pixels) + info->next_scanline * row_bytes;
    jpeg_write_scanlines(info, &row, 1);
  }
  // Writes out the rest, calls TermDestination and leaves the compressor ready for another image.
  jpeg_finish_compress(info);
  return true;
}

// ---------------------------------------------------------------------------------------------
// A growing memory destination. The buffer is plain malloc memory, so libjpeg's frames never
// hold a C++ object; TCompressor frees it.

struct TMemoryDestination {
  jpeg_destination_mgr pub;  // first member
  unsigned char* buffer;
  std::size_t capacity;
  // Valid only after TermDestination has run, that is, after a successful WritePixels.
  std::size_t used;
};

constexpr std::size_t kFirstOutputBytes = 64 * 1024;

void InitDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<TMemoryDestination*>(info->dest);
  // The buffer of an earlier quality is used again at the size it has grown to; only the first
  // encoding allocates here.
  if (destination->buffer == nullptr) {
    destination->buffer = static_cast<unsigned char*>(std::malloc(kFirstOutputBytes));
    // ERREXIT1 ends in ErrorExit and does not return, so the null buffer is never used.
    if (destination->buffer == nullptr) ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
    destination->capacity = kFirstOutputBytes;
  }
  destination->used = 0;
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = destination->capacity;
}

// libjpeg calls this when the buffer is full, and its own counters may be out of date then, so the
// whole capacity counts as written. From 65536 bytes the buffer grows to 131072, and writing goes
// on at offset 65536 with 65536 free.
boolean EmptyOutputBuffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<TMemoryDestination*>(info->dest);
  const std::size_t capacity = destination->capacity * 2;
  void* grown = std::realloc(destination->buffer, capacity);
  // The old block stays valid and `buffer` still points to it, so the destructor of TCompressor
  // frees it.
  if (grown == nullptr) ERREXIT1(info, JERR_OUT_OF_MEMORY, 2);
  destination->buffer = static_cast<unsigned char*>(grown);
  destination->pub.next_output_byte = destination->buffer + destination->capacity;
  destination->pub.free_in_buffer = capacity - destination->capacity;
  destination->capacity = capacity;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<TMemoryDestination*>(info->dest);
  // With a capacity of 131072 and 31072 bytes free, 100000 were written.
  destination->used = destination->capacity - destination->pub.free_in_buffer;
}

// ---------------------------------------------------------------------------------------------
// Owners

/// One decompression of JPEG bytes that must outlive it; the header is read at construction.
class TDecoder {
 public:
  explicit TDecoder(const std::string& bytes) {
    InitErrors(errors_);
    // Must be set before the structure is created, since creation can already report an error.
    info_.err = &errors_.pub;
    // If creation itself fails, ReadHeader is skipped; the destroy call below copes with a
    // structure that is only zeroed or partly set up.
    if (!CreateDecompress(&info_, &errors_) ||
        !ReadHeader(&info_, &errors_, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<unsigned long>(bytes.size()))) {
      // No destructor runs for an object whose constructor throws.
      jpeg_destroy_decompress(&info_);
      Fail();
    }
  }
  ~TDecoder() { jpeg_destroy_decompress(&info_); }
  // libjpeg's structure points into this object's own members, so a copy would refer to the wrong
  // object.
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  int Width() const { return static_cast<int>(info_.image_width); }
  int Height() const { return static_cast<int>(info_.image_height); }

  /// The whole photo at scale AScaleEighths / 8; one call per decoder.
  TRgbImage Decode(int scale_eighths) {
    // Checks the full size from the header at any scale, before memory for the pixels is taken.
    // The product needs 64 bits: 65500 x 65500 exceeds a 32-bit int.
    if (static_cast<std::int64_t>(Width()) * Height() > kMaxDecodedPixels) {
      throw EJpegError("Fotografie má víc než 100 Mpx (" + std::to_string(Width()) + " x " +
                       std::to_string(Height()) + ")");
    }
    // libjpeg turns YCCK into CMYK but neither into RGB, so both are decoded as four components
    // and converted by CmykToRgb.
    const bool cmyk = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
    if (!CalcOutput(&info_, &errors_, cmyk ? JCS_CMYK : JCS_RGB,
                    static_cast<unsigned int>(std::clamp(scale_eighths, 1, 8)))) {
      Fail();
    }
    const std::size_t components = cmyk ? 4 : 3;
    const std::size_t row_bytes = info_.output_width * components;
    // The vector lives in this frame, outside the wrapper that longjmp returns to, so it is freed
    // normally when Fail throws.
    std::vector<unsigned char> pixels(row_bytes * info_.output_height);
    progress_.progress_monitor = LimitScans;
    info_.progress = &progress_;
    if (!ReadPixels(&info_, &errors_, pixels.data(), row_bytes)) Fail();
    TRgbImage image;
    image.Width = static_cast<int>(info_.output_width);
    image.Height = static_cast<int>(info_.output_height);
    image.Pixels = cmyk ? CmykToRgb(pixels, info_.saw_Adobe_marker != 0) : std::move(pixels);
    return image;
  }

  /// Width and height of the output at scale AScaleEighths / 8.
  std::pair<int, int> ScaledSize(int scale_eighths) const {
    // Rounds up, as libjpeg does for its output: 1001 at scale 3 gives (3003 + 7) / 8 = 376.
    const auto scaled = [scale_eighths](int size) {
      return static_cast<int>((static_cast<std::int64_t>(size) * scale_eighths + 7) / 8);
    };
    return {scaled(Width()), scaled(Height())};
  }

 private:
  [[noreturn]] void Fail() const { throw EJpegError(errors_.message); }

  /// Adobe writes CMYK inverted (0 is full ink); other writers do not.
  static std::vector<unsigned char> CmykToRgb(const std::vector<unsigned char>& cmyk,
                                              bool inverted) {
    std::vector<unsigned char> rgb(cmyk.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i + 3 < cmyk.size(); i += 4, o += 3) {
      // Both conventions are brought to 255 for no ink, so black simply darkens each colour: 200
      // with k = 128 gives 200 * 128 / 255 = 100.
      const int k = inverted ? cmyk[i + 3] : 255 - cmyk[i + 3];
      for (std::size_t c = 0; c < 3; ++c) {
        const int ink = inverted ? cmyk[i + c] : 255 - cmyk[i + c];
        rgb[o + c] = static_cast<unsigned char>(ink * k / 255);
      }
    }
    return rgb;
  }

  TErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  jpeg_decompress_struct info_{};
};

/// One compressor whose memory destination serves every quality tried.
class TCompressor {
 public:
  TCompressor() {
    InitErrors(errors_);
    info_.err = &errors_.pub;
    if (!CreateCompress(&info_, &errors_)) {
      jpeg_destroy_compress(&info_);
      throw EJpegError(errors_.message);
    }
    destination_.pub.init_destination = InitDestination;
    destination_.pub.empty_output_buffer = EmptyOutputBuffer;
    destination_.pub.term_destination = TermDestination;
    // Set after creation, because jpeg_create_compress clears the structure except for a few
    // fields such as err.
    info_.dest = &destination_.pub;
  }
  ~TCompressor() {
    jpeg_destroy_compress(&info_);
    // libjpeg does not own this buffer; it is still null if nothing was encoded, which free
    // accepts.
    std::free(destination_.buffer);
  }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  std::string Encode(const TRgbImage& image, int quality) {
    // WritePixels reads width * height * 3 bytes without a check of its own, so the buffer must
    // have exactly that size.
    if (image.Width < 1 || image.Height < 1 ||
        image.Pixels.size() != static_cast<std::size_t>(image.Width) * image.Height * 3) {
      throw EJpegError("Obrázek pro JPEG nemá platnou velikost");
    }
    if (!WritePixels(&info_, &errors_, image.Pixels.data(), image.Width, image.Height,
                     std::clamp(quality, 1, 100))) {
      // Returns the compressor to its idle state, so that another Encode can follow a failed one.
      jpeg_abort_compress(&info_);
      throw EJpegError(errors_.message);
    }
    // Copies the bytes out, because the next quality overwrites the buffer.
    return std::string(reinterpret_cast<const char*>(destination_.buffer), destination_.used);
  }

 private:
  TErrorManager errors_{};
  jpeg_compress_struct info_{};
  TMemoryDestination destination_{};
};

// ---------------------------------------------------------------------------------------------
// Resampling: separable; each target pixel averages the source pixels it covers when shrinking
// (so no detail is skipped) and interpolates linearly between its neighbours when enlarging.

struct TTaps {
  std::vector<int> first;      // first source index per target index
  std::vector<int> count;      // number of weights per target index
  std::vector<float> weights;  // kMaxTaps per target index
  // The stride of `weights`: weight k of target i is at i * max_taps + k. Slots beyond count[i]
  // stay 0.
  int max_taps = 0;
};

TTaps MakeTaps(int source, int target) {
  TTaps taps;
  const double scale = static_cast<double>(source) / target;
  // A span of `scale` source pixels can touch one more than its rounded-up length: 2.5 pixels from
  // 0.75 to 3.25 touch four.
  taps.max_taps = scale > 1 ? static_cast<int>(std::ceil(scale)) + 1 : 2;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(static_cast<std::size_t>(target) * taps.max_taps, 0.0f);
  for (int i = 0; i < target; ++i) {
    float* weights = &taps.weights[static_cast<std::size_t>(i) * taps.max_taps];
    if (scale > 1) {
      // Shrinking 10 to 4, target 1 covers 2.5 to 5.0: pixels 2, 3 and 4 with weights 0.2, 0.4 and
      // 0.4. The weights sum to 1, which keeps the brightness.
      const double from = i * scale;
      // Keeps a rounding error in the last product from reaching past the source.
      const double to = std::min((i + 1) * scale, static_cast<double>(source));
      const int first = static_cast<int>(std::floor(from));
      const int last = std::min(source - 1, static_cast<int>(std::ceil(to)) - 1);
      taps.first[i] = first;
      taps.count[i] = last - first + 1;
      for (int k = first; k <= last; ++k) {
        const double cover = std::min(to, k + 1.0) - std::max(from, static_cast<double>(k));
        weights[k - first] = static_cast<float>(cover / (to - from));
      }
    } else {
      // Aligns pixel centres and holds the edges. Enlarging 2 to 4 gives centres 0, 0.25, 0.75 and
      // 1, so target 1 takes 0.75 of pixel 0 and 0.25 of pixel 1.
      const double center = std::clamp((i + 0.5) * scale - 0.5, 0.0, source - 1.0);
      // Stops at the last but one pixel, so that first + 1 exists; the last pixel is then reached
      // with fraction 1. A source of one pixel has a single weight.
      const int first = std::min(static_cast<int>(center), std::max(0, source - 2));
      const double fraction = center - first;
      taps.first[i] = first;
      taps.count[i] = source > 1 ? 2 : 1;
      weights[0] = static_cast<float>(1 - fraction);
      if (source > 1) weights[1] = static_cast<float>(fraction);
    }
  }
  return taps;
}

// Scales the width into `narrow`, then the height into the target. The values between stay floats,
// so rounding happens only once. The source must have at least one pixel each way and both target
// sizes must be positive.
TRgbImage Resample(const TRgbImage& source, int width, int height) {
  if (source.Width == width && source.Height == height) return source;
  const TTaps columns = MakeTaps(source.Width, width);
  const TTaps rows = MakeTaps(source.Height, height);
  // Rows first keep the inner loop on adjacent bytes.
  std::vector<float> narrow(static_cast<std::size_t>(source.Height) * width * 3);
  for (int y = 0; y < source.Height; ++y) {
    const unsigned char* in = &source.Pixels[static_cast<std::size_t>(y) * source.Width * 3];
    float* out = &narrow[static_cast<std::size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      const float* weights = &columns.weights[static_cast<std::size_t>(x) * columns.max_taps];
      const unsigned char* pixel = in + static_cast<std::size_t>(columns.first[x]) * 3;
      float r = 0, g = 0, b = 0;
      for (int k = 0; k < columns.count[x]; ++k, pixel += 3) {
        r += weights[k] * pixel[0];
        g += weights[k] * pixel[1];
        b += weights[k] * pixel[2];
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = b;
    }
  }
  TRgbImage target;
  target.Width = width;
  target.Height = height;
  target.Pixels.resize(static_cast<std::size_t>(width) * height * 3);
  const std::size_t row_values = static_cast<std::size_t>(width) * 3;
  std::vector<float> sum(row_values);
  // Adds up whole weighted rows instead of walking down columns, so memory is again read in order.
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* weights = &rows.weights[static_cast<std::size_t>(y) * rows.max_taps];
    for (int k = 0; k < rows.count[y]; ++k) {
      const float* in = &narrow[(static_cast<std::size_t>(rows.first[y]) + k) * row_values];
      for (std::size_t v = 0; v < row_values; ++v) sum[v] += weights[k] * in[v];
    }
    unsigned char* out = &target.Pixels[static_cast<std::size_t>(y) * row_values];
    for (std::size_t v = 0; v < row_values; ++v) {
      // Adding 0.5 before the cut-off rounds to nearest: 127.6 becomes 128. The clamp comes before
      // the cast, because casting a float outside the byte range is undefined.
      out[v] = static_cast<unsigned char>(std::clamp(sum[v] + 0.5f, 0.0f, 255.0f));
    }
  }
  return target;
}

/// Round half to even, as the station's Pascal Round does.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// Poco throws for a file that cannot be opened. An empty file gives an empty string, which
// TDecoder then rejects with EJpegError.
std::string ReadWholeFile(const std::string& file_name) {
  Poco::FileInputStream file(platform::NativePath(file_name));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace

// Reads only the header, so the pixel limit of Decode does not apply here.
TJpegSize JpegSizeOf(const std::string& ABytes) {
  const TDecoder decoder(ABytes);
  // Height comes first.
  return {decoder.Height(), decoder.Width()};
}

TJpegSize GetJpegSize(const std::string& AFileName) { return JpegSizeOf(ReadWholeFile(AFileName)); }

// Scale 4 halves both sides; values outside 1 to 8 are clamped. Throws EJpegError for bytes that
// libjpeg cannot decode.
TRgbImage DecodeJpeg(const std::string& ABytes, int AScaleEighths) {
  TDecoder decoder(ABytes);
  return decoder.Decode(AScaleEighths);
}

std::string EncodeJpeg(const TRgbImage& AImage, int AQuality) {
  TCompressor compressor;
  return compressor.Encode(AImage, AQuality);
}

TThumbnail ThumbnailOf(const std::string& ASourceBytes, int AMaxBytes, int AHeight, int AWidth) {
  TDecoder decoder(ASourceBytes);
  TThumbnail thumbnail;
  thumbnail.SourceWidth = decoder.Width();
  thumbnail.SourceHeight = decoder.Height();
  // A width given alone limits the longer side. For a portrait photo of 3000 x 4000 and width 200,
  // the 200 becomes the height and the width comes out as 150. When both are given, they are used
  // as they are, even if the proportions change.
  if (decoder.Height() > decoder.Width() && AHeight == 0) std::swap(AHeight, AWidth);
  const int width =
      AWidth != 0
          ? AWidth
          : RoundHalfEven(static_cast<double>(AHeight) / decoder.Height() * decoder.Width());
  const int height =
      AHeight != 0
          ? AHeight
          : RoundHalfEven(static_cast<double>(AWidth) / decoder.Width() * decoder.Height());
  // Also catches both sizes being 0, and a very narrow photo whose short side rounds to 0: 10 x
  // 4000 at height 200 gives 0.5, which rounds to 0.
  if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > kMaxDecodedPixels) {
    throw std::invalid_argument("Miniatura by měla velikost " + std::to_string(width) + " x " +
                                std::to_string(height));
  }
  // The smallest DCT scale whose output still covers the thumbnail: far less to decode.
  int scale = 1;
  // For 4000 x 3000 down to 1600 x 1200, scale 3 gives only 1500 x 1125, so scale 4 with 2000 x
  // 1500 is taken. A thumbnail larger than the photo ends at scale 8, and Resample enlarges it.
  while (scale < 8) {
    const auto [scaled_width, scaled_height] = decoder.ScaledSize(scale);
    if (scaled_width >= width && scaled_height >= height) break;
    ++scale;
  }
  const TRgbImage image = Resample(decoder.Decode(scale), width, height);
  thumbnail.Width = width;
  thumbnail.Height = height;
  TCompressor compressor;
  // Tries 95, 90 and so on down to 5 and keeps the first result that fits. If none does, the one
  // at quality 5 is returned with Fits false.
  for (int quality = 95; quality >= 5; quality -= 5) {
    thumbnail.Quality = quality;
    thumbnail.Bytes = compressor.Encode(image, quality);
    // A negative limit counts as 0; cast directly, it would become a huge size that everything
    // fits.
    thumbnail.Fits = thumbnail.Bytes.size() <= static_cast<std::size_t>(std::max(AMaxBytes, 0));
    if (thumbnail.Fits) break;
  }
  return thumbnail;
}

bool MakeThumbnail(const std::string& ASource, const std::string& ATarget, int AMaxBytes,
                   int AHeight, int AWidth, int& AQuality, std::int64_t& AFileSize,
                   int& ASourceWidth, int& ASourceHeight) {
  TThumbnail thumbnail;
  try {
    // The source is read and closed before the target is opened, so both may be the same file.
    thumbnail = ThumbnailOf(ReadWholeFile(ASource), AMaxBytes, AHeight, AWidth);
  } catch (const std::exception&) {
    // The output parameters are left untouched here, unlike in the failures further down.
    return false;
  }
  ASourceWidth = thumbnail.SourceWidth;
  ASourceHeight = thumbnail.SourceHeight;
  AQuality = thumbnail.Quality;
  AFileSize = static_cast<std::int64_t>(thumbnail.Bytes.size());
  try {
    Poco::FileOutputStream file(platform::NativePath(ATarget), std::ios::binary | std::ios::trunc);
    file.write(thumbnail.Bytes.data(), static_cast<std::streamsize>(thumbnail.Bytes.size()));
    // Closing writes out what is still buffered, so the check after it also sees a failure of the
    // last write.
    file.close();
    if (!file) return false;
  } catch (const std::exception&) {
    return false;
  }
  // False here still leaves a written file: the thumbnail at the lowest quality, larger than
  // AMaxBytes.
  return thumbnail.Fits;
}
