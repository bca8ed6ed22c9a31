/*
 * Provides what the program needs from Linux: folders and paths, code-page conversion, time,
 * process and library queries, signals, network addresses and durable file replacement.
 * Windows-style paths go through NativePath, which places drives in subfolders of StationFolder,
 * and that falls back to the program folder. New file contents are written to a temporary beside
 * the target, flushed and then renamed over it; links to the earlier files let a group of
 * replacements be rolled back. Most lookups answer a failure with an empty or default value, while
 * TFileReplacement throws. The folder override and the address cache are shared between threads,
 * each under its own mutex.
 */
#include "platform/uPlatform.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1250Encoding.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tavrix_deploy.h"

namespace platform {
namespace {

std::mutex program_folder_mutex;
std::string program_folder_override;

// The result ends with a slash, so names can be appended directly: "/opt/a/server" gives "/opt/a/"
// and a bare "server" gives "./".
std::string FolderOf(const std::string& file) {
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string ExecutablePath() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure it is empty, and ProgramFolder becomes "./".
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// ASCII is the same in UTF-8 and the code page (Base64 photos are megabytes of it): no
// per-character pass.
bool IsAscii(const std::string& text) {
  // Every byte of a multi-byte UTF-8 character and every code-page character beyond ASCII has the
  // high bit set, so one test serves both directions.
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::string Convert(const std::string& text, Poco::TextEncoding& from, Poco::TextEncoding& to) {
  // A character that the target encoding lacks becomes a question mark, so a text converted there
  // and back may differ from the original.
  Poco::TextConverter converter(from, to, '?');
  std::string result;
  converter.convert(text, result);
  return result;
}

}  // namespace

std::string ProgramFolder() {
  {
    std::lock_guard lock(program_folder_mutex);
    if (!program_folder_override.empty()) return program_folder_override;
  }
  return FolderOf(ExecutablePath());
}

// The folder set by SetProgramFolder wins, then the environment variable, then the program's own
// folder.
std::string StationFolder() {
  {
    std::lock_guard lock(program_folder_mutex);
    if (!program_folder_override.empty()) return program_folder_override;
  }
  const char* configured = std::getenv(kStationFolderVariable);
  // ProgramFolder locks the same mutex, which is not recursive, so the block above must have
  // released it by now.
  if (configured == nullptr || *configured == '\0') return ProgramFolder();
  Poco::Path folder(configured);
  // A relative setting is resolved against the current directory, and the directory form supplies
  // the final slash on which NativePath builds.
  folder.makeDirectory().makeAbsolute();
  return folder.toString();
}

// An empty folder removes the override, and the normal lookup applies again.
void SetProgramFolder(const std::string& folder) {
  std::lock_guard lock(program_folder_mutex);
  program_folder_override = folder;
  if (!folder.empty() && folder.back() != '/') program_folder_override += '/';
}

// Maps a station path to a real one: "C:\Data\a.txt" becomes "drive_c/Data/a.txt" under
// StationFolder. The drive letter is put in lower case because file names here are case-sensitive;
// the rest keeps its case.
std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  // A single leading backslash is the root of the current drive, which is C: on the station.
  if (path.size() >= 1 && path[0] == '\\' && (path.size() < 2 || path[1] != '\\')) {
    return StationFolder() + "drive_c/" + native.substr(1);
  }
  const bool has_drive =
      native.size() >= 2 && std::isalpha(static_cast<unsigned char>(native[0])) && native[1] == ':';
  // Relative paths, native absolute paths and names with two leading backslashes leave here with
  // only their slashes changed.
  if (!has_drive) return native;
  std::string rest = native.substr(2);
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return StationFolder() + "drive_" +
         static_cast<char>(std::tolower(static_cast<unsigned char>(native[0]))) + "/" + rest;
}

std::string Utf8ToAnsi(const std::string& utf8) {
  if (IsAscii(utf8)) return utf8;
  Poco::UTF8Encoding from;
  Poco::Windows1250Encoding to;
  return Convert(utf8, from, to);
}

std::string AnsiToUtf8(const std::string& ansi) {
  if (IsAscii(ansi)) return ansi;
  Poco::Windows1250Encoding from;
  Poco::UTF8Encoding to;
  return Convert(ansi, from, to);
}

std::optional<Poco::Timestamp> FileBirthTime(const std::string& native_path) {
  struct statx info {};
  if (statx(AT_FDCWD, native_path.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
  // statx can succeed on a file system that keeps no birth time; the returned mask tells whether
  // the field was filled.
  if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(info.stx_btime.tv_sec) * 1000000 +
                         info.stx_btime.tv_nsec / 1000);
}

Poco::DateTime LocalNow() {
  // localtime_r reads the time zone once; Poco's local time reads /etc/localtime on every call,
  // and a start writes some thirty log lines.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  // tm counts years from 1900 and months from zero. The microseconds are split for Poco: 234567
  // gives 234 milliseconds and 567 microseconds.
  return Poco::DateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(micros / 1000),
                        static_cast<int>(micros % 1000));
}

std::string LogTimeStamp() {
  return Poco::DateTimeFormatter::format(LocalNow(), "%d.%m.%Y %H:%M:%S");
}

std::string OwnModulePath() {
  Dl_info info{};
  // Looking up an address inside this very function finds the module that contains it, so code
  // linked into a shared library gets the library's path and not that of the host program.
  if (dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return ExecutablePath();
  }
  // The main program reports its name as given on the command line, which may be relative.
  std::string name = info.dli_fname;
  if (name.find('/') == std::string::npos || name.front() != '/') return ExecutablePath();
  return name;
}

std::array<std::uint16_t, 4> FileVersion(const std::string& file_name) {
  using namespace tavrix::deploy;
  const std::array<std::uint16_t, 4> own{kVersionMajor, kVersionMinor, kVersionRelease,
                                         kVersionBuild};
  if (file_name.empty()) return own;
  try {
    const Poco::File file(NativePath(file_name));
    const Poco::File self(OwnModulePath());
    // Paths are compared as absolute text, without resolving links, so a symbolic link to this
    // module does not count as the module itself.
    if (file.exists() && Poco::Path(file.path()).absolute().toString() ==
                             Poco::Path(self.path()).absolute().toString()) {
      return own;
    }
  } catch (const Poco::Exception&) {
  }
  return {0, 0, 0, 0};
}

std::string SharedLibraryFileName(const std::string& name) { return "lib" + name + ".so"; }

bool IsLibraryLoaded(const std::string& path) {
  // RTLD_NOLOAD finds a library only if it is already resident, but still takes a reference, which
  // dlclose below gives back.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

bool ProcessHasArgument(const std::string& argument) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string item;
  bool first = true;
  while (std::getline(cmdline, item, '\0')) {
    // The kernel separates the arguments with zero bytes, and the first item is the program's
    // name, which must not match.
    if (!first && item == argument) return true;
    first = false;
  }
  return false;
}

std::string ProcessFirstArgument() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string item;
  if (!std::getline(cmdline, item, '\0')) return {};
  if (!std::getline(cmdline, item, '\0')) return {};
  return item;
}

// New threads inherit the signal mask, so this has to run before other threads start. In a thread
// that left these signals unblocked, one could end the process instead of reaching
// WaitForTerminationSignal.
void BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Sleeps until one of the two signals arrives; BlockTerminationSignals must have been called
// first.
int WaitForTerminationSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int signal_number = 0;
  sigwait(&set, &signal_number);
  return signal_number;
}

