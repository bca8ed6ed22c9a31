// The update module: a check for a newer release on the update source, its download into the
// folder "NovaVerze" and the state file that the installer (outside this system) reads. The
// server never runs, or marks executable, anything it downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "update/uHTTPSClient.h"

namespace Poco::XML {
class Document;
class Element;
}  // namespace Poco::XML

/// Result codes of a check, as passed to ProcVysledek.
enum TUpdateResult : int {
  kUpdateNotFound = 0,         // the manifest came with a status other than 200, without error
  kUpdateVersionIsActual = 1,  // nothing newer, or no manifest (404)
  kUpdateReady = 2,            // a newer release is downloaded completely
  kUpdateUrlNotDefined = 3,
  kUpdateHostNotFound = 4,      // the manifest request failed after the read time-out
  kUpdateHostNotConnected = 5,  // it failed sooner, or a download failed
  kUpdateSSLNotLoaded = 6,
  kUpdateDirectoryNotCreated = 7,
  kUpdateFileNotFound = 8,  // per file: 404
  kUpdateFileCorrupt = 9,   // per file: size or CRC-32 differs
  kUpdateNotCompleted = 10,
};

/// One update check on a thread of its own. Configure it, Start once; the owner Terminates
/// (when it cannot wait) and Joins before destroying it. Callbacks run on the check's thread.
class TNewVersionThread {
 public:
  TNewVersionThread();
  ~TNewVersionThread();
  TNewVersionThread(const TNewVersionThread&) = delete;
  TNewVersionThread& operator=(const TNewVersionThread&) = delete;

  /// Ignored when empty after trimming; else URL := AURL with "/" appended when missing.
  void SetURL(const std::string& AURL);
  const std::string& URL() const { return url_; }
  /// "a.b.c[.d]" as a × 10000 + b × 100 + c; fewer parts as documented; a part that is not a
  /// number counts as 0; the fourth and later parts are ignored.
  static std::int64_t VersionToInt(const std::string& AVersion);

  void Start();
  /// Asks the check to end: a request in flight is cut short and no further file is fetched.
  void Terminate() { cancel_.Cancel(); }
  void Join();
  /// Runs the check on the calling thread (Start does this on the check's own thread).
  void Execute();

  std::string Soubor;
  std::string AppVer;
  std::string AppName;
  int Timeout = 20;  // seconds, connect and read
  std::string SLLPath;
  bool Viditelnost = false;
  /// The folder of the program (native, trailing "/"); the download folder lies below it.
  std::string AppPath;
  /// PEM file of an extra trusted CA; empty for the system's store only.
  std::string CAFile;
  std::function<void(bool Viditelnost, int Result, const std::string& StateFile)> ProcVysledek;
  std::function<void(bool Viditelnost, const std::string& FileName)> ProcStahovaniSouboru;
  std::function<void(bool Viditelnost, std::int64_t Done, std::int64_t Size, int Percent)>
      ProcPrubehStahovani;
  /// Called on the check's thread with each line it has for the server log: a manifest file it
  /// refused and why, a file or the state file that could not be written.
  std::function<void(const std::string& Line)> LogLine;

  /// Largest file that a download accepts, whatever the manifest says.
  static constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 30;
  /// Largest manifest read.
  static constexpr std::size_t kMaxManifestBytes = 1 << 20;

 private:
  struct TDownloadOutcome;
  int FetchManifest(Poco::AutoPtr<Poco::XML::Document>& manifest);
  void ProcessManifest(Poco::XML::Document& manifest);
  /// One product's files; false when the download folder cannot be created. Throws
  /// Poco::FileException when the state file cannot be written.
  bool ProcessProduct(Poco::XML::Element& product);
  /// Downloads the files of `manifest_files` from `base` that the state `files` does not have
  /// verified, recording each in the state.
  TDownloadOutcome DownloadFiles(const std::string& base, Poco::XML::Element& manifest_files,
                                 Poco::XML::Document& state, Poco::XML::Element& files);
  /// Why the manifest's `file`, fetched from `base`, must not be fetched; empty when it may be.
  std::string Refusal(Poco::XML::Element& file, const std::string& base) const;
  void Log(const std::string& line) const;
  int DownloadFile(const std::string& url, const std::string& name, const std::string& size,
                   const std::string& crc);
  std::string DownloadDir() const;
  std::string StateFile() const;
  void DoResult();

  std::string url_;
  int result_ = 0;
  bool pouzito_ssl_ = false;
  std::int64_t file_size_ = 0;
  update::TCancel cancel_;
  std::thread thread_;
};

/// The update module: cleans up after an installation and reads back what is ready.
class TNovaVerze {
 public:
  /// `app_path`: the program's folder (native, trailing "/"). With `after_installation` (the
  /// host was started with "novaVerze") the download folder is removed.
  TNovaVerze(const std::string& app_path, bool after_installation);
  TNovaVerze(const TNovaVerze&) = delete;
  TNovaVerze& operator=(const TNovaVerze&) = delete;

  /// Reads the state file: whether a release is ready, and which verified file of it the
  /// installer would run, with its parameters.
  bool PrepareToInstall();

  bool ReadyToInstall = false;
  std::string FileToRun;
  std::string FileParam;

 private:
  std::string AppPath;
};

/// The process-wide update module; exists from library load to unload.
extern TNovaVerze* NovaVerze;

namespace update {
/// Whether `name` may become a file of the download folder: not empty, no folder separator, no
/// drive colon, no control character, not "." or "..".
bool IsPlainFileName(const std::string& name);
/// Whether a manifest's "dir" names a folder inside the program's folder: "{app}" (only at its
/// start, and followed by one separator or none), then plain names joined by "\" or "/", with
/// one separator allowed at the end; or such names without "{app}". No "..", no drive, no
/// leading or doubled separator.
bool IsPlainFolder(const std::string& dir);
}  // namespace update
