// A station for the benchmarks that go through the server, and their HTTP client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/dmCommModul.h"
#include "config/uFileUtils.h"
#include "db/dm_Firebird.h"
#include "platform/uTimer.h"
#include "tools/uSubstituteTerminal.h"
#include "web/WebServer.h"

/// A station in a temporary folder of its own (TMPDIR): settings and log writer, a migrated
/// station database with the demo data on slot 0 of the global TFirebird, the substitute
/// terminal and the server on loopback. The globals point at this station while it lives; one
/// station at a time.
class TBenchStation {
 public:
  /// `database_name`: the database file in the station folder. With `with_udp_responder` the
  /// communication module's UDP responder listens on a free loopback port
  /// (Nastaveni.Server.Broadcast). Throws std::runtime_error when a part does not start.
  explicit TBenchStation(const std::string& database_name, bool with_udp_responder = false);
  ~TBenchStation();
  TBenchStation(const TBenchStation&) = delete;
  TBenchStation& operator=(const TBenchStation&) = delete;

  std::uint16_t Port() const { return port_; }
  std::uint16_t TerminalPort() const { return terminal_.Port(); }
  TSubstituteTerminal& Terminal() { return terminal_; }
  const std::string& Folder() const { return folder_; }
  const std::string& Database() const { return database_; }
  TFirebird& Db() { return *firebird_; }

  /// Runs one statement on slot 0.
  void Exec(const std::string& sql);
  /// Opens slot 0 anew with `bound` attachments at most (1: one shared by every thread).
  void UsePool(int bound);

 private:
  std::string folder_;
  std::string database_;
  std::unique_ptr<TFileUtils> log_writer_;
  std::unique_ptr<TFirebird> firebird_;
  std::unique_ptr<platform::TTimerThread> timer_thread_;  // for the communication module
  std::unique_ptr<TCommModul> comm_;
  TSubstituteTerminal terminal_;
  THTTPServerBridge bridge_{WebModuleService()};
  std::uint16_t port_ = 0;
};

/// The whole answer of one POST to 127.0.0.1:port on a connection of its own, made from the
/// loopback address `from` (tablets of a station each have their own); throws
/// std::runtime_error on a status other than 200.
std::string Post(std::uint16_t port, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& body, const std::string& content_type,
                 const std::string& from = "127.0.0.1");
