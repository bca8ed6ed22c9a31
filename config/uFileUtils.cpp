#include "config/uFileUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/uPlatform.h"

TFileUtils* FileUtils = nullptr;

namespace {

// Two threads never append to one file at once; appends to different files seldom wait.
std::array<std::mutex, 64> log_mutexes;
// Trivially destructible on purpose: a thread-local object with a destructor keeps the library
// from being unloaded while the thread that used it lives. A longer name cannot be chosen.
constexpr std::size_t kMaxLogFileName = 4096;
thread_local char current_log_file[kMaxLogFileName];
thread_local bool current_log_file_too_long = false;

std::array<std::uint16_t, 4> VersionOf(const std::string& file_name) {
  return platform::FileVersion(file_name);
}

int ClampNumbers(int numbers) { return std::clamp(numbers, 1, 4); }

/// Values from requests and ISTP-SC answers may carry control characters; in a log they would
/// hide or fake text, so each becomes "?". CR, LF and TAB stay.
std::string WithoutControlCharacters(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n' && c != '\t') || byte == 0x7F) c = '?';
  }
  return text;
}

/// A log line's bytes with its line end: the time stamp when wanted and the text is not empty.
std::string LogLine(const std::string& text, bool with_time) {
  const std::string line =
      with_time && !text.empty() ? platform::LogTimeStamp() + " " + text : text;
  return platform::Utf8ToAnsi(WithoutControlCharacters(line)) + "\r\n";
}

/// Appends `bytes` (whole lines with their line ends) to a file under the file's log lock.
bool AppendToFile(const std::string& native_path, const std::string& bytes) {
  std::lock_guard lock(log_mutexes[std::hash<std::string>{}(native_path) % log_mutexes.size()]);
  std::ofstream file(native_path, std::ios::binary | std::ios::app);
  if (!file) return false;
  file << bytes;
  file.close();
  return !file.fail();
}

}  // namespace

bool AppendLineToFile(const std::string& native_path, const std::string& bytes) {
  return AppendToFile(native_path, bytes + "\r\n");
}

TFileUtils::TFileUtils(std::string default_log_file)
    : default_log_file_(std::move(default_log_file)) {}

std::string TFileUtils::LogFileName() const {
  return current_log_file[0] == '\0' ? default_log_file_ : std::string(current_log_file);
}

void TFileUtils::SetLogFileName(const std::string& file_name) {
  current_log_file_too_long = file_name.size() >= kMaxLogFileName;
  if (current_log_file_too_long) return;
  std::memcpy(current_log_file, file_name.c_str(), file_name.size() + 1);
}

bool TFileUtils::ToLog(const std::string& AText, bool ACas) {
  // Such a file cannot exist; its lines are lost rather than written to another file.
  if (current_log_file_too_long) return false;
  return AppendToFile(platform::NativePath(LogFileName()), LogLine(AText, ACas));
}

bool TFileUtils::ToLog(const std::string& ASoubor, const std::string& AText, bool ACas) {
  SetLogFileName(ASoubor);
  return ToLog(AText, ACas);
}

bool TFileUtils::ToLog(const std::string& ASoubor, const std::vector<std::string>& ALines,
                       bool ACas) {
  SetLogFileName(ASoubor);
  if (current_log_file_too_long) return false;
  std::string bytes;
  for (const std::string& line : ALines) bytes += LogLine(line, ACas);
  return AppendToFile(platform::NativePath(LogFileName()), bytes);
}

std::string TFileUtils::GetVersionStr(int ANumbers) { return GetVersionStr("", ANumbers); }

std::string TFileUtils::GetVersionStr(const std::string& AFileName, int ANumbers) {
  const auto version = VersionOf(AFileName);
  std::string text = std::to_string(version[0]);
  for (int i = 1; i < ClampNumbers(ANumbers); ++i) text += "." + std::to_string(version[i]);
  return text;
}

int TFileUtils::GetVersionInt(int ANumbers) { return GetVersionInt("", ANumbers); }

int TFileUtils::GetVersionInt(const std::string& AFileName, int ANumbers) {
  const auto version = VersionOf(AFileName);
  const int numbers = ClampNumbers(ANumbers);
  int packed = version[0] * 65536;
  if (numbers >= 2) packed += version[1] * 256;
  if (numbers >= 3) packed += version[2] * 16;
  if (numbers >= 4) packed += version[3];
  return packed;
}
