// What the photo handlers share: the twelve photo types, the check of codes that become file
// names, temporary files of their own, the registration of photo folders and the writes to a
// code's Jobs row.
#pragma once

#include <chrono>
#include <span>
#include <string>

class TFBQuery;

/// One photo type. Code is also the prefix of its Jobs columns (Code, Code + "_folder",
/// Code + "_CRC32", Code + "_img"): column names come from this table, never from a request.
struct TPhotoType {
  const char* Code;
  const char* Description;     // the new upload's and the deletion's log
  const char* OldDescription;  // the old upload's log
  const char* Title;           // its Czech name on the pages
};

/// The twelve types in the order in which they are checked.
std::span<const TPhotoType> PhotoTypes();

/// The type whose code is exactly ACode, or in any letter case; nullptr when none.
const TPhotoType* FindPhotoType(const std::string& ACode);
const TPhotoType* FindPhotoTypeAnyCase(const std::string& ACode);

/// The stored photo of job AJobId and type AType, by the rules of "/prijmiFoto": the folder
/// that the job's column of the type names, the code appended, or the newest matching file of
/// ISTP-SC's tree; only absolute station paths without a way up. The native path of an existing
/// file, or empty. A failed query throws EFBError.
std::string StoredPhotoFile(int AJobId, const TPhotoType& AType);

/// Whether ACode is not empty and holds only ASCII letters, digits and "-" (it becomes part of
/// file names).
bool IsPlainCode(const std::string& ACode);

/// The folder of the off-line thumbnails.
inline constexpr const char* kOfflineFolder = "C:\\OFF_LINE\\";

/// A file of its own in TmpPath: AStem + a unique part + ".jpg", created exclusively, removed
/// when this object ends (unless it is gone already). Throws Poco::FileException when TmpPath
/// cannot be created or no name can be had.
class TTempPhotoFile {
 public:
  explicit TTempPhotoFile(const std::string& AStem);
  ~TTempPhotoFile();
  TTempPhotoFile(const TTempPhotoFile&) = delete;
  TTempPhotoFile& operator=(const TTempPhotoFile&) = delete;

  /// The file's name in the system's form.
  const std::string& Name() const { return name_; }
  /// Replaces the file's bytes; throws Poco::FileException.
  void Write(const std::string& ABytes) const;
  /// Removes the file now; false when it could not be removed.
  bool Remove() const noexcept;

 private:
  std::string name_;
};

/// Removes from TmpPath the files of TTempPhotoFile that a server killed during a request left
/// behind. Only while no request runs: a request's own file would go too.
void RemoveLeftoverTempPhotos();

/// The id of the Folders row of AFolder: the lowest one when there are several, else a new row,
/// written to ALog as " - název složky do DB    : OK" (or "CHYBA!!!" when the insert fails; the
/// number it would have had is given then). Look-up and insert run under one lock of this
/// process. A failed look-up throws EFBError.
int RegisterFolder(const std::string& AFolder, const std::string& ALog);

/// How long a write to a Jobs row is retried while another program holds the row.
inline constexpr std::chrono::seconds kJobRowRetryTime{5};

/// Runs AStatement (a write to the Jobs row of ACode) under the code's lock of this process.
/// An update conflict or lock time-out (another program holds the row) is retried for up to
/// ARetryTime; other failures and the last conflict throw EFBError.
void WriteJobRow(const std::string& ACode, TFBQuery& AStatement,
                 std::chrono::milliseconds ARetryTime = kJobRowRetryTime);
