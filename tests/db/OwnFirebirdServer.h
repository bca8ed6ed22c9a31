// A Firebird server of a test's own, on a free port of 127.0.0.1, that the test may stop and
// start again without touching the shared server on 127.0.0.1:3050.
#pragma once

#include <Poco/Process.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dbtest {

/// The server runs from a folder of its own under /tmp: its configuration (the port, a copy of
/// the shared server's security database, so the SYSDBA password is the same), its lock files
/// and its databases. Stopped and the folder removed when destroyed.
class TOwnFirebirdServer {
 public:
  TOwnFirebirdServer();
  ~TOwnFirebirdServer();
  TOwnFirebirdServer(const TOwnFirebirdServer&) = delete;
  TOwnFirebirdServer& operator=(const TOwnFirebirdServer&) = delete;

  /// Starts the server; true once it accepts connections (within a few seconds).
  bool Start();
  /// Stops the server (asked first, killed after a short wait) and waits until it has gone;
  /// true when it no longer listens.
  bool Stop();

  std::uint16_t Port() const { return port_; }
  /// Folder for the server's databases, with a trailing "/".
  const std::string& Folder() const { return folder_; }

 private:
  bool Listening() const;

  std::string folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Poco::ProcessHandle> process_;
};

}  // namespace dbtest
