/*
 * Gives a test its own temporary station folder and small helpers for ports, setup files, HTTP and
 * logs. While a TTestStation lives, its folder is the program folder of the whole process, so two
 * of them must not overlap. Relative names are simply appended to the folder, which is why it ends
 * in "/". The free functions keep no state and work without a station.
 */
#include "tests/support/TestStation.h"

#include <Poco/File.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/uPlatform.h"
#include "tests/support/SanitizerHooks.h"

namespace testsupport {

TTestStation::TTestStation() {
  // tempName only invents a name; the folder itself is created by the next statement.
  folder_ = Poco::TemporaryFile::tempName() + "/";
  Poco::File(folder_).createDirectories();
  platform::SetProgramFolder(folder_);
}

TTestStation::~TTestStation() {
  platform::SetProgramFolder("");
  // An exception leaving a destructor would end the process, so a folder that cannot be removed is
  // left behind.
  try {
    Poco::File(folder_).remove(true);
  } catch (const Poco::Exception&) {
  }
}

void TTestStation::WriteFile(const std::string& relative, const std::string& bytes) const {
  const std::string path = PathOf(relative);
  // Cuts after the last "/", so "log/a.txt" creates "log" first. There is a "/" in any case, since
  // folder_ ends with one.
  Poco::File(path.substr(0, path.find_last_of('/') + 1)).createDirectories();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  // Also catches a file that could not be opened, because the stream then is already in a failed
  // state.
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string TTestStation::ReadFile(const std::string& relative) const {
  std::ifstream file(PathOf(relative), std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + PathOf(relative));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool TTestStation::Exists(const std::string& relative) const {
  return Poco::File(PathOf(relative)).exists();
}

// The test programs have their settings linked in; a program they run does not, so it gets the
// same ones through variables and files.
std::map<std::string, std::string> TTestStation::SanitizerEnvironment() const {
  WriteFile("tsan.supp", kTsanSuppressions);
  WriteFile("lsan.supp", kLsanSuppressions);
  return {{"TSAN_OPTIONS", std::string(kTsanOptions) + " suppressions=" + PathOf("tsan.supp")},
          {"LSAN_OPTIONS", std::string(kLsanOptions) + " suppressions=" + PathOf("lsan.supp")}};
}

// Port 0 lets the system choose. The socket closes on return, which frees the port for the caller.
std::uint16_t FreeTcpPort() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

std::uint16_t FreeUdpPort() {
  Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress("0.0.0.0", 0));
  return socket.address().port();
}

std::string SetupXml(std::uint16_t port, std::uint16_t broadcast) {
  std::ostringstream xml;
  xml << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace>\r\n"
      << "  <databaze>\r\n    <host>localhost</host>\r\n  </databaze>\r\n"
      << "  <ISTP-SC>\r\n    <port>44003</port>\r\n  </ISTP-SC>\r\n"
      << "  <server>\r\n    <broadcast>" << broadcast << "</broadcast>\r\n    <port>" << port
      << "</port>\r\n  </server>\r\n"
      << "  <NewProcedures/>\r\n  <aktualizace/>\r\n  <appInfo/>\r\n</konfigurace>\r\n";
  return xml.str();
}

// The status is not looked at, so the body of an error answer is returned too. Silence for 5
// seconds ends in a time-out exception.
std::string HttpGet(std::uint16_t port, const std::string& path) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setTimeout(Poco::Timespan(5, 0));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string body;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
  return body;
}

std::string WithoutTimeStamps(const std::string& log) {
  // "dd.mm.yyyy hh:nn:ss " at the start of a line.
  const auto is_stamp = [&](std::size_t at) {
    static const std::string kShape = "00.00.0000 00:00:00 ";
    if (log.size() < at + kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const char c = log[at + i];
      if (kShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) {
        return false;
      }
    }
    return true;
  };
  std::string result;
  std::size_t line_start = 0;
  while (line_start < log.size()) {
    // Skips the 20 characters of a stamp: "01.05.2024 08:30:00 A\r\n" gives "A\r\n". A stamp
    // contains no line feed, so `from` cannot pass `next`.
    const std::size_t from = is_stamp(line_start) ? line_start + 20 : line_start;
    const std::size_t end = log.find('\n', line_start);
    // A last line without a line feed runs to the end of the log and is kept.
    const std::size_t next = end == std::string::npos ? log.size() : end + 1;
    result.append(log, from, next - from);
    line_start = next;
  }
  return result;
}

}  // namespace testsupport
