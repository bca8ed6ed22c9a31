// The database module. This build carries the parts the server's start and stop use; the
// connection slots and the query helpers come with the database access layer.
#pragma once

#include <mutex>
#include <optional>
#include <string>

class TFirebird {
 public:
  TFirebird() = default;
  TFirebird(const TFirebird&) = delete;
  TFirebird& operator=(const TFirebird&) = delete;

  /// Path of the Firebird client library that opening a database loads.
  std::string FBLibrary() const;
  void SetFBLibrary(const std::string& path);
  /// Protocol of slot 0; one beginning with "firebirdd" means the embedded engine.
  std::string Protocol() const;
  void SetProtocol(const std::string& protocol);

  /// Whether the database engine that slot 0 uses is available on this computer.
  bool IsServiceRunning() const;
  /// Test seam: forces the answer of IsServiceRunning; an empty value restores the real check.
  void SetServiceRunningOverride(std::optional<bool> running);

  /// Opens slot 0. Result codes: 0 success, 33 no client library defined, 34 client library not
  /// found, 1 any other failure (LastErr tells which).
  int OpenDatabase(const std::string& AHost, int APort, const std::string& ADatabaseName,
                   const std::string& AUserName, const std::string& APassword);
  bool IsDatabaseOpen() const;
  int CloseDatabase(int ADBID);
  std::string LastErr() const;

 private:
  mutable std::mutex mutex_;
  std::string fb_library_;
  std::string protocol_ = "firebird-2.5";
  std::optional<bool> service_running_override_;
  std::string last_error_;
};

/// The process-wide database module; exists from library load to unload.
extern TFirebird* Firebird;
