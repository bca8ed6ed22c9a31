// Shared parts of the database tests: the client library, the local server's account, and a
// fixture with slot 0 on a fresh embedded database.
#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/dm_Firebird.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestStation.h"

namespace dbtest {

using testsupport::ClientLibrary;

/// The SYSDBA password of the local Firebird server (never printed by a test).
std::string ServerPassword();

/// A folder under /tmp that the server's own user may write; removed when destroyed.
class TServerFolder {
 public:
  TServerFolder();
  ~TServerFolder();
  TServerFolder(const TServerFolder&) = delete;
  TServerFolder& operator=(const TServerFolder&) = delete;

  /// Native folder with a trailing "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

/// Forwards TCP connections from a port of its own on 127.0.0.1 (`port`, or any free one) to
/// the Firebird server on 127.0.0.1:3050 until Cut, so that a test can take the server away from
/// an attachment, or let it appear only after a program has started.
class TTcpProxy {
 public:
  explicit TTcpProxy(std::uint16_t port = 0);
  ~TTcpProxy();
  TTcpProxy(const TTcpProxy&) = delete;
  TTcpProxy& operator=(const TTcpProxy&) = delete;

  std::uint16_t Port() const { return listener_.address().port(); }
  /// Breaks every forwarded connection and accepts no more.
  void Cut();

 private:
  void Accept();
  void Pump(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to);

  Poco::Net::ServerSocket listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Poco::Net::StreamSocket> sockets_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

/// Runs one statement on a slot and commits it.
void Exec(TFirebird& firebird, const std::string& sql, int DBID = 0);
/// The number of rows of a table.
int CountRows(TFirebird& firebird, const std::string& table, int DBID = 0);

/// A station folder, a TFirebird of its own and slot 0 open on a fresh embedded database in
/// the folder, with a Jobs table (ID primary key) and UserSetting.
class EmbeddedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testsupport::TTestStation station_;
  std::unique_ptr<TFirebird> firebird_;
  std::string database_;
};

}  // namespace dbtest
