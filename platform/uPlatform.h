// Everything that differs between operating systems. No other folder asks which system it runs on.
#pragma once

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Native folder of the program that runs this process, with a trailing separator. Tests may
/// replace it so that a temporary folder stands for the station's program folder (and so for
/// the station folder).
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);

/// Name of the environment variable that names the station folder of an installed service.
inline constexpr const char* kStationFolderVariable = "TAVRIX_STATION_FOLDER";

/// Native folder of the station's settings, logs and data, with a trailing separator: the
/// absolute form of the folder that kStationFolderVariable names, so that an installed service
/// keeps its data apart from its read-only programs; without it (or when a test has replaced
/// the program folder) ProgramFolder().
std::string StationFolder();

/// Maps a path in the system's own (Windows) form to this computer's file system: backslashes
/// become slashes and a drive such as "C:\" becomes the folder StationFolder() + "drive_c/". A
/// path that begins with a single backslash (rooted on the current drive) lies on drive C; a
/// path that begins with "/" is native already and stays as it is.
std::string NativePath(const std::string& path);

/// When the file was created, where the file system keeps that; nothing otherwise.
std::optional<Poco::Timestamp> FileBirthTime(const std::string& native_path);

/// Conversions between the program's UTF-8 text and the station's ANSI code page (Windows-1250).
/// Characters without an ANSI form become '?'; invalid UTF-8 input does not throw.
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

/// The local date and time now, as the clock on the wall shows it (microseconds included).
Poco::DateTime LocalNow();

/// Local date and time as written in front of log lines: "dd.mm.yyyy hh:nn:ss".
std::string LogTimeStamp();

/// The four version numbers (Major, Minor, Release, Build) of a file. The library's own file
/// (an empty name, or the path of the module holding this code) carries the compiled-in version;
/// any other file has no version information and gives zeros.
std::array<std::uint16_t, 4> FileVersion(const std::string& file_name);

/// Path of the loaded module (shared library or program) that holds this code.
std::string OwnModulePath();

/// File name of a shared library of this system ("libTavrixServerLib.so" for "TavrixServerLib").
std::string SharedLibraryFileName(const std::string& name);

/// Whether the shared library at `path` is loaded in this process.
bool IsLibraryLoaded(const std::string& path);

/// Whether the process was started with the given argument (for example "novaVerze").
bool ProcessHasArgument(const std::string& argument);
/// The first argument the process was started with; empty when there is none.
std::string ProcessFirstArgument();

/// Signals that ask the host to stop: blocked in every thread created afterwards, then awaited.
void BlockTerminationSignals();
int WaitForTerminationSignal();

/// The system's description of a signal number ("Terminated" for SIGTERM).
std::string SignalName(int signal_number);

/// Creates a new, empty folder of this process's own under the temporary folder (TMPDIR when
/// set), its name beginning with `prefix`; gives its native path with a trailing "/". Throws
/// std::runtime_error when it cannot be created.
std::string CreateTemporaryFolder(const std::string& prefix);

/// Pretty name of the operating system ("Debian GNU/Linux 12 (bookworm)"); empty when unknown.
std::string OperatingSystemName();

/// Candidate paths of the Firebird client library, in the order they are looked for.
std::vector<std::string> DefaultFirebirdClientPaths();

/// Whether the Firebird engine can be used: for the embedded engine, whether it is installed on
/// this computer; otherwise whether a Firebird server accepts a connection on 127.0.0.1:3050
/// within one second.
bool FirebirdServiceRunning(bool embedded);

/// One IPv4 network adapter as the system lists it. What the system does not tell (DHCP) stays
/// empty or false.
struct TAdapter {
  std::string Description;
  std::string Name;
  std::vector<unsigned char> MAC;
  std::string IPAddress;   // first IPv4 address, "0.0.0.0" when it has none
  std::string SubnetMask;  // of that address
  std::string Gateway;     // default gateway through this adapter, empty when none
  bool DHCPEnabled = false;
  std::string DHCPAddress;
};

/// The computer's IPv4 adapters in the order the system lists them, loopback excluded.
std::vector<TAdapter> NetworkAdapters();

/// This computer's IPv4 address for the station network: the last non-loopback IPv4 address of
/// the host name, else the first IPv4 address of an interface that is up and not loopback, else
/// empty. Tablets must never be sent to a loopback address.
std::string LocalIPv4Address();

/// Whether `ip` (dotted IPv4 or IPv6 text) is a loopback address or one of this computer's own
/// interface addresses (listed at most a second ago). Text that is not an address is not.
bool IsOwnAddress(const std::string& ip);

/// Replaces the file at `native_path` with `bytes` so that a reader sees the whole old or the whole
/// new file, never a part: a TFileReplacement written and committed at once. Throws
/// Poco::FileException (the old file unchanged, no temporary left) when any step fails.
void ReplaceFileAtomically(const std::string& native_path, const std::string& bytes);

/// A file's new contents, written under a temporary name in the file's own folder (so that the
/// rename stays on one file system) and put in place by Commit: a reader, or the next start after
/// a crash, finds the whole old or the whole new file. Until Commit the final name is untouched;
/// an uncommitted temporary is removed when the object ends. Every step throws Poco::FileException
/// (a full disk, a file size limit, permissions) and leaves the final file as it was.
class TFileReplacement {
 public:
  /// Creates the temporary file beside `native_path`.
  explicit TFileReplacement(const std::string& native_path);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  /// Appends bytes to the temporary file.
  void Write(const char* data, std::size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  /// Gives the temporary file the earlier file's permissions, flushes it to disk and closes it.
  void Finish();
  /// Finishes when not done yet, renames the temporary over the final name and flushes the
  /// folder, so that the rename survives a crash too.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  int file_ = -1;
  bool finished_ = false;
  bool committed_ = false;
};

/// One file's new contents for ReplaceFilesTogether; the bytes must outlive the call.
struct TNewFile {
  std::string native_path;
  std::string_view bytes;
};

/// Replaces files that belong together (a photo and its thumbnail): all are written and flushed
/// beside their final names first, then renamed into place in order. When a write or a rename
/// fails, every file renamed before it gets its earlier contents back (or is removed when it had
/// none), so a failure leaves all of them as they were. A crash between two renames leaves each
/// file whole, the earlier ones new, the later ones old. Gives the index of the file that failed;
/// nothing when all are in place.
std::optional<std::size_t> ReplaceFilesTogether(const std::vector<TNewFile>& files);

/// Removes from the folder the temporaries of file replacements that another process left behind
/// (one killed while it wrote); this process's own are in use and stay. Failures are ignored.
void RemoveLeftoverTemporaries(const std::string& native_folder);

/// A second handle of a connected socket (Poco's `sockfd()`), with which another thread can end
/// the connection in both directions without touching the owner's socket object. Closed by its
/// destructor; the connection itself stays the owner's to close.
class TSocketShutdownHandle {
 public:
  explicit TSocketShutdownHandle(int socket);
  ~TSocketShutdownHandle();
  TSocketShutdownHandle(const TSocketShutdownHandle&) = delete;
  TSocketShutdownHandle& operator=(const TSocketShutdownHandle&) = delete;

  /// Ends both directions: a blocked read or write of the owner returns at once.
  void Shutdown();

 private:
  int handle_;
};

}  // namespace platform
