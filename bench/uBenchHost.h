// Stations of their own for the HTTP benchmarks: a folder with its SetupApp.xml, and the real
// host running in one.
#pragma once

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace benchhost {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::uint16_t FreePort() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

/// A new station folder (below TMPDIR, ending in "/") holding `files` (name to bytes) and a
/// SetupApp.xml whose server listens on `port`.
inline std::string NewStation(std::uint16_t port,
                              const std::map<std::string, std::string>& files = {}) {
  const std::string folder = Poco::TemporaryFile::tempName() + "/";
  Poco::File(folder).createDirectories();
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace><databaze/><ISTP-SC/>"
      << "<server><port>" << port << "</port><broadcast>" << FreePort() << "</broadcast></server>"
      << "<NewProcedures/><aktualizace/><appInfo/></konfigurace>\r\n";
  WriteFile(folder + "SetupApp.xml", xml.str());
  for (const auto& [name, bytes] : files) WriteFile(folder + name, bytes);
  return folder;
}

/// A number field of a process's /proc status ("VmRSS" and "VmHWM" in KiB, "Threads");
/// `process` is a process id or "self". -1 when the field is absent.
inline long ProcStatusField(const std::string& process, const std::string& field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

/// Whether GET "/refreSH" on the port is answered 200.
inline bool Answers(std::uint16_t port) {
  try {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/refreSH");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
  } catch (const Poco::Exception&) {
    return false;
  }
}

/// The real tavrix-service of the program folder `bin`, in a station of its own holding `files`:
/// answering once constructed (at most 10 s of waiting), stopped and its folder removed when
/// destroyed.
class THost {
 public:
  explicit THost(const std::string& bin, const std::map<std::string, std::string>& files = {})
      : port_(FreePort()), station_(NewStation(port_, files)) {
    for (const char* file : {"tavrix-service", "libTavrixServerLib.so"}) {
      Poco::File(bin + file).copyTo(station_);
    }
    process_.emplace(Poco::Process::launch(station_ + "tavrix-service", {}, station_));
    for (int i = 0; i < 100 && !Answers(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~THost() {
    ::kill(process_->id(), SIGTERM);
    process_->wait();
    Poco::File(station_).remove(true);
  }
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  std::uint16_t Port() const { return port_; }

  /// A field of the process's /proc status ("VmRSS", "VmHWM") in KiB; -1 when absent.
  long StatusKiB(const std::string& field) const {
    return ProcStatusField(std::to_string(process_->id()), field);
  }

 private:
  std::uint16_t port_;
  std::string station_;
  std::optional<Poco::ProcessHandle> process_;
};

}  // namespace benchhost
