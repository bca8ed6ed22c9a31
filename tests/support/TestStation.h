// A station folder of its own for each test, under a temporary directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

/// Creates an empty station folder and makes it the program folder of this process; removes
/// it again when destroyed.
class TTestStation {
 public:
  TTestStation();
  ~TTestStation();
  TTestStation(const TTestStation&) = delete;
  TTestStation& operator=(const TTestStation&) = delete;

  /// Native folder with a trailing "/".
  const std::string& Folder() const { return folder_; }
  std::string PathOf(const std::string& relative) const { return folder_ + relative; }
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  /// Environment for a program that a test runs in this folder: in a sanitizer build it gets
  /// the settings of the test programs (written here as suppression files); others ignore it.
  std::map<std::string, std::string> SanitizerEnvironment() const;

 private:
  std::string folder_;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreeTcpPort();
/// A UDP port on 0.0.0.0 that was free a moment ago.
std::uint16_t FreeUdpPort();

/// A complete "SetupApp.xml" (UTF-8 with BOM) with the given server ports.
std::string SetupXml(std::uint16_t port, std::uint16_t broadcast);

/// The body of GET `path` on 127.0.0.1:port; throws Poco::Exception when there is no answer.
std::string HttpGet(std::uint16_t port, const std::string& path);

/// The server log's lines of a stop that found everything running (database closed).
inline constexpr const char* kStopLog =
    "\r\n"
    "=========================================\r\n"
    "== Zastavení služby Tavrix Server ==\r\n"
    "=========================================\r\n"
    "[SERVER]  : vypnutí Broadcast  : OK\r\n"
    "[SERVER]  : vypnutí služby     : OK\r\n"
    "[FIREBIRD]: odpojení databáze  : OK\r\n"
    "[UPGRADE] : vypnutí aktualizací: OK\r\n";

/// Splits a CR LF log into lines without their time stamps ("dd.mm.yyyy hh:nn:ss ").
std::string WithoutTimeStamps(const std::string& log);

}  // namespace testsupport
