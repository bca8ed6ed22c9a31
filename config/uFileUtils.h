// The log writer shared by every thread of the server, and the library's version text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Appends lines to a log file in the station's ANSI code page, each ended by CR LF.
/// The current log file is kept per thread, so a request's log never takes another thread's
/// lines; appending to one file is serialised process-wide.
class TFileUtils {
 public:
  /// The current file of a thread that has chosen none is `default_log_file`.
  explicit TFileUtils(std::string default_log_file);
  TFileUtils(const TFileUtils&) = delete;
  TFileUtils& operator=(const TFileUtils&) = delete;

  std::string LogFileName() const;
  void SetLogFileName(const std::string& file_name);

  /// Appends AText (UTF-8) to the current file, with the time stamp when ACas is true and the
  /// text is not empty. Control characters other than CR, LF and TAB are written as "?". A line
  /// that cannot be written is skipped; the result tells whether it was written.
  bool ToLog(const std::string& AText, bool ACas);
  /// Makes ASoubor the current file of this thread, then writes as above.
  bool ToLog(const std::string& ASoubor, const std::string& AText, bool ACas);
  /// Makes ASoubor the current file of this thread and writes each line as above, all with one
  /// opening of the file.
  bool ToLog(const std::string& ASoubor, const std::vector<std::string>& ALines, bool ACas);

  /// Dotted version of a file ("2.6.0" for 3 numbers); an empty name means the library itself.
  static std::string GetVersionStr(int ANumbers);
  static std::string GetVersionStr(const std::string& AFileName, int ANumbers);
  /// Packed version: Major*65536 + Minor*256 + Release*16 + Build, as many terms as wanted.
  static int GetVersionInt(int ANumbers);
  static int GetVersionInt(const std::string& AFileName, int ANumbers);

 private:
  std::string default_log_file_;
};

/// The process-wide log writer; exists from library load to unload.
extern TFileUtils* FileUtils;

/// Appends one line, already in its final bytes, to a file under the file's log lock.
/// Used by every writer of log-like files so that no two threads open one file at once.
bool AppendLineToFile(const std::string& native_path, const std::string& bytes);
