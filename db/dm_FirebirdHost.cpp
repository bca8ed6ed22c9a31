// Part of TFirebird: the engine check, the host-name helpers and the attachment check.
#include <Poco/Net/DNS.h>
#include <Poco/Net/IPAddress.h>

#include <algorithm>

#include "db/dm_Firebird.h"
#include "db/uFBParams.h"
#include "platform/uPlatform.h"

namespace {

struct TStationProgram {
  const char* executable;
  const char* display_name;
};

// The station programs that may hold the database open, by upper-case file name.
constexpr TStationProgram kStationPrograms[] = {
    {"DBW4.EXE", "Database Workbench for Firebird"},
    {"TAVRIXSTK.EXE", "Tavrix STK - evidence prohlídek"},
    {"TAVRIXSME.EXE", "Tavrix SME - měření emisí"},
    {"TAVRIXUCTENKY.EXE", "Tavrix Účtenky"},
    {"TAVRIXDOKLADY.EXE", "Tavrix Čtečka dokladů"},
    {"TAVRIXNALEPKY.EXE", "Tavrix Evidence nálepek"},
    {"TAVRIXNALEPKYSME.EXE", "Tavrix Evidence nálepek"},
    {"SCHEMALIFT.EXE", "Tavrix Schemalift"},
    {"SCHEMALIFT", "Tavrix Schemalift"},
    {"TAVRIXSETUP.EXE", "Tavrix Nastavení stanice"},
};

// The host of the server library: on the station the Windows service, here our service host.
constexpr const char* kServerHosts[] = {"TAVRIXSERVERSERVICE.EXE", "TAVRIX-SERVICE"};

// Either kind of slash ends the folder part. Without one, find_last_of gives npos, which plus 1
// wraps to 0, so a bare name is kept whole.
std::string UpperFileName(const std::string& path) {
  return UpperAscii(path.substr(path.find_last_of("\\/") + 1));
}

// file_name must already be in upper case, as UpperFileName gives it. A program that is not in the
// table is shown under its file name.
std::string DisplayName(const std::string& file_name) {
  for (const TStationProgram& program : kStationPrograms) {
    if (file_name == program.executable) return program.display_name;
  }
  return "Aplikace " + file_name;
}

// Newer engines give the address with the client's port ("127.0.0.1/50412").
std::string WithoutPort(const std::string& address) {
  // Without a slash rfind gives npos, and the address stays as it is.
  return address.substr(0, address.rfind('/'));
}

bool IsServerHost(const std::string& file_name) {
  return std::find(std::begin(kServerHosts), std::end(kServerHosts), file_name) !=
         std::end(kServerHosts);
}

}  // namespace

bool TFirebird::IsServiceRunning() const {
  std::string protocol;
  {
    // The override wins over the real check. The lock ends before the platform is asked, so that
    // call does not hold up other users of the settings.
    std::lock_guard lock(settings_mutex_);
    if (service_running_override_) return *service_running_override_;
    protocol = settings_[0].Protocol;
  }
  return platform::FirebirdServiceRunning(protocol.rfind("firebirdd", 0) == 0);
}

void TFirebird::SetServiceRunningOverride(std::optional<bool> running) {
  std::lock_guard lock(settings_mutex_);
  service_running_override_ = running;
}

std::string TFirebird::GetIPAddress() const {
  const std::string address = platform::LocalIPv4Address();
  return address.empty() ? "0.0.0.0" : address;
}

// Poco throws for text that is no IP address and for a host it can't find; the exception goes on
// to the caller.
std::string TFirebird::GetNameFromIP(const std::string& IPAddress) const {
  if (IPAddress.empty()) return "";
  return Poco::Net::DNS::hostByAddress(Poco::Net::IPAddress(IPAddress)).name();
}

void TFirebird::Reconnect(int slot) {
  const TFirebirdSetting setting = Setting(slot);
  connections_[slot].Attach(Client(setting.FBLibrary), AttachSettings(setting));
}

// True when no other program is attached to the database; otherwise ConnectedUsers lists those
// found. AMimoApp must be an upper-case file name, since it is compared with UpperFileName's
// result.
bool TFirebird::IsExclusiveAccess(const std::string& AHostIP, const std::string& DBName,
                                  const std::string& AMimoApp) {
  const std::string own_address = GetIPAddress();
  ConnectedUsers.clear();
  Reconnect(0);
  TFBQuery query(Connection(0));
  query.SQL.Add("SELECT MON$ATTACHMENT_NAME AS databaze, MON$REMOTE_PROTOCOL AS protokol,");
  query.SQL.Add("MON$REMOTE_ADDRESS AS ipAdresa, MON$REMOTE_PROCESS AS aplikace");
  query.SQL.Add("FROM MON$ATTACHMENTS");
  for (query.Open(); !query.Eof(); query.Next()) {
    if (query.FieldByName("databaze").AsString().find(DBName) == std::string::npos) continue;
    const std::string file_name = UpperFileName(query.FieldByName("aplikace").AsString());
    // No process: the engine's own attachments, or this process's through the embedded engine.
    if (file_name.empty()) continue;
    std::string address = WithoutPort(query.FieldByName("ipAdresa").AsString());
    // The server sees a loopback address when the client runs on the server's own computer, which
    // is AHostIP to the caller. If that is another computer, the row counts as remote below.
    if (address == "127.0.0.1") address = AHostIP;
    const bool local = address == "127.0.0.1" || address == "::1" || address == "localhost" ||
                       address == own_address;
    // AMimoApp is left out just on this computer: the same program elsewhere still counts. A
    // server host is left out wherever it runs.
    if ((local && file_name == AMimoApp) || IsServerHost(file_name)) continue;
    ConnectedUsers.push_back(
        {local ? "Tento počítač" : GetNameFromIP(address), address, DisplayName(file_name)});
  }
  return ConnectedUsers.empty();
}
