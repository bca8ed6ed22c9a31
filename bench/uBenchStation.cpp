/*
 * Builds a complete station inside the benchmark's own process, takes it down again, and provides
 * the HTTP client that drives it. The constructor works from the bottom up: folder and log writer,
 * database and its migration, the optional UDP responder, the terminal, and last the server.
 * Settings and parts are published through globals, which is why two stations cannot live side by
 * side. Requests enter through Post, while Exec and UsePool act directly on slot 0.
 */
#include "bench/uBenchStation.h"

#include <Poco/File.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <stdexcept>

#include "bench/uBenchSupport.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/uFBQuery.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "tools/uStationDatabase.h"
#include "upgrade/uUpgradeEngine.h"

TBenchStation::TBenchStation(const std::string& database_name, bool with_udp_responder) {
  folder_ = Poco::TemporaryFile::tempName() + "/";
  Poco::File(folder_).createDirectories();
  platform::SetProgramFolder(folder_);
  Nastaveni.Slozka = StationFolders(folder_);
  Nastaveni.Verze.InspectionStart = true;
  Poco::File(platform::NativePath(Nastaveni.Slozka.ServerLogPath)).createDirectories();
  log_writer_ = std::make_unique<TFileUtils>(Nastaveni.Slozka.ServerLogPath + "server.log");
  FileUtils = log_writer_.get();

  database_ = folder_ + database_name;
  stationdb::CreateStationDatabase(database_, true);
  std::ofstream(folder_ + upgrade::kPasswordDigestFile) << std::string(32, 'A');
  firebird_ = std::make_unique<TFirebird>();
  firebird_->SetFBLibrary(ClientLibrary());
  firebird_->SetProtocol("firebirdd-2.5");
  if (firebird_->OpenDatabase(database_) != 0) throw std::runtime_error(firebird_->LastErr());
  upgrade::TQuietObserver observer;
  if (!upgrade::UpgradeDB(*firebird_, observer, folder_).ok) {
    throw std::runtime_error("the database did not migrate");
  }
  // Published only once the migration has succeeded, so code using the global never meets a
  // half-upgraded database.
  Firebird = firebird_.get();

  if (with_udp_responder) {
    timer_thread_ = std::make_unique<platform::TTimerThread>();
    comm_ = std::make_unique<TCommModul>(*timer_thread_);
    CommModul = comm_.get();
    // Binding to port 0 lets the system pick a free port; the temporary socket closes at the end
    // of this statement, which frees the number for the responder below.
    Nastaveni.Server.Broadcast =
        Poco::Net::DatagramSocket(Poco::Net::SocketAddress("127.0.0.1", 0)).address().port();
    // The broadcast address of the loopback network, so datagrams sent to it stay on this
    // computer.
    Nastaveni.Server.BroadcastAddress = "127.255.255.255";
    if (!comm_->UDPServer.Start("0.0.0.0", Nastaveni.Server.Broadcast)) {
      throw std::runtime_error("the UDP responder does not listen");
    }
  }

  terminal_.SetRecording(false);
  // Port 0 asks for any free port, so the terminal has to be started before its Port() goes into
  // the ISTP settings.
  terminal_.Start(0);
  TISTPSetup istp;
  istp.Protocol = "http";
  istp.Host = "127.0.0.1";
  istp.Port = terminal_.Port();
  SetISTPSettings(istp);

  port_ = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)).address().port();
  Nastaveni.Server.Port = port_;
  if (!bridge_.Start(port_)) throw std::runtime_error("the server does not listen");
}

TBenchStation::~TBenchStation() {
  // The server stops first, so that no request is still served while the terminal, the
  // communication module and the database go away.
  bridge_.Stop();
  terminal_.Stop();
  if (comm_) {
    comm_->UDPServer.Stop();
    CommModul = nullptr;
    comm_.reset();
  }
  Firebird = nullptr;
  firebird_.reset();
  FileUtils = nullptr;
  platform::SetProgramFolder("");
  // An exception leaving a destructor would end the program, so a folder that cannot be removed is
  // left behind.
  try {
    Poco::File(folder_).remove(true);
  } catch (const Poco::Exception&) {
  }
}

void TBenchStation::Exec(const std::string& sql) {
  TFBQuery query(firebird_->Connection(0));
  query.SQL.Add(sql);
  query.ExecSQL();
}

// The TFirebird object stays the same, so the global pointer and Db() remain valid; only slot 0 is
// closed and reopened on the same file, keeping its rows. The new bound is set between the two
// steps.
void TBenchStation::UsePool(int bound) {
  firebird_->CloseDatabase(0);
  firebird_->SetPoolOptions({.bound = bound});
  if (firebird_->OpenDatabase(database_) != 0) throw std::runtime_error(firebird_->LastErr());
}

std::string Post(std::uint16_t port, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& body, const std::string& content_type,
                 const std::string& from) {
  // This Poco's session cannot choose its source address: it is given a socket connected from it.
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
  // Source port 0 leaves the port to the system and fixes only the address; this must come before
  // connect, which would otherwise choose the source itself.
  socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
  socket.connect(Poco::Net::SocketAddress("127.0.0.1", port));
  Poco::Net::HTTPClientSession session(socket);
  // Long enough for a 12-megapixel photo upload on a busy machine.
  session.setTimeout(Poco::Timespan(60, 0));
  Poco::Net::HTTPRequest request("POST", path, Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost("127.0.0.1", port);
  for (const auto& [name, value] : headers) request.add(name, value);
  if (!content_type.empty()) request.setContentType(content_type);
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request).write(body.data(), static_cast<std::streamsize>(body.size()));
  Poco::Net::HTTPResponse response;
  std::string answer;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
  // Checked after the body has been read, so the error can quote up to 400 bytes of the answer.
  if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
    throw std::runtime_error(path + " answered " + std::to_string(response.getStatus()) + ": " +
                             answer.substr(0, 400));
  }
  return answer;
}
