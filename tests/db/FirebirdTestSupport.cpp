/*
 * Supplies the database tests with their surroundings: the server password, a folder the server
 * can write, a TCP relay that can be cut, short statement helpers and the embedded database
 * fixture. The relay has one accepting thread and two pump threads per client, one for each
 * direction, and they all watch stop_. Its socket and thread lists are filled under mutex_ and
 * emptied by Cut. The fixture creates the database before it runs its CREATE TABLE statements
 * through Exec.
 */
#include "tests/db/FirebirdTestSupport.h"

#include <Poco/File.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "db/uFBQuery.h"
#include "platform/uPlatform.h"

namespace dbtest {

// Takes the first line that starts with the key and drops one pair of surrounding double quotes. A
// file that is absent or unreadable yields no lines and so an empty string, which callers have to
// check.
std::string ServerPassword() {
  std::ifstream file("/etc/firebird/3.0/SYSDBA.password");
  const std::string key = "ISC_PASSWORD=";
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

TServerFolder::TServerFolder() : path_(platform::CreateTemporaryFolder("tavrix-fb-")) {
  // chmod is not limited by the umask, so the server's own user gets write access as well.
  chmod(path_.c_str(), 0777);
}

TServerFolder::~TServerFolder() {
  try {
    Poco::File(path_).remove(true);
  } catch (const Poco::Exception&) {
  }
}

// Port 0 lets the system choose a free port, which Port() then reports. The thread starts in the
// body, when the members it uses are already constructed.
TTcpProxy::TTcpProxy(std::uint16_t port) : listener_(Poco::Net::SocketAddress("127.0.0.1", port)) {
  acceptor_ = std::thread([this] { Accept(); });
}

TTcpProxy::~TTcpProxy() { Cut(); }

void TTcpProxy::Accept() {
  const Poco::Timespan tick(0, 100000);
  while (!stop_) {
    // Waiting in steps of 100 ms instead of blocking in accept lets the loop notice stop_.
    if (!listener_.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
    Poco::Net::StreamSocket client = listener_.acceptConnection();
    Poco::Net::StreamSocket server;
    try {
      server.connect(Poco::Net::SocketAddress("127.0.0.1", 3050), Poco::Timespan(1, 0));
    } catch (const Poco::Exception&) {
      continue;  // the client sees its connection closed
    }
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    sockets_.push_back(server);
    // Poco sockets are handles to a shared connection, so the copies held by the pumps and those
    // in sockets_ are the same sockets; that is how Cut reaches a running pump.
    pumps_.emplace_back([this, client, server] { Pump(client, server); });
    pumps_.emplace_back([this, client, server] { Pump(server, client); });
  }
}

void TTcpProxy::Pump(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to) {
  char buffer[16384];
  try {
    while (!stop_) {
      if (!from.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
      const int received = from.receiveBytes(buffer, sizeof buffer);
      if (received <= 0) break;
      to.sendBytes(buffer, received);
    }
  } catch (const Poco::Exception&) {
  }
  try {
    // Passing the end of one direction on to the other side makes the opposite pump finish too.
    to.shutdown();
  } catch (const Poco::Exception&) {
  }
}

void TTcpProxy::Cut() {
  stop_ = true;
  // The acceptor is joined before the lists are walked, so no connection can be added afterwards,
  // and before mutex_ is taken, because Accept needs that lock to finish. Pumps never take it, so
  // joining them under the lock cannot deadlock. A second call finds empty lists.
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  for (Poco::Net::StreamSocket& socket : sockets_) {
    try {
      socket.shutdown();
    } catch (const Poco::Exception&) {
    }
  }
  for (std::thread& pump : pumps_) pump.join();
  pumps_.clear();
  for (Poco::Net::StreamSocket& socket : sockets_) socket.close();
  sockets_.clear();
}

void Exec(TFirebird& firebird, const std::string& sql, int DBID) {
  TFBQuery query(firebird.Connection(DBID));
  query.SetParamCheck(false);
  query.SQL.Add(sql);
  query.ExecSQL();
}

int CountRows(TFirebird& firebird, const std::string& table, int DBID) {
  TFBQuery query(firebird.Connection(DBID));
  // The table name becomes part of the statement text, so it must be a plain name. COUNT(*)
  // returns a row even for an empty table, so Field(0) needs no Eof check.
  query.SQL.Add("SELECT COUNT(*) FROM " + table);
  query.Open();
  return query.Field(0).AsInteger();
}

void EmbeddedDatabaseTest::SetUp() {
  firebird_ = std::make_unique<TFirebird>();
  firebird_->SetFBLibrary(ClientLibrary());
  firebird_->SetProtocol("firebirdd-2.5");
  database_ = station_.PathOf("data/TAVRIX.FDB");
  ASSERT_EQ(firebird_->CreateDatabase(database_), 0) << firebird_->LastErr();
  Exec(*firebird_,
       "CREATE TABLE Jobs (ID INTEGER NOT NULL PRIMARY KEY, PROTOCOLNUMBER VARCHAR(30), "
       "INSPECTIONSTATUS INTEGER, BEGINDATE TIMESTAMP, PB_IMG BLOB SUB_TYPE 0)");
  Exec(*firebird_, "CREATE TABLE UserSetting (promenna VARCHAR(50), hodnota VARCHAR(255))");
}

// The attachment is closed here, before station_ is destroyed together with the folder that holds
// the database file.
void EmbeddedDatabaseTest::TearDown() { firebird_.reset(); }

}  // namespace dbtest
