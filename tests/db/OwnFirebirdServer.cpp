/*
 * Runs a private Firebird server as a child process from a temporary folder that serves as its
 * root. The constructor only prepares that folder: links to the installed parts, a lock folder, a
 * copy of the security database and a configuration with a free port. Start launches the process
 * and polls the port until it answers, and Stop ends and reaps it. The folder and port stay the
 * same between the two, so a test can restart the server and find its databases again.
 */
#include "tests/db/OwnFirebirdServer.h"

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/uPlatform.h"
#include "tests/support/TestStation.h"

namespace dbtest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServerBinary = "/usr/sbin/firebird";
constexpr const char* kInstalledRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0/";
constexpr const char* kSharedSecurityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";
constexpr auto kStartLimit = 10s;
// A server with attachments may take long to stop on request; then it is killed, as a crash
// would end it.
constexpr auto kStopRequestLimit = 2s;

// The parts of the installation that the server finds under its root folder.
constexpr const char* kRootParts[] = {"UDF",     "intl",         "lib",
                                      "plugins", "plugins.conf", "firebird.msg"};

}  // namespace

TOwnFirebirdServer::TOwnFirebirdServer() {
  folder_ = platform::CreateTemporaryFolder("tavrix-ownfb-");
  port_ = testsupport::FreeTcpPort();
  for (const char* part : kRootParts) {
    if (symlink((std::string(kInstalledRoot) + part).c_str(), (folder_ + part).c_str()) != 0) {
      throw std::runtime_error(std::string("cannot link ") + part);
    }
  }
  Poco::File(folder_ + "lock").createDirectories();
  // A copy, so this server never opens the file that the shared server uses.
  Poco::File(kSharedSecurityDatabase).copyTo(folder_ + "security3.fdb");
  std::ofstream conf(folder_ + "firebird.conf");
  conf << "RemoteServicePort = " << port_ << "\n"
       << "RemoteBindAddress = 127.0.0.1\n"
       << "SecurityDatabase = " << folder_ << "security3.fdb\n"
       << "UdfAccess = None\n";
}

// The server has to be gone before its folder is removed, since it keeps files open there.
TOwnFirebirdServer::~TOwnFirebirdServer() {
  Stop();
  try {
    Poco::File(folder_).remove(true);
  } catch (const Poco::Exception&) {
  }
}

// A connection that opens within half a second is the whole test; it is closed at once without any
// Firebird exchange.
bool TOwnFirebirdServer::Listening() const {
  try {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port_), Poco::Timespan(0, 500000));
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

bool TOwnFirebirdServer::Start() {
  // A process already launched is not launched twice; the answer is then whether it accepts
  // connections now.
  if (process_) return Listening();
  Poco::Process::Env env;
  env["FIREBIRD"] = folder_;
  env["FIREBIRD_LOCK"] = folder_ + "lock";
  process_ = std::make_unique<Poco::ProcessHandle>(
      Poco::Process::launch(kServerBinary, {"-e", folder_, "-el", folder_ + "lock"}, folder_,
                            nullptr, nullptr, nullptr, env));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Listening()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // process_ stays set after a time-out, so Stop or the destructor still ends the slow server.
  return false;
}

// Without a process there is nothing to stop, which counts as success. Otherwise the port is
// probed after the process has ended, so true means that clients can no longer connect.
bool TOwnFirebirdServer::Stop() {
  if (!process_) return true;
  const pid_t pid = static_cast<pid_t>(process_->id());
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopRequestLimit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG keeps the loop within its limit. The call also reaps the child; until then its pid
    // cannot be reused, so the SIGKILL below cannot hit another process.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      process_.reset();
      return !Listening();
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be ignored, so this wait may block. Clearing process_ afterwards lets Start
  // launch a new server.
  const bool ended = waitpid(pid, &status, 0) == pid;
  process_.reset();
  return ended && !Listening();
}

}  // namespace dbtest