std::string SignalName(int signal_number) { return strsignal(signal_number); }

std::string CreateTemporaryFolder(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real name.
  // Nothing here removes the folder; that is left to the caller.
  std::string pattern = Poco::Path::temp() + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder " + pattern);
  }
  return pattern + "/";
}

std::string OperatingSystemName() {
  std::ifstream release("/etc/os-release");
  std::string line;
  const std::string key = "PRETTY_NAME=";
  while (std::getline(release, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // PRETTY_NAME="Debian" gives Debian; a value without quotes is returned as it stands.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

namespace {

// The library folders of the processor types Debian packages Firebird for.
constexpr const char* kLibraryFolders[] = {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/i386-linux-gnu/",
                                           "/usr/lib/aarch64-linux-gnu/"};

}  // namespace

// These are candidates in order of preference; whether they exist is not checked here.
std::vector<std::string> DefaultFirebirdClientPaths() {
  std::vector<std::string> paths;
  for (const char* folder : kLibraryFolders)
    paths.push_back(std::string(folder) + "libfbclient.so.2");
  paths.push_back("/usr/lib/libfbclient.so.2");
  return paths;
}

// For the embedded engine, an installed plugin file is enough. Otherwise a server must accept a
// connection on local port 3050 within one second.
bool FirebirdServiceRunning(bool embedded) {
  if (embedded) {
    for (const char* folder : kLibraryFolders) {
      for (const char* engine :
           {"firebird/3.0/plugins/libEngine12.so", "firebird/4.0/plugins/libEngine13.so"}) {
        if (Poco::File(std::string(folder) + engine).exists()) return true;
      }
    }
    return false;
  }
  try {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", 3050), Poco::Timespan(1, 0));
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

namespace {

/// Default gateways per interface name from the kernel's routing table.
std::vector<std::pair<std::string, std::string>> DefaultGateways() {
  std::vector<std::pair<std::string, std::string>> gateways;
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // column titles
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    // A destination of all zeros marks a default route; other routes and lines with too few fields
    // are skipped.
    if (!(fields >> name >> destination >> gateway) || destination != "00000000") continue;
    // On a little-endian processor the first octet is the lowest byte: "0101A8C0" becomes
    // 192.168.1.1.
    const unsigned long value = std::stoul(gateway, nullptr, 16);  // network byte order
    gateways.emplace_back(name, std::to_string(value & 0xFF) + "." +
                                    std::to_string((value >> 8) & 0xFF) + "." +
                                    std::to_string((value >> 16) & 0xFF) + "." +
                                    std::to_string((value >> 24) & 0xFF));
  }
  return gateways;
}

}  // namespace

std::vector<TAdapter> NetworkAdapters() {
  std::vector<TAdapter> adapters;
  const auto gateways = DefaultGateways();
  try {
    for (const auto& adapter : Poco::Net::NetworkInterface::list(false, false)) {
      if (adapter.isLoopback()) continue;
      TAdapter info;
      info.Description = adapter.displayName().empty() ? adapter.name() : adapter.displayName();
      info.Name = adapter.name();
      info.MAC = adapter.macAddress();
      info.IPAddress = "0.0.0.0";
      for (const auto& entry : adapter.addressList()) {
        const auto& address = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        if (address.family() != Poco::Net::IPAddress::IPv4) continue;
        info.IPAddress = address.toString();
        info.SubnetMask = entry.get<Poco::Net::NetworkInterface::SUBNET_MASK>().toString();
        break;
      }
      for (const auto& [name, gateway] : gateways) {
        // With several default routes on one adapter, the last in the table remains.
        if (name == info.Name) info.Gateway = gateway;
      }
      adapters.push_back(std::move(info));
    }
  } catch (const Poco::Exception&) {
  }
  return adapters;
}

// The host name is resolved first, and the last suitable address wins. Only if that finds nothing
// are the active interfaces searched, where the first IPv4 address is taken. Empty means that
// neither way found one.
std::string LocalIPv4Address() {
  std::string found;
  try {
    const Poco::Net::HostEntry host = Poco::Net::DNS::hostByName(Poco::Net::DNS::hostName());
    for (const auto& address : host.addresses()) {
      if (address.family() == Poco::Net::IPAddress::IPv4 && !address.isLoopback()) {
        found = address.toString();
      }
    }
  } catch (const Poco::Exception&) {
  }
  if (!found.empty()) return found;
  try {
    for (const auto& adapter : Poco::Net::NetworkInterface::list(true, true)) {
      if (!adapter.isUp() || adapter.isLoopback() || !adapter.supportsIPv4()) continue;
      for (const auto& entry : adapter.addressList()) {
        const auto& address = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        if (address.family() == Poco::Net::IPAddress::IPv4) return address.toString();
      }
    }
  } catch (const Poco::Exception&) {
  }
  return {};
}

namespace {

/// This computer's interface addresses. Listing them costs about a millisecond and every
/// administrative page asks, so a list is reused for a second.
std::vector<Poco::Net::IPAddress> InterfaceAddresses() {
  constexpr std::chrono::seconds kReuse{1};
  static std::mutex cache_mutex;
  static std::vector<Poco::Net::IPAddress> cached;
  static std::chrono::steady_clock::time_point cached_at;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(cache_mutex);
    // A zero time means that the cache was never filled. The steady clock keeps a change of the
    // system time from stretching or cutting the second.
    if (cached_at != std::chrono::steady_clock::time_point() && now - cached_at < kReuse) {
      return cached;
    }
  }
  // The listing runs without the lock, so a slow one does not hold up other threads; two may list
  // at once, and the later result stays.
  std::vector<Poco::Net::IPAddress> addresses;
  try {
    for (const auto& adapter : Poco::Net::NetworkInterface::list(false, false)) {
      for (const auto& entry : adapter.addressList()) {
        addresses.push_back(entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>());
      }
    }
  } catch (const Poco::Exception&) {
  }
  std::lock_guard lock(cache_mutex);
  // After a failure, whatever was gathered is cached too, even an empty list, so recovery can take
  // up to a second to show.
  cached = addresses;
  cached_at = now;
  return addresses;
}

}  // namespace

bool IsOwnAddress(const std::string& ip) {
  Poco::Net::IPAddress address;
  // Comparing parsed addresses makes different spellings of one IPv6 address equal. Host names are
  // not resolved and give false.
  if (!Poco::Net::IPAddress::tryParse(ip, address)) return false;
  if (address.isLoopback()) return true;
  const std::vector<Poco::Net::IPAddress> own = InterfaceAddresses();
  return std::find(own.begin(), own.end(), address) != own.end();
}

namespace {

/// Closes a file descriptor when the step that owns it ends.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, perhaps after it had been reused.
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Between a final name and the parts that make its temporaries unique.
constexpr std::string_view kTemporaryMark = ".tmp";

/// A name beside `native_path` that no other temporary has: the process id tells a leftover of
/// another (killed) process from a temporary in use.
std::string TemporaryName(const std::string& native_path) {
  // One counter serves all threads, so two replacements of one file get different names, such as
  // "a.xml.tmp812-0" and "a.xml.tmp812-1".
  static std::atomic<unsigned> counter{0};
  return native_path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool IsDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The process that made a temporary of TemporaryName's form; nothing for any other name.
std::optional<long> TemporaryOwner(std::string_view name) {
  // The last mark counts, since a final name may itself contain ".tmp". "a.xml.tmp812-0" yields
  // 812, while "a.tmp" has no digits and dash and yields nothing.
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view rest = name.substr(mark + kTemporaryMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !IsDecimal(rest.substr(0, dash)) ||
      !IsDecimal(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  return std::stol(std::string(rest.substr(0, dash)));
}

/// Makes the folder's latest renames durable.
void SyncFolderOf(const std::string& native_path) {
  const TFileDescriptor folder(
      ::open(FolderOf(native_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Flushing a file does not flush its directory entry, so the folder needs its own fsync. A
  // failure is ignored, as the rename has already taken effect.
  if (folder.Get() >= 0) ::fsync(folder.Get());
}

/// The file at a final name before its replacement, kept under a temporary name (a second link,
/// no copy) so that it can be put back; that name goes when this object ends.
class TEarlierFile {
 public:
  /// Throws Poco::CreateFileException when the file exists and cannot be kept.
  explicit TEarlierFile(const std::string& native_path) : path_(native_path) {
    const std::string kept = TemporaryName(native_path);
    // The link keeps the old contents reachable once a rename gives the final name to the new
    // file. ENOENT just means that there was nothing to keep.
    if (::link(native_path.c_str(), kept.c_str()) == 0) {
      kept_ = kept;
    } else if (errno != ENOENT) {
      throw Poco::CreateFileException(kept);
    }
  }
  ~TEarlierFile() {
    if (!kept_.empty()) ::unlink(kept_.c_str());
  }
  TEarlierFile(const TEarlierFile&) = delete;
  TEarlierFile& operator=(const TEarlierFile&) = delete;

  /// Puts the earlier file back, or removes the new one when there was none.
  void Restore() {
    if (kept_.empty()) {
      ::unlink(path_.c_str());
    } else if (::rename(kept_.c_str(), path_.c_str()) == 0) {
      // The rename used up the kept name, so the destructor has nothing left to remove.
      kept_.clear();
    }
    SyncFolderOf(path_);
  }

 private:
  std::string path_;
  std::string kept_;  // empty: there was no earlier file
};

}  // namespace

TFileReplacement::TFileReplacement(const std::string& native_path)
    : path_(native_path), temporary_(TemporaryName(native_path)) {
  // O_EXCL refuses an existing name instead of writing into it. The contents stay readable by the
  // owner alone until Finish sets the final mode.
  file_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file_ < 0) throw Poco::CreateFileException(temporary_);
}

TFileReplacement::~TFileReplacement() {
  if (file_ >= 0) ::close(file_);
  // Without a successful Commit only the temporary disappears, and the file at the final name
  // stays as it was.
  if (!committed_) ::unlink(temporary_.c_str());
}

void TFileReplacement::Write(const char* data, std::size_t size) {
  if (file_ < 0) throw Poco::WriteFileException(temporary_);
  // write may accept fewer bytes than asked, so the loop goes on with the rest; an interruption by
  // a signal is simply retried.
  while (size > 0) {
    const ssize_t written = ::write(file_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw Poco::WriteFileException(temporary_);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Does everything that can fail short of the rename, so that ReplaceFilesTogether can prepare all
// files before touching any final name. A repeated call after success does nothing, which lets
// Commit call it unconditionally.
void TFileReplacement::Finish() {
  if (finished_) return;
  if (file_ < 0) throw Poco::WriteFileException(temporary_);
  mode_t mode = 0644;
  struct stat earlier {};
  // A replaced file passes its permissions on; a new one gets 0644.
  if (::stat(path_.c_str(), &earlier) == 0) mode = earlier.st_mode & 07777;
  // The member is cleared before anything can throw, so the destructor does not close the
  // descriptor again.
  const int file = std::exchange(file_, -1);
  const bool flushed = ::fchmod(file, mode) == 0 && ::fsync(file) == 0;
  // Some file systems report a failed write only when the file is closed.
  if (::close(file) != 0 || !flushed) throw Poco::WriteFileException(temporary_);
  finished_ = true;
}

void TFileReplacement::Commit() {
  Finish();
  // The data was flushed in Finish, so after a crash the final name holds either the earlier
  // contents or the complete new ones.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) throw Poco::WriteFileException(path_);
  committed_ = true;
  SyncFolderOf(path_);
}

void ReplaceFileAtomically(const std::string& native_path, const std::string& bytes) {
  TFileReplacement file(native_path);
  file.Write(bytes);
  file.Commit();
}

// Returns nothing on success, otherwise the index of the file that failed. The first pass writes
// and flushes every temporary; the second renames them in order.
std::optional<std::size_t> ReplaceFilesTogether(const std::vector<TNewFile>& files) {
  std::deque<TFileReplacement> written;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      written.emplace_back(files[i].native_path);
      written.back().Write(files[i].bytes);
      written.back().Finish();
    } catch (const Poco::Exception&) {
      // Leaving destroys the temporaries, and no final name has been touched yet.
      return i;
    }
  }
  // Nothing can fail after the last rename, so the last file keeps no earlier copy.
  std::deque<TEarlierFile> earlier;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      if (i + 1 < files.size()) earlier.emplace_back(files[i].native_path);
      written[i].Commit();
    } catch (const Poco::Exception&) {
      // Only the files before i were renamed. If the third of three fails, the second is restored
      // and then the first; going backwards also brings back the oldest contents when a path
      // occurs twice.
      for (std::size_t j = i; j-- > 0;) earlier[j].Restore();
      return i;
    }
  }
  return std::nullopt;
}

void RemoveLeftoverTemporaries(const std::string& native_folder) {
  try {
    for (Poco::DirectoryIterator it(native_folder), end; it != end; ++it) {
      const std::optional<long> owner = TemporaryOwner(it.name());
      // Temporaries of this process may be in use and are kept. Any other process id counts as a
      // leftover, so no other process may be replacing files in this folder meanwhile.
      if (owner && *owner != ::getpid()) ::unlink(it->path().c_str());
    }
  } catch (const Poco::Exception&) {
    // A folder that cannot be listed keeps its leftovers until the next time.
  }
}

// The duplicate belongs to this object, so its number stays valid even after the socket's owner
// closes the original. If dup fails, Shutdown does nothing.
TSocketShutdownHandle::TSocketShutdownHandle(int socket) : handle_(::dup(socket)) {}

TSocketShutdownHandle::~TSocketShutdownHandle() {
  if (handle_ >= 0) ::close(handle_);
}

void TSocketShutdownHandle::Shutdown() {
  // shutdown acts on the connection shared by both descriptors and so wakes a thread blocked on
  // the original; closing the duplicate would not.
  if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

}  // namespace platform
