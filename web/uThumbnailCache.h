// Thumbnails of stored photos for the administrator's pages, kept in a folder of bounded size, so
// that a page of twelve photos does not decode twelve full photos at every look.
#pragma once

#include <cstdint>
#include <string>

struct TPhotoType;

/// Width of the thumbnails in pixels; the height keeps the photo's proportions.
inline constexpr int kThumbnailWidth = 320;
/// A thumbnail's quality falls from 95 until it fits: a 320-pixel photo needs some 20 to 40 KB.
inline constexpr int kThumbnailMaxBytes = 48 * 1024;
/// All kept thumbnails together: some 2,000 of them, the photos of a busy station's week; beyond
/// it the oldest go. Thumbnails are made again when needed, so the bound only costs time.
inline constexpr std::int64_t kThumbnailCacheBytes = 64LL * 1024 * 1024;

/// The kept thumbnails of one folder. Safe on any thread; several objects may share a folder.
class TThumbnailCache {
 public:
  /// `folder`: native, ending in "/"; created when first needed.
  TThumbnailCache(std::string folder, std::int64_t max_bytes);

  /// The JPEG thumbnail of the photo ASource (native path) of job AJobId and type AType: the
  /// kept one when it was made from this very file (same size and modification time), else one
  /// made now and kept, written atomically; the oldest thumbnails are then removed beyond the
  /// bound. File names come from the job's number, the type's code and the photo's size and
  /// time only. Throws EJpegError when the photo does not decode, Poco::FileException when it
  /// cannot be read or the thumbnail cannot be kept.
  std::string Thumbnail(int AJobId, const TPhotoType& AType, const std::string& ASource) const;

 private:
  /// Removes the earlier thumbnails of `prefix` but `kept`, then the oldest beyond the bound.
  void Trim(const std::string& prefix, const std::string& kept) const;

  std::string folder_;
  std::int64_t max_bytes_;
};

/// The station's thumbnails: the folder "Nahledy" of the Temp folder, kThumbnailCacheBytes.
TThumbnailCache StationThumbnails();
